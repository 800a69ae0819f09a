// Typed keys through the keyboard controller, IRQ 1 and the BIOS stub into the key ring, read
// back by guest code through INT 16h; and the ring itself.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/bios_machine.h"

namespace {

using namespace guesttest;

// A read word with this value means that no key was taken.
constexpr uint16_t kNoKey = 0xFFFF;

struct KeyEvent {
    KBD_KEYS key;
    bool pressed;
};

// Press and release.
std::vector<KeyEvent> Tap(KBD_KEYS key) { return {{key, true}, {key, false}}; }
// Held around the others.
std::vector<KeyEvent> Hold(KBD_KEYS mod, std::vector<KeyEvent> inner) {
    // Nesting releases in reverse order. Caps Lock around Shift around a gives Caps down, Shift
    // down, a down, a up, Shift up, Caps up.
    std::vector<KeyEvent> all{{mod, true}};
    all.insert(all.end(), inner.begin(), inner.end());
    all.push_back({mod, false});
    return all;
}
// Puts the sequences one after the other, so keys typed in a row and keys held together can be
// mixed in one case.
std::vector<KeyEvent> Join(std::vector<std::vector<KeyEvent>> parts) {
    std::vector<KeyEvent> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

class BiosKeyboardTest : public ::testing::Test {
protected:
    void SetUp() override { SetUpBiosMachine(MACHINE_VGA, 4); }
    void TearDown() override { TearDownBiosMachine(); }

    struct Read {
        // The check leaves the key in the ring and the read removes it, so both words should be
        // the same key.
        std::vector<std::pair<uint16_t, uint16_t>> words;  // check word, read word
        uint16_t shift02;
        uint16_t shift12;
    };

    // Runs tests/guest/bios_keys.asm for `keys` keys with the given functions.
    static Read ReadKeys(uint8_t check, uint8_t read, uint16_t keys) {
        Read r;
        if (!LoadBiosProgram("bios_keys")) {
            ADD_FAILURE() << "bios_keys missing";
            return r;
        }
        const PhysPt base = PhysMake(kBiosProgramSeg, 0);
        // The parameters live inside the loaded image, so they are written after the load, which
        // would overwrite them, and before the run. 110h and 111h take the AH values of the check
        // and read calls, and 112h the number of keys to fetch.
        phys_writeb(base + 0x110, check);
        phys_writeb(base + 0x111, read);
        phys_writew(base + 0x112, keys);
        RunBiosProgram();
        // Shift states that the program fetched through AH=02h and AH=12h. For AH=02h the tests
        // look at the low byte.
        r.shift02 = phys_readw(base + 0x120);
        r.shift12 = phys_readw(base + 0x122);
        // Each key has four bytes from 124h on, the check word and then the read word. Key 2, for
        // example, is at 12Ch and 12Eh.
        for (uint16_t i = 0; i < keys; i++)
            r.words.emplace_back(phys_readw(base + 0x124 + 4 * i), phys_readw(base + 0x126 + 4 * i));
        return r;
    }
};

// A key word holds the scan code in the high byte and the character in the low byte, so 1E61h is
// scan code 1Eh with "a". The events are queued before the guest program starts, and the program
// picks the keys up through INT 16h as they arrive.
TEST_F(BiosKeyboardTest, TypedKeysReachInt16) {
    using W = std::vector<std::pair<uint16_t, uint16_t>>;
    const struct Case {
        const char* name;
        std::vector<KeyEvent> events;
        // 01h and 00h are the standard check and read, 11h and 10h the enhanced pair. The standard
        // pair translates some words, such as E00Dh to 1C0Dh for keypad Enter and 48E0h to 4800h
        // for grey Up, and discards keys that only the enhanced pair reports.
        uint8_t check, read;
        // Where a key must vanish, a plain key follows it and is the one expected, so a key that
        // was not dropped would show up in its place. Alt with keypad digits builds a decimal
        // number in one byte: 255 gives 00FFh, while 256 wraps to 0 and stores nothing.
        W expected;
    } cases[] = {
        {"a", Tap(KBD_a), 0x01, 0x00, {{0x1E61, 0x1E61}}},
        {"Shift a", Hold(KBD_leftshift, Tap(KBD_a)), 0x01, 0x00, {{0x1E41, 0x1E41}}},
        {"right Shift a", Hold(KBD_rightshift, Tap(KBD_a)), 0x01, 0x00, {{0x1E41, 0x1E41}}},
        {"Ctrl a", Hold(KBD_leftctrl, Tap(KBD_a)), 0x01, 0x00, {{0x1E01, 0x1E01}}},
        {"right Ctrl a", Hold(KBD_rightctrl, Tap(KBD_a)), 0x01, 0x00, {{0x1E01, 0x1E01}}},
        {"Alt a", Hold(KBD_leftalt, Tap(KBD_a)), 0x01, 0x00, {{0x1E00, 0x1E00}}},
        {"Caps Lock a", Hold(KBD_capslock, Tap(KBD_a)), 0x01, 0x00, {{0x1E41, 0x1E41}}},
        {"Caps Lock Shift a", Hold(KBD_capslock, Hold(KBD_leftshift, Tap(KBD_a))), 0x01, 0x00, {{0x1E61, 0x1E61}}},
        {"Caps Lock 1 stays a digit", Hold(KBD_capslock, Tap(KBD_1)), 0x01, 0x00, {{0x0231, 0x0231}}},
        {"Shift 2", Hold(KBD_leftshift, Tap(KBD_2)), 0x01, 0x00, {{0x0340, 0x0340}}},
        {"Enter Esc Backspace Tab Space",
         Join({Tap(KBD_enter), Tap(KBD_esc), Tap(KBD_backspace), Tap(KBD_tab), Tap(KBD_space)}),
         0x01,
         0x00,
         {{0x1C0D, 0x1C0D}, {0x011B, 0x011B}, {0x0E08, 0x0E08}, {0x0F09, 0x0F09}, {0x3920, 0x3920}}},
        {"Shift Tab", Hold(KBD_leftshift, Tap(KBD_tab)), 0x01, 0x00, {{0x0F00, 0x0F00}}},
        {"F1, Shift F1", Join({Tap(KBD_f1), Hold(KBD_leftshift, Tap(KBD_f1))}), 0x01, 0x00,
         {{0x3B00, 0x3B00}, {0x5400, 0x5400}}},
        {"F11 only through the enhanced read", Join({Tap(KBD_f11), Tap(KBD_a)}), 0x11, 0x10,
         {{0x8500, 0x8500}, {0x1E61, 0x1E61}}},
        {"F11 dropped by the standard read", Join({Tap(KBD_f11), Tap(KBD_a)}), 0x01, 0x00, {{0x1E61, 0x1E61}}},
        {"keypad Enter, standard", Tap(KBD_kpenter), 0x01, 0x00, {{0x1C0D, 0x1C0D}}},
        {"keypad Enter, enhanced", Tap(KBD_kpenter), 0x11, 0x10, {{0xE00D, 0xE00D}}},
        {"keypad divide, standard", Tap(KBD_kpdivide), 0x01, 0x00, {{0x352F, 0x352F}}},
        {"keypad divide, enhanced", Tap(KBD_kpdivide), 0x11, 0x10, {{0xE02F, 0xE02F}}},
        {"grey Up, standard", Tap(KBD_up), 0x01, 0x00, {{0x4800, 0x4800}}},
        {"grey Up, enhanced", Tap(KBD_up), 0x11, 0x10, {{0x48E0, 0x48E0}}},
        {"grey Delete, enhanced", Tap(KBD_delete), 0x11, 0x10, {{0x53E0, 0x53E0}}},
        {"keypad 8 is Up without Num Lock", Tap(KBD_kp8), 0x01, 0x00, {{0x4800, 0x4800}}},
        {"keypad 7 with Num Lock", Hold(KBD_numlock, Tap(KBD_kp7)), 0x01, 0x00, {{0x4737, 0x4737}}},
        {"keypad 7 with Num Lock and Shift", Hold(KBD_numlock, Hold(KBD_leftshift, Tap(KBD_kp7))), 0x01, 0x00,
         {{0x4700, 0x4700}}},
        {"keypad 5 without Num Lock: enhanced only", Join({Tap(KBD_kp5), Tap(KBD_b)}), 0x11, 0x10,
         {{0x4C00, 0x4C00}, {0x3062, 0x3062}}},
        {"Alt semicolon dropped by the standard read", Join({Hold(KBD_leftalt, Tap(KBD_semicolon)), Tap(KBD_a)}),
         0x01, 0x00, {{0x1E61, 0x1E61}}},
        {"Alt semicolon through the enhanced read", Join({Hold(KBD_leftalt, Tap(KBD_semicolon)), Tap(KBD_a)}),
         0x11, 0x10, {{0x2700, 0x2700}, {0x1E61, 0x1E61}}},
        {"Alt keypad 255", Hold(KBD_leftalt, Join({Tap(KBD_kp2), Tap(KBD_kp5), Tap(KBD_kp5)})), 0x01, 0x00,
         {{0x00FF, 0x00FF}}},
        {"Alt keypad 256 wraps to nothing", Join({Hold(KBD_leftalt, Join({Tap(KBD_kp2), Tap(KBD_kp5), Tap(KBD_kp6)})),
                                                   Tap(KBD_b)}),
         0x01, 0x00, {{0x3062, 0x3062}}},
        {"Alt grey Home", Hold(KBD_leftalt, Tap(KBD_home)), 0x11, 0x10, {{0x9700, 0x9700}}},
        {"Ctrl grey Left", Hold(KBD_leftctrl, Tap(KBD_left)), 0x11, 0x10, {{0x73E0, 0x73E0}}},
    };
    for (const Case& c : cases) {
        // Each case gets its own start-up, so lock states and ring contents do not carry over from
        // the case before.
        SetUp();
        for (const KeyEvent& e : c.events) KEYBOARD_AddKey(e.key, e.pressed);
        // The program is told to fetch as many keys as are expected, which can be fewer than were
        // typed.
        const Read r = ReadKeys(c.check, c.read, static_cast<uint16_t>(c.expected.size()));
        EXPECT_EQ(r.words, c.expected) << c.name;
        // The low four bits are the Shift, Ctrl and Alt keys. The lock bits above them are left
        // out, because a Caps Lock or Num Lock case rightly ends with its lock on.
        EXPECT_EQ(r.shift02 & 0x0F, 0) << c.name << ": every modifier released";
        TearDown();
    }
    // The last pass took its machine down, so a new one is set up for the fixture's TearDown.
    SetUp();
}

// The cases leave keys down or locks on, and the state is read while that holds. In AH=12h the low
// byte repeats the AH=02h flags and the high byte tells left from right: left Ctrl gives 0104h,
// right Ctrl 0404h. With both Ctrl keys down, releasing the left one keeps flag 04h because the
// right one is still held.
TEST_F(BiosKeyboardTest, ShiftStatesWhileHeld) {
    const struct Case {
        const char* name;
        std::vector<KeyEvent> events;
        uint8_t flags1;   // INT 16h AH=02h
        uint16_t ext;     // INT 16h AH=12h
    } cases[] = {
        {"left Shift", {{KBD_leftshift, true}}, 0x02, 0x0002},
        {"right Shift", {{KBD_rightshift, true}}, 0x01, 0x0001},
        {"left Ctrl", {{KBD_leftctrl, true}}, 0x04, 0x0104},
        {"right Ctrl", {{KBD_rightctrl, true}}, 0x04, 0x0404},
        {"left Alt", {{KBD_leftalt, true}}, 0x08, 0x0208},
        {"right Alt", {{KBD_rightalt, true}}, 0x08, 0x0808},
        {"both Ctrl, left released", {{KBD_leftctrl, true}, {KBD_rightctrl, true}, {KBD_leftctrl, false}}, 0x04, 0x0404},
        {"Scroll Lock tapped", Tap(KBD_scrolllock), 0x10, 0x0010},
        {"Scroll Lock tapped twice", Join({Tap(KBD_scrolllock), Tap(KBD_scrolllock)}), 0x00, 0x0000},
        // A held lock key repeats its press code: the lock changes once.
        {"Caps Lock held", {{KBD_capslock, true}, {KBD_capslock, true}, {KBD_capslock, true}, {KBD_capslock, true},
                            {KBD_capslock, false}}, 0x40, 0x0040},
        {"Caps Lock held, then tapped", {{KBD_capslock, true}, {KBD_capslock, true}, {KBD_capslock, false},
                                         {KBD_capslock, true}, {KBD_capslock, false}}, 0x00, 0x0000},
        {"Num Lock held", {{KBD_numlock, true}, {KBD_numlock, true}, {KBD_numlock, false}}, 0x20, 0x0020},
        {"Insert tapped", Tap(KBD_insert), 0x80, 0x0080},
    };
    for (const Case& c : cases) {
        SetUp();
        for (const KeyEvent& e : c.events) KEYBOARD_AddKey(e.key, e.pressed);
        // The program needs a key to finish. The z is queued behind the modifiers, so once it has
        // been read their codes have been handled too.
        KEYBOARD_AddKey(KBD_z, true);
        KEYBOARD_AddKey(KBD_z, false);
        // The enhanced pair is used here so that a z combined with a held modifier is not filtered
        // out.
        const Read r = ReadKeys(0x11, 0x10, 1);
        EXPECT_NE(r.words[0].second, kNoKey) << c.name;
        EXPECT_EQ(r.shift02 & 0xFF, c.flags1) << c.name;
        EXPECT_EQ(r.shift12, c.ext) << c.name;
        // Scroll, Num and Caps Lock are bits 4-6 of the flags and bits 0-2 of the LED byte: Caps
        // Lock's 40h shifts down to 4. Insert's 80h shifts to 8 and is masked off.
        EXPECT_EQ(phys_readb(0x497) & 7, (c.flags1 >> 4) & 7) << c.name << ": the LEDs follow the locks";
        TearDown();
    }
    SetUp();
}

TEST_F(BiosKeyboardTest, RingHoldsFifteenKeys) {
    // Sixteen slots hold fifteen keys, because a sixteenth would bring the tail round to the head,
    // which means empty.
    for (uint16_t i = 0; i < 15; i++) EXPECT_TRUE(BIOS_AddKeyToBuffer(static_cast<uint16_t>(0x1E61 + i))) << i;
    EXPECT_FALSE(BIOS_AddKeyToBuffer(0x3062)) << "the sixteenth";
    BiosRegs store;
    store.ax = 0x0500;
    store.cx = 0x3062;
    EXPECT_EQ(CallBios(0x16, store).al(), 1) << "INT 16h AH=05h on a full ring";
    BiosRegs read;
    read.ax = 0x0000;
    // Two reads return the oldest keys first and free two slots, so the store that failed above
    // now succeeds.
    const BiosCallResult r = CallBiosInterrupt(0x16, read, 2);
    EXPECT_EQ(r.first.ax, 0x1E61);
    EXPECT_EQ(r.second.ax, 0x1E62);
    EXPECT_EQ(CallBios(0x16, store).al(), 0) << "room again";

    // Check on an empty ring: ZF set, AX the word in the head slot.
    TearDown();
    SetUp();
    BiosRegs check;
    check.ax = 0x0100;
    const BiosRegs empty = CallBios(0x16, check);
    EXPECT_TRUE(empty.zf());
    // The first check found the ring empty and the second finds this key still there, as a check
    // does not remove it.
    store.cx = 0x2064;
    CallBios(0x16, store);
    const BiosRegs full = CallBios(0x16, check);
    EXPECT_FALSE(full.zf());
    EXPECT_EQ(full.ax, 0x2064);
    // The carry comes from comparing head with tail. After one store on a new ring the head is 1Eh
    // and the tail 20h, so the subtraction borrows.
    EXPECT_TRUE(full.cf()) << "head below tail";
}

TEST_F(BiosKeyboardTest, RingBoundsTheGuestMoved) {
    // A program may move the ring; the BIOS follows 80h/82h.
    phys_writew(0x480, 0x00A0);
    // The end is exclusive: A0h to A6h is three words. After two keys the tail is at A4h, and a
    // third would move it to A6h, wrap to A0h and meet the head, so it is refused.
    phys_writew(0x482, 0x00A6);
    phys_writew(0x41A, 0x00A0);
    phys_writew(0x41C, 0x00A0);
    EXPECT_TRUE(BIOS_AddKeyToBuffer(0x1111));
    EXPECT_TRUE(BIOS_AddKeyToBuffer(0x2222));
    EXPECT_FALSE(BIOS_AddKeyToBuffer(0x3333)) << "three slots hold two keys";
    EXPECT_EQ(phys_readw(0x4A0), 0x1111);
    EXPECT_EQ(phys_readw(0x4A2), 0x2222);
    BiosRegs read;
    read.ax = 0x1000;
    const BiosCallResult r = CallBiosInterrupt(0x16, read, 2);
    EXPECT_EQ(r.first.ax, 0x1111);
    EXPECT_EQ(r.second.ax, 0x2222);
    // Two reads of two bytes each move the head from A0h to A4h, where it meets the tail again.
    EXPECT_EQ(phys_readw(0x41A), 0x00A4);
}

// A global because the callback is a plain function. The test sets it to 0 before use.
uint32_t print_screens = 0;
uint32_t CountPrintScreen() {
    print_screens++;
    return 0;
}

TEST_F(BiosKeyboardTest, PrintScreenRunsInt05) {
    print_screens = 0;
    const uint32_t cb = CALLBACK_Allocate();
    CALLBACK_Setup(cb, CountPrintScreen, STUB_IRET, "print screen");
    // Hooks the vector that Print Screen raises, in place of the plain IRET found there after
    // start-up.
    RealSetVec(0x05, CALLBACK_RealPointer(cb));
    KEYBOARD_AddKey(KBD_printscreen, true);
    KEYBOARD_AddKey(KBD_printscreen, false);
    // The a gives the program a key to read. That it comes first shows that Print Screen put
    // nothing into the ring.
    KEYBOARD_AddKey(KBD_a, true);
    KEYBOARD_AddKey(KBD_a, false);
    const Read r = ReadKeys(0x11, 0x10, 1);
    EXPECT_EQ(r.words[0].second, 0x1E61);
    EXPECT_EQ(print_screens, 1u);
    EXPECT_EQ(r.shift02 & 0xFF, 0) << "the fake Shift of the sequence released";
    EXPECT_EQ(pics[0].isr, 0) << "one end of interrupt per key";
}

// TypeA and TypeB go through the keyboard controller and so end in IRQ 1, which wakes a halted
// processor. StoreA below writes to the ring directly and raises no interrupt.
void TypeA(uint32_t) {
    KEYBOARD_AddKey(KBD_a, true);
    KEYBOARD_AddKey(KBD_a, false);
}
void TypeB(uint32_t) {
    KEYBOARD_AddKey(KBD_b, true);
    KEYBOARD_AddKey(KBD_b, false);
}

void StoreA(uint32_t) { BIOS_AddKeyToBuffer(0x1E61); }

// Entries into the INT 16h handler while a read waits: a waiting read halts between them.
uint32_t int16_entries = 0;
// The real handler, saved by the test before it puts CountedInt16 into the table. The wrapper
// calls it without a check, so it must be set first.
CallBack_Handler int16_handler = nullptr;
uint32_t CountedInt16() {
    int16_entries++;
    return int16_handler();
}

// A read waiting for a key halts until an interrupt comes, yet takes the key as soon as it is
// typed and lets the clock run at its pace.
TEST_F(BiosKeyboardTest, WaitingReadHaltsAndTakesTheKeyWhenTyped) {
    const struct {
        const char* name;
        uint8_t read;
        // The event that delivers the key. Typed and directly stored keys take different ways out
        // of the halt.
        PIC_EventHandler type;
        float typed_at;     // ms after the start
        // The delay at 18.2065 ticks per second, rounded down: 1000 ms is 18.2 ticks and 60000 ms
        // is 1092.4.
        uint32_t ticks;     // BIOS ticks over the wait
    } cases[] = {
        {"standard read, a second", 0x00, TypeA, 1000.0f, 18},
        {"enhanced read, a minute", 0x10, TypeA, 60000.0f, 1092},
        // Put into the ring by the host, with no interrupt to end the halt.
        {"enhanced read, a key stored in the ring", 0x10, StoreA, 1000.0f, 18},
    };
    const RealPt vector = phys_readd(0x16 * 4);
    // Callback stubs are laid out at equal distances, so the handler's number follows from the
    // vector's offset. That holds only inside the callback segment, which the next line checks
    // before the number is used as an index.
    const uint32_t number = (RealOff(vector) - CB_SOFFSET) / CB_SIZE;
    ASSERT_EQ(RealSeg(vector), CB_SEG);
    int16_handler = CallBack_Handlers[number];
    // The guest's vector stays the same. Only the host function behind it is swapped, so the stub
    // runs as usual and each entry is counted.
    CallBack_Handlers[number] = CountedInt16;
    for (const auto& c : cases) {
        ASSERT_TRUE(LoadBiosProgram("key_wait"));
        const PhysPt base = PhysMake(kBiosProgramSeg, 0);
        // Written after the load, as in ReadKeys, since loading replaces the image.
        phys_writeb(base + 0x110, c.read);
        int16_entries = 0;
        const double start = PIC_EmulatedTime();
        // Scheduled before the program starts, so the key arrives while the guest is already
        // waiting in INT 16h.
        PIC_AddEvent(c.type, c.typed_at);
        RunBiosProgram();
        const double waited = PIC_EmulatedTime() - start;
        // The program leaves the key at 128h and the BIOS tick count from before and after the
        // wait at 120h and 124h. A halt that held up the timer would show as too few ticks.
        EXPECT_EQ(phys_readw(base + 0x128), 0x1E61) << c.name;
        EXPECT_EQ(phys_readd(base + 0x124) - phys_readd(base + 0x120), c.ticks) << c.name;
        // Typed to taken: the keyboard controller's delay and a few instructions, as when the
        // wait spun.
        EXPECT_LT(waited - c.typed_at, 0.32) << c.name;
        // Once on entry, once per timer tick and once for the key.
        EXPECT_LE(int16_entries, c.ticks + 3) << c.name;
    }
    // Puts the real handler back, so later INT 16h calls are no longer counted.
    CallBack_Handlers[number] = int16_handler;
}

TEST_F(BiosKeyboardTest, PauseHoldsTheMachineUntilTheNextKeyPress) {
    KEYBOARD_AddKey(KBD_pause, true);
    // The events run on emulated time, which has to go on while the pause holds the guest. If it
    // stopped, this key would never come and the pause would not end.
    PIC_AddEvent(TypeA, 200.0f);   // ends the pause and is swallowed
    PIC_AddEvent(TypeB, 400.0f);
    const uint32_t start = PIC_Ticks;
    // One key is asked for although two are typed, so the word read shows which of them reached
    // the ring.
    const Read r = ReadKeys(0x11, 0x10, 1);
    EXPECT_EQ(r.words[0].second, 0x3062) << "the key that ended the pause is not stored";
    // The key that was read is typed at 400 ms, so the program cannot have finished earlier.
    EXPECT_GE(PIC_Ticks - start, 400u);
    // Bit 3 at 418h marks an active pause. If it stayed set, the BIOS would still count as paused.
    EXPECT_EQ(phys_readb(0x418) & 0x08, 0) << "pause over";
    // The Pause key sends a sequence with a prefix byte. A prefix flag left in these two bits
    // would make the next scan code be taken for part of it.
    EXPECT_EQ(phys_readb(0x496) & 0x03, 0) << "no E0/E1 left over";
    EXPECT_EQ(pics[0].isr, 0);
}

}  // namespace
