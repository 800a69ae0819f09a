// Host hot keys: handlers that subsystems register for a key and a modifier value, called when
// that combination goes down and again when it is let go. They live in a list of their own, so
// that rebuilding the input objects for a controller or option change keeps them.
#include <memory>
#include <vector>

#include "frontend/virezedo_mapper.h"
#include "hardware/keyboard.h"

static const KBD_KEYS eventKeyMap[MK_LAST] = {
    KBD_f1,    KBD_f2,     KBD_f3,         KBD_f4,          KBD_f5,    KBD_f6,
    KBD_f7,    KBD_f8,     KBD_f9,         KBD_f10,         KBD_f11,   KBD_f12,
    KBD_enter, KBD_kpminus, KBD_scrolllock, KBD_printscreen, KBD_pause, KBD_home,
};

namespace {

class EventHandler : public Processable {
public:
    EventHandler(MAPPER_Handler handler, KBD_KEYS key, uint32_t mods)
        : handler_(handler), key_(key), mods_(mods) {}

    void process() override {
        const bool active = keyboardState[key_] && MAPPER_ModifierHeld(mods_);
        if (active == pressed_) return;
        pressed_ = active;
        handler_(active);
    }

    bool Same(MAPPER_Handler handler, KBD_KEYS key, uint32_t mods) const {
        return handler_ == handler && Bound(key, mods);
    }
    bool Bound(KBD_KEYS key, uint32_t mods) const { return key_ == key && mods_ == mods; }

private:
    MAPPER_Handler handler_;
    KBD_KEYS key_;
    uint32_t mods_;
    bool pressed_ = false;
};

std::vector<std::unique_ptr<EventHandler>> hotKeys;

}  // namespace

uint32_t MAPPER_ModifierValue() {
    const bool ralt = keyboardState[KBD_rightalt];
    const bool rctrl = keyboardState[KBD_rightctrl];
    if (ralt && rctrl) return 3;
    if (ralt) return 1;
    if (rctrl) return 2;
    return keyboardState[KBD_space] ? 1 : 0;
}

// Values 0 and 1 follow right Alt and Space alone, whatever right Ctrl does: a key with right
// Ctrl held still reaches the handlers of 0 and 1. Values 2 and 3 need right Ctrl.
bool MAPPER_ModifierHeld(uint32_t mods) {
    const bool first = keyboardState[KBD_rightalt] || keyboardState[KBD_space];
    if (mods < 2) return mods == (first ? 1u : 0u);
    return keyboardState[KBD_rightctrl] && mods == MAPPER_ModifierValue();
}

void MAPPER_AddHandler(MAPPER_Handler handler, MapKeys key, uint32_t mods, const char* eventname,
                       const char* buttonname) {
    if (!handler || key >= MK_LAST) return;
    const KBD_KEYS pcKey = eventKeyMap[key];
    // Modules register their keys each time they start; a machine built again keeps one each.
    for (const auto& h : hotKeys)
        if (h->Same(handler, pcKey, mods)) return;
    hotKeys.push_back(std::unique_ptr<EventHandler>(new EventHandler(handler, pcKey, mods)));
}

void MAPPER_ProcessHotKeys() {
    for (const auto& h : hotKeys) h->process();
}

uint32_t MAPPER_HotKeyCount() { return static_cast<uint32_t>(hotKeys.size()); }

bool MAPPER_HasHotKey(MapKeys key, uint32_t mods) {
    if (key >= MK_LAST) return false;
    for (const auto& h : hotKeys)
        if (h->Bound(eventKeyMap[key], mods)) return true;
    return false;
}
