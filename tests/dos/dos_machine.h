// The machine DOS tests run on: the shared guest machine, a small host-directory drive, and
// minimal BIOS services (a text screen behind INT 10h, keys behind INT 16h and the BIOS
// buffer, the tick count behind INT 1Ah), then the real DOS kernel with a root PSP whose
// handles 0-2 are CON, as the shell leaves them.
#pragma once

#include <dirent.h>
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

// ---- A drive over a host directory; DOS names map to the same names in upper case. ----

inline std::string HostPath(const std::string& root, const char* dosname) {
    std::string p = root;
    if (*dosname) p += "/";
    for (const char* c = dosname; *c; c++) p += *c == '\\' ? '/' : *c;
    return p;
}

inline bool WildMatch(const std::string& name, const char* pattern11) {
    std::string base = name, ext;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) {
        base = name.substr(0, dot);
        ext = name.substr(dot + 1);
    }
    if (base.size() > 8 || ext.size() > 3) return false;
    char field[11];
    std::memset(field, ' ', 11);
    std::memcpy(field, base.data(), base.size());
    std::memcpy(field + 8, ext.data(), ext.size());
    for (int part = 0; part < 2; part++) {
        int start = part ? 8 : 0, len = part ? 3 : 8;
        for (int i = start; i < start + len; i++) {
            if (pattern11[i] == '*') break;
            if (pattern11[i] != '?' && toupper(pattern11[i]) != toupper(field[i])) return false;
        }
    }
    return true;
}

class HostFile : public DOS_File {
public:
    HostFile(FILE* f, const char* dosname) : fp(f) {
        SetName(dosname);
        open = true;
        time = 0x6000;
        date = 0x5A21;
    }
    ~HostFile() override {
        if (fp) fclose(fp);
    }
    bool Read(uint8_t* data, uint16_t* size) override {
        if ((flags & 3) == 1) {
            *size = 0;
            DOS_SetError(DOSERR_ACCESS_DENIED);
            return false;
        }
        *size = static_cast<uint16_t>(fread(data, 1, *size, fp));
        return true;
    }
    bool Write(const uint8_t* data, uint16_t* size) override {
        if ((flags & 3) == 0) {
            *size = 0;
            DOS_SetError(DOSERR_ACCESS_DENIED);
            return false;
        }
        if (*size == 0) {
            fflush(fp);
            return ftruncate(fileno(fp), ftell(fp)) == 0;
        }
        *size = static_cast<uint16_t>(fwrite(data, 1, *size, fp));
        fflush(fp);
        return true;
    }
    bool Seek(uint32_t* pos, uint32_t type) override {
        int32_t off = static_cast<int32_t>(*pos);
        if (fseek(fp, off, type == 0 ? SEEK_SET : type == 1 ? SEEK_CUR : SEEK_END) != 0) return false;
        *pos = static_cast<uint32_t>(ftell(fp));
        return true;
    }
    bool Close() override { return true; }
    uint16_t GetInformation() override { return drive; }

private:
    FILE* fp;
};

