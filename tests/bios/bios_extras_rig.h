// The machine the mouse, XMS and EMS tests run on: the DOS test machine (system BIOS, video
// BIOS in mode 3, the DOS kernel) with the mouse driver and the memory managers of a "dos"
// section started on top, and INT 60h as the test's hook into the frontend's mouse entries.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bios/ems.h"
#include "bios/mouse.h"
#include "bios/xms.h"
#include "dos/dos_machine.h"

namespace extrastest {

// What INT 60h does for the guest: the test's hook, given AX.
inline std::function<void(uint16_t)>& Hook() {
    static std::function<void(uint16_t)> hook;
    return hook;
}

inline uint32_t HookHandler() {
    if (Hook()) Hook()(reg_ax);
    return 0;
}

class ExtrasMachine {
public:
    void SetUp(const char* name, const char* ems = "true", bool xms = true, bool umb = true) {
        dir = dostest::TempDir(name);
        m.SetUp(dir);
        MOUSE_Init(nullptr);
        section.reset(new Section_prop("dos"));
        section->Add_bool("xms", Property::Changeable::WhenIdle, xms);
        section->Add_bool("umb", Property::Changeable::WhenIdle, umb);
        section->Add_string("ems", Property::Changeable::WhenIdle, ems);
        XMS_Init(section.get());
        EMS_Init(section.get());
        hook = CALLBACK_Allocate();
        CALLBACK_Setup(hook, HookHandler, STUB_IRET, "test hook");
        RealSetVec(0x60, CALLBACK_RealPointer(hook));
        for (uint32_t i = 0; i < 0x200; i++) mem_writeb(0x600 + i, 0xEE);
    }
    void TearDown() {
        Hook() = nullptr;
        CALLBACK_DeAllocate(hook);
        section.reset();  // the memory managers' destroy functions
        MOUSE_Release();
        m.TearDown();
        dostest::RemoveTempDir(dir);
    }

    // Copies the assembled program to C: as NAME and runs it.
    bool Run(const char* guest, const char* name) {
        std::vector<uint8_t> bin = guesttest::LoadGuest(guest);
        EXPECT_FALSE(bin.empty()) << guest;
        dostest::WriteHostFile(dir + "/" + name, bin);
        return m.Exec(name);
    }
    // Result word i the program stored at 0050:0100.
    uint16_t Result(uint32_t i) const { return mem_readw(0x600 + 2 * i); }

    std::string dir;
    dostest::DosMachine m;
    std::unique_ptr<Section_prop> section;
    uint32_t hook = 0;
};

struct Expect {
    const char* what;
    uint16_t value;
};

inline void CheckResults(const ExtrasMachine& x, const std::vector<Expect>& expects) {
    for (size_t i = 0; i < expects.size(); i++)
        EXPECT_EQ(x.Result(static_cast<uint32_t>(i)), expects[i].value) << "result " << i << ": " << expects[i].what;
}

}  // namespace extrastest
