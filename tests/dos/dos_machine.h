// The machine DOS tests run on: the shared guest machine, drive C: over a host folder, and
// minimal BIOS services (a text screen behind INT 10h, keys behind INT 16h and the BIOS
// buffer, the tick count behind INT 1Ah), then the real DOS kernel with a root PSP whose
// handles 0-2 are CON, as the shell leaves them.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cpu/callback.h"
#include "cpu/regs.h"
#include "dos/dos.h"
#include "drives/drives.h"
#include "machine/karvel.h"
#include "machine/setup.h"
#include "support/guest_machine.h"

namespace dostest {

// ---- BIOS services ----

constexpr int kCols = 80, kRows = 25;

struct Bios {
    uint16_t screen[kRows][kCols];  // char | attr << 8
    std::deque<uint16_t> keys;      // scan << 8 | char, fed into the BIOS buffer on demand
    std::string teletype;           // every character written through AH=0Eh
};

inline Bios& bios() {
    static Bios b;
    return b;
}

inline uint8_t& CurCol() { return *reinterpret_cast<uint8_t*>(MemBase + 0x450); }
inline uint8_t& CurRow() { return *reinterpret_cast<uint8_t*>(MemBase + 0x451); }

inline void ScrollUp(int top, int left, int bottom, int right, int lines, uint8_t attr) {
    if (bottom >= kRows) bottom = kRows - 1;
    if (right >= kCols) right = kCols - 1;
    int height = bottom - top + 1;
    if (lines == 0 || lines > height) lines = height;
    for (int r = top; r <= bottom; r++)
        for (int c = left; c <= right; c++)
            bios().screen[r][c] = r + lines <= bottom ? bios().screen[r + lines][c] : static_cast<uint16_t>(' ' | attr << 8);
}

inline uint32_t Int10() {
    Bios& b = bios();
    switch (reg_ah) {
    case 0x02:
        CurRow() = reg_dh;
        CurCol() = reg_dl;
        break;
    case 0x03:
        reg_dh = CurRow();
        reg_dl = CurCol();
        break;
    case 0x06:
        ScrollUp(reg_ch, reg_cl, reg_dh, reg_dl, reg_al, reg_bh);
        break;
    case 0x09:
        for (int i = 0; i < reg_cx && CurCol() + i < kCols; i++)
            b.screen[CurRow()][CurCol() + i] = static_cast<uint16_t>(reg_al | reg_bl << 8);
        break;
    case 0x0E: {
        uint8_t c = reg_al;
        b.teletype += static_cast<char>(c);
        if (c == 0x07) break;
        if (c == 0x08) {
            if (CurCol()) CurCol()--;
            break;
        }
        if (c == 0x0D) {
            CurCol() = 0;
            break;
        }
        if (c != 0x0A) {
            uint16_t& cell = b.screen[CurRow()][CurCol()];
            cell = static_cast<uint16_t>((cell & 0xFF00) | c);
            if (++CurCol() < kCols) break;
            CurCol() = 0;
        }
        if (++CurRow() >= kRows) {
            CurRow() = kRows - 1;
            ScrollUp(0, 0, kRows - 1, kCols - 1, 1, 0x07);
        }
        break;
    }
    default:
        break;
    }
    return 0;
}

constexpr uint16_t kKbdStart = 0x1E, kKbdEnd = 0x3E;

inline void FeedKeys() {
    while (!bios().keys.empty()) {
        uint16_t tail = real_readw(0x40, 0x1C);
        uint16_t next = static_cast<uint16_t>(tail + 2 >= kKbdEnd ? kKbdStart : tail + 2);
        if (next == real_readw(0x40, 0x1A)) break;
        real_writew(0x40, tail, bios().keys.front());
        bios().keys.pop_front();
        real_writew(0x40, 0x1C, next);
    }
}

// An empty buffer answers Enter, so that a program waiting for more keys than the test typed
// ends its line instead of waiting for ever.
inline uint32_t Int16() {
    FeedKeys();
    uint16_t head = real_readw(0x40, 0x1A), tail = real_readw(0x40, 0x1C);
    switch (reg_ah) {
    case 0x00:
    case 0x10:
        if (head == tail) {
            reg_ax = 0x1C0D;
        } else {
            reg_ax = real_readw(0x40, head);
            real_writew(0x40, 0x1A, static_cast<uint16_t>(head + 2 >= kKbdEnd ? kKbdStart : head + 2));
        }
        break;
    case 0x01:
    case 0x11:
        if (head == tail) {
            CALLBACK_SZF(true);
        } else {
            reg_ax = real_readw(0x40, head);
            CALLBACK_SZF(false);
        }
        break;
    default:
        break;
    }
    return 0;
}

inline uint32_t Int1A() {
    if (reg_ah == 0) {
        uint32_t ticks = mem_readd(0x46C);
        reg_cx = static_cast<uint16_t>(ticks >> 16);
        reg_dx = static_cast<uint16_t>(ticks);
        reg_al = mem_readb(0x470);
        mem_writeb(0x470, 0);
    }
    return 0;
}

inline void InstallBios() {
    Bios& b = bios();
    for (auto& row : b.screen)
        for (auto& cell : row) cell = 0x0720;
    b.keys.clear();
    b.teletype.clear();
    struct { uint8_t vec; CallBack_Handler handler; } services[] = {{0x10, Int10}, {0x16, Int16}, {0x1A, Int1A}};
    for (const auto& s : services) {
        uint32_t cb = CALLBACK_Allocate();
        CALLBACK_Setup(cb, s.handler, STUB_IRET, "test bios");
        RealSetVec(s.vec, CALLBACK_RealPointer(cb));
    }
    mem_writeb(0x449, 3);
    mem_writew(0x44A, kCols);
    mem_writeb(0x484, kRows - 1);
    mem_writeb(0x462, 0);
    mem_writew(0x450, 0);
    mem_writew(0x480, kKbdStart);
    mem_writew(0x482, kKbdEnd);
    mem_writew(0x41A, kKbdStart);
    mem_writew(0x41C, kKbdStart);
}

inline std::string ScreenRow(int row) {
    std::string s;
    for (int c = 0; c < kCols; c++) s += static_cast<char>(bios().screen[row][c] & 0xFF);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

inline uint8_t ScreenAttr(int row, int col) { return static_cast<uint8_t>(bios().screen[row][col] >> 8); }

// ---- The kernel with a root PSP ----

constexpr uint16_t kShellParas = 0x200;

class DosMachine {
public:
    void SetUp(const std::string& hostdir) {
        machine = MACHINE_VGA;
        guesttest::SetUpGuestMachine(16);
        InstallBios();
        dos.date_year = 1996;
        dos.date_month = 2;
        dos.date_day = 28;
        section.reset(new Section_prop("dos"));
        DOS_Init(section.get());
        Drives[2] = new localDrive((hostdir + "/").c_str(), 512, 32, 32765, 16000, 0xF8);
        DOS_SetDrive(2);
        // The root PSP in its own block, its own parent, with CON on handles 0-2.
        uint16_t seg, paras = kShellParas;
        DOS_AllocateMemory(&seg, &paras);
        shell_psp = seg;
        DOS_MCB(static_cast<uint16_t>(seg - 1)).SetPSPSeg(seg);
        DOS_PSP psp(seg);
        psp.MakeNew(paras);
        psp.SetParent(seg);
        DOS_SetCurrentPSP(seg);
        DOS_SetCurrentDTA(RealMake(seg, 0x80));
        uint16_t h;
        DOS_OpenFile("CON", 2, &h);
        DOS_OpenFile("CON", 2, &h);
        DOS_ForceDuplicateEntry(1, 2);
        SegSet16(ss, seg);
        reg_sp = static_cast<uint16_t>(kShellParas * 16 - 0x10);
        SegSet16(ds, seg);
        SegSet16(es, seg);
    }
    void TearDown() {
        section.reset();  // runs the kernel's destroy function
        guesttest::TearDownGuestMachine();
    }

    // Runs an INT 21h from the host as the shell does.
    void Int21() { CALLBACK_RunRealInt(0x21); }

    // Loads and runs a program by EXEC (AX=4B00h) from the shell's PSP; false when EXEC failed.
    bool Exec(const char* name, const char* tail = "") {
        PhysPt base = PhysMake(shell_psp, 0x100);
        size_t n = std::strlen(name);
        MEM_BlockWrite(base, name, static_cast<uint32_t>(n + 1));
        // Command tail at 0x180, parameter block at 0x200.
        size_t t = std::strlen(tail);
        mem_writeb(base + 0x80, static_cast<uint8_t>(t));
        MEM_BlockWrite(base + 0x81, tail, static_cast<uint32_t>(t));
        mem_writeb(base + 0x81 + t, 0x0D);
        DOS_ParamBlock block(base + 0x100);
        block.Clear();
        block.exec.cmdtail = RealMake(shell_psp, 0x180);
        block.SaveData();
        SegSet16(ds, shell_psp);
        reg_dx = 0x100;
        SegSet16(es, shell_psp);
        reg_bx = 0x200;
        reg_ax = 0x4B00;
        Int21();
        return !(reg_flags & FLAG_CF);
    }

    uint16_t shell_psp = 0;
    std::unique_ptr<Section_prop> section;
};

// A folder of its own per test and process: ctest runs the tests of one file side by side.
inline std::string TempDir(const char* name) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string dir = ::testing::TempDir() + name + "_" + (info ? info->name() : "") + "_" +
                      std::to_string(getpid());
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot make " << dir;
    return dir;
}

inline void RemoveTempDir(const std::string& dir) {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
}

inline void WriteHostFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace dostest