class HostDrive : public DOS_Drive {
public:
    explicit HostDrive(const std::string& dir) : root(dir) { std::strcpy(infoText, "local directory test"); }
    bool FileOpen(DOS_File** file, const char* name, uint32_t flags) override {
        const char* mode = (flags & 3) == 0 ? "rb" : "rb+";
        FILE* f = fopen(HostPath(root, name).c_str(), mode);
        if (!f) return false;
        *file = new HostFile(f, name);
        (*file)->flags = flags;
        return true;
    }
    bool FileCreate(DOS_File** file, const char* name, uint16_t attributes) override {
        FILE* f = fopen(HostPath(root, name).c_str(), "wb+");
        if (!f) return false;
        *file = new HostFile(f, name);
        (*file)->flags = 2;
        return true;
    }
    bool FileUnlink(const char* name) override {
        if (unlink(HostPath(root, name).c_str()) == 0) return true;
        DOS_SetError(DOSERR_FILE_NOT_FOUND);
        return false;
    }
    bool RemoveDir(const char* dir) override { return rmdir(HostPath(root, dir).c_str()) == 0; }
    bool MakeDir(const char* dir) override { return mkdir(HostPath(root, dir).c_str(), 0755) == 0; }
    bool TestDir(const char* dir) override {
        struct stat st;
        return stat(HostPath(root, dir).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    bool FindFirst(const char* dir, DOS_DTA& dta, bool fcb_findfirst) override {
        if (!TestDir(dir)) {
            DOS_SetError(DOSERR_PATH_NOT_FOUND);
            return false;
        }
        searches.push_back(dir);
        dta.SetDirIDCluster(static_cast<uint16_t>(searches.size() - 1));
        dta.SetDirID(0);
        return FindNext(dta);
    }
    bool FindNext(DOS_DTA& dta) override {
        uint16_t search = dta.GetDirIDCluster();
        if (search >= searches.size()) {
            DOS_SetError(DOSERR_NO_MORE_FILES);
            return false;
        }
        std::vector<std::string> entries = List(searches[search]);
        uint8_t sattr;
        char pattern[13];
        dta.GetSearchParams(sattr, pattern);
        char pat11[11];
        std::memcpy(pat11, pattern, 8);
        std::memcpy(pat11 + 8, pattern + 9, 3);
        for (uint16_t i = dta.GetDirID(); i < entries.size(); i++) {
            std::string host = HostPath(root, searches[search].c_str()) + "/" + entries[i];
            struct stat st;
            if (stat(host.c_str(), &st) != 0) continue;
            uint8_t attr = S_ISDIR(st.st_mode) ? DOS_ATTR_DIRECTORY : DOS_ATTR_ARCHIVE;
            if ((attr & DOS_ATTR_DIRECTORY) && !(sattr & DOS_ATTR_DIRECTORY)) continue;
            if (!WildMatch(entries[i], pat11)) continue;
            dta.SetDirID(static_cast<uint16_t>(i + 1));
            dta.SetResult(entries[i].c_str(), static_cast<uint32_t>(st.st_size), 0x5A21, 0x6000, attr);
            return true;
        }
        DOS_SetError(DOSERR_NO_MORE_FILES);
        return false;
    }
    bool GetFileAttr(const char* name, uint16_t* attr) override {
        struct stat st;
        if (stat(HostPath(root, name).c_str(), &st) != 0) return false;
        *attr = S_ISDIR(st.st_mode) ? DOS_ATTR_DIRECTORY : DOS_ATTR_ARCHIVE;
        return true;
    }
    bool Rename(const char* oldname, const char* newname) override {
        return rename(HostPath(root, oldname).c_str(), HostPath(root, newname).c_str()) == 0;
    }
    bool AllocationInfo(uint16_t* b, uint8_t* s, uint16_t* t, uint16_t* f) override {
        *b = 512;
        *s = 32;
        *t = 1000;
        *f = 500;
        return true;
    }
    bool FileExists(const char* name) override {
        struct stat st;
        return stat(HostPath(root, name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    bool FileStat(const char* name, FileStat_Block* const b) override { return false; }
    uint8_t GetMediaByte() override { return 0xF8; }
    bool isRemote() override { return false; }
    bool isRemovable() override { return false; }
    int UnMount() override { return 0; }
    const char* GetLabel() override { return "TESTDISK"; }

private:
    std::vector<std::string> List(const std::string& dir) {
        std::vector<std::string> out;
        DIR* d = opendir(HostPath(root, dir.c_str()).c_str());
        if (!d) return out;
        while (dirent* e = readdir(d)) out.push_back(e->d_name);
        closedir(d);
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string root;
    std::vector<std::string> searches;
};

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
        Drives[2] = new HostDrive(hostdir);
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
