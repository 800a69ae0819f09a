// The machine DOS tests run on: the system BIOS and the video BIOS in text mode 3 on the BIOS
// test machine, drive C: over a host folder, then the DOS kernel with a root PSP whose handles
// 0-2 are CON, as the shell leaves them.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cpu/callback.h"
#include "cpu/regs.h"
#include "dos/dos.h"
#include "drives/bios_disk.h"
#include "drives/drives.h"
#include "machine/karvel.h"
#include "machine/programs.h"
#include "machine/setup.h"
#include "bios/bios.h"
#include "bios/test_int10_rig.h"
#include "support/guest_machine.h"

namespace dostest {

// ---- Keys and the text screen ----

constexpr int kCols = 80, kRows = 25;
constexpr PhysPt kTextMemory = 0xB8000;

// Types keys (scan << 8 | character) into the BIOS keyboard buffer, as the keyboard handler
// would; false when the buffer is full.
inline bool TypeKeys(std::initializer_list<uint16_t> keys) {
    for (uint16_t key : keys) {
        if (!BIOS_AddKeyToBuffer(key)) return false;
    }
    return true;
}

inline uint8_t ScreenChar(int row, int col) { return mem_readb(kTextMemory + (row * kCols + col) * 2); }
inline uint8_t ScreenAttr(int row, int col) { return mem_readb(kTextMemory + (row * kCols + col) * 2 + 1); }

inline std::string ScreenRow(int row) {
    std::string s;
    for (int c = 0; c < kCols; c++) s += static_cast<char>(ScreenChar(row, c));
    while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
    return s;
}

inline bool ScreenHas(const std::string& text) {
    for (int r = 0; r < kRows; r++)
        if (ScreenRow(r).find(text) != std::string::npos) return true;
    return false;
}

inline void FillScreen(char c, uint8_t attr) {
    for (int i = 0; i < kRows * kCols; i++) {
        mem_writeb(kTextMemory + i * 2, static_cast<uint8_t>(c));
        mem_writeb(kTextMemory + i * 2 + 1, attr);
    }
}

// ---- The kernel with a root PSP ----

constexpr uint16_t kShellParas = 0x200;

class DosMachine {
public:
    void SetUp(const std::string& hostdir) {
        int10test::SetUpVideoBios(MACHINE_VGA);
        dos.date_year = 1996;
        dos.date_month = 2;
        dos.date_day = 28;
        section.reset(new Section_prop("dos"));
        DOS_ResetPrivateMemory();  // as the BIOS does at a machine's start
        // As in the machine: each kernel starts with a program list of its own.
        PROGRAMS_Init(section.get());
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
        int10test::TearDownVideoBios();
    }
    // TearDown, and the files and drives the programs left, and the image search block.
    void TearDownWithDrives() {
        TearDown();
        for (auto& f : Files) {
            delete f;
            f = nullptr;
        }
        for (auto& d : Drives) {
            delete d;
            d = nullptr;
        }
        delete imgDTA;
        imgDTA = nullptr;
        imgDTASeg = 0;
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
