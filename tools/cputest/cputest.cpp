// karvel-cputest [--core NAME] [--verbose N] [--min-pass PCT] [--max-skip PCT] FILE...
//
// Each FILE (plain or gzip) holds single-instruction vectors recorded on a real-mode 286: the
// register state and memory bytes before the instruction, and what it changed. Every vector is
// the instruction followed by a HLT; the core runs until that HLT. Flags are compared under the
// mask of the form, read from flagmasks.txt in FILE's folder. A vector counts as skipped only by
// one of the rules below, each naming where this processor is meant to differ from the 286.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cpu/core_prefetch.h"
#include "cpu/cores.h"
#if KARVEL_DYNREC
#include "cpu/recompiler/dynrec.h"
#endif
#include "cpu/cpu.h"
#include "cpu/lazyflags.h"
#include "cpu/paging.h"
#include "cpu/regs.h"
#include "hardware/inout.h"
#include "hardware/memory.h"
#include "machine/support.h"

namespace {

constexpr uint32_t kCycleBudget = 4096;  // far above the longest REP in the set (CX < 128)

enum Reg { R_AX, R_BX, R_CX, R_DX, R_CS, R_SS, R_DS, R_ES, R_SP, R_BP, R_SI, R_DI, R_IP, R_FLAGS, R_COUNT };
const char *const kRegNames[R_COUNT] = {"ax", "bx", "cx", "dx", "cs", "ss", "ds",
                                        "es", "sp", "bp", "si", "di", "ip", "flags"};

struct Vector {
    std::string index, name;
    std::vector<uint8_t> bytes;
    uint32_t initial[R_COUNT] = {};
    bool final_set[R_COUNT] = {};
    uint32_t final_value[R_COUNT] = {};
    std::vector<std::pair<uint32_t, uint8_t>> ram, changed;
    bool has_exception = false;
    uint32_t exception = 0;
};

// Skip rules. Each rests on a documented difference between the 286 and this processor.
enum SkipRule {
    SKIP_SEGMENT_OVERRUN,   // 286 #13 for an operand or stack word at offset FFFF: no limits here
    SKIP_LENGTH_LIMIT,      // 286 #13 for instructions over 10 bytes: a 386 allows 15
    SKIP_LOCK_UD,           // LOCK before an instruction a 386 does not lock: #UD there
    SKIP_UNCHECKED_REG,     // 8F/C6/C7 execute whatever the reg field holds
    SKIP_FS_GS,             // 8C/8E reg 4-5 are MOV to/from FS and GS here
    SKIP_RCL_RCR_NOOP,      // RCL/RCR by a multiple of 9 (bytes): nothing happens here
    SKIP_RULE_COUNT
};
const char *const kSkipNames[SKIP_RULE_COUNT] = {
    "segment overrun at offset FFFF (no segment limits are modelled)",
    "instruction longer than 10 bytes (the 386 limit is 15)",
    "LOCK before an instruction a 386 does not lock (#UD there)",
    "8F/C6/C7 do not examine the reg field",
    "8C/8E reg 4-5 reach FS and GS",
    "RCL/RCR byte by a non-zero multiple of 9 changes nothing",
};

// Flag-mask rule: the metadata leaves OF defined for the C0 shifts (unlike C1, D2, D3), although
// OF is undefined for any shift count above 1; it is not compared there.
bool MaskOverflowOf(const std::string &form, uint32_t count) {
    return (form == "C0.4" || form == "C0.5" || form == "C0.6" || form == "C0.7") && count > 1;
}

bool ParseHex(const char *s, uint32_t &out) {
    char *end = nullptr;
    unsigned long v = std::strtoul(s, &end, 16);
    if (end == s) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

int RegIndex(const std::string &name) {
    for (int i = 0; i < R_COUNT; i++)
        if (name == kRegNames[i]) return i;
    return -1;
}

void ParseAssignments(const char *line, uint32_t *values, bool *set) {
    std::string s(line);
    size_t pos = 0;
    while (pos < s.size()) {
        while (pos < s.size() && s[pos] == ' ') pos++;
        size_t eq = s.find('=', pos);
        if (eq == std::string::npos) break;
        size_t end = s.find(' ', eq);
        if (end == std::string::npos) end = s.size();
        int r = RegIndex(s.substr(pos, eq - pos));
        uint32_t v = 0;
        if (r >= 0 && ParseHex(s.c_str() + eq + 1, v)) {
            values[r] = v;
            if (set) set[r] = true;
        }
        pos = end;
    }
}

void ParsePairs(const char *line, std::vector<std::pair<uint32_t, uint8_t>> &out) {
    std::string s(line);
    size_t pos = 0;
    while (pos < s.size()) {
        while (pos < s.size() && s[pos] == ' ') pos++;
        size_t colon = s.find(':', pos);
        if (colon == std::string::npos) break;
        size_t end = s.find(' ', colon);
        if (end == std::string::npos) end = s.size();
        uint32_t a = 0, v = 0;
        if (ParseHex(s.c_str() + pos, a) && ParseHex(s.c_str() + colon + 1, v))
            out.emplace_back(a, static_cast<uint8_t>(v));
        pos = end;
    }
}

// Reads a whole vector file; gzip is detected by zlib, plain text passes through.
bool ReadVectors(const std::string &path, std::vector<Vector> &out) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return false;
    char line[8192];
    Vector cur;
    bool in_vector = false;
    while (gzgets(f, line, sizeof(line))) {
        size_t n = std::strlen(line);
        while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
        if (n == 0) continue;
        const char *rest = n > 1 ? line + 2 : "";
        switch (line[0]) {
            case 'T': {
                cur = Vector();
                in_vector = true;
                const char *sp = std::strchr(rest, ' ');
                cur.index = sp ? std::string(rest, sp - rest) : std::string(rest);
                cur.name = sp ? std::string(sp + 1) : std::string();
                break;
            }
            case 'B': {
                std::string s(rest);
                size_t pos = 0;
                while (pos < s.size()) {
                    uint32_t v;
                    if (s[pos] != ' ' && ParseHex(s.c_str() + pos, v)) cur.bytes.push_back(static_cast<uint8_t>(v));
                    size_t sp = s.find(' ', pos);
                    if (sp == std::string::npos) break;
                    pos = sp + 1;
                }
                break;
            }
            case 'I': ParseAssignments(rest, cur.initial, nullptr); break;
            case 'M': ParsePairs(rest, cur.ram); break;
            case 'F': ParseAssignments(rest, cur.final_value, cur.final_set); break;
            case 'N': ParsePairs(rest, cur.changed); break;
            case 'X': {
                cur.has_exception = true;
                cur.exception = static_cast<uint32_t>(std::strtoul(rest, nullptr, 10));
                break;
            }
            case '.':
                if (in_vector) out.push_back(cur);
                in_vector = false;
                break;
            default: break;
        }
    }
    gzclose(f);
    return true;
}

std::map<std::string, uint32_t> ReadMasks(const std::string &dir) {
    std::map<std::string, uint32_t> masks;
    FILE *f = std::fopen((dir + "/flagmasks.txt").c_str(), "r");
    if (!f) return masks;
    char line[512], form[64];
    unsigned mask;
    while (std::fgets(line, sizeof(line), f))
        if (std::sscanf(line, "%63s %x", form, &mask) == 2) masks[form] = mask;
    std::fclose(f);
    return masks;
}

bool IsPrefix(uint8_t b) { return b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0xF0 || b == 0xF2 || b == 0xF3; }

// The forms a 386 takes LOCK on, all with a memory destination: ADD, OR, ADC, SBB, AND, SUB,
// XOR (00-31 r/m forms, 80-83 but CMP), XCHG, NOT, NEG, INC, DEC. The 286 locks anything.
bool LockableOn386(uint8_t opcode, uint8_t modrm) {
    const uint32_t reg = (modrm >> 3) & 7;
    if (modrm >= 0xC0) return false;
    if (opcode < 0x38 && (opcode & 7) <= 1) return true;
    if (opcode >= 0x80 && opcode <= 0x83) return reg != 7;
    if (opcode == 0x86 || opcode == 0x87) return true;
    if (opcode == 0xF6 || opcode == 0xF7) return reg == 2 || reg == 3;
    if (opcode == 0xFE || opcode == 0xFF) return reg <= 1;
    return false;
}

int SkipRuleFor(const Vector &v) {
    size_t p = 0;
    bool lock = false;
    while (p < v.bytes.size() && IsPrefix(v.bytes[p])) {
        if (v.bytes[p] == 0xF0) lock = true;
        p++;
    }
    const size_t length = v.bytes.empty() ? 0 : v.bytes.size() - 1;  // the last byte is the HLT
    const uint8_t opcode = p < v.bytes.size() ? v.bytes[p] : 0;
    const uint8_t modrm = p + 1 < v.bytes.size() ? v.bytes[p + 1] : 0;
    const uint32_t reg = (modrm >> 3) & 7;
    if (lock && !LockableOn386(opcode, modrm)) return SKIP_LOCK_UD;
    if (v.has_exception && v.exception == 13) return length > 10 ? SKIP_LENGTH_LIMIT : SKIP_SEGMENT_OVERRUN;
    if ((opcode == 0x8F || opcode == 0xC6 || opcode == 0xC7) && reg != 0) return SKIP_UNCHECKED_REG;
    if ((opcode == 0x8C || opcode == 0x8E) && (reg == 4 || reg == 5)) return SKIP_FS_GS;
    if (opcode == 0xC0 && (reg == 2 || reg == 3) && length >= 1) {
        const uint32_t count = v.bytes[length - 1] & 0x1F;  // the immediate ends the instruction
        if (count != 0 && count % 9 == 0) return SKIP_RCL_RCR_NOOP;
    }
    return -1;
}

// The recompiler's code pages see only writes through the guest memory writers: with it, a
// vector's bytes replace the translation of the one before at the same address.
bool write_through_handlers = false;

void LoadState(const Vector &v) {
    for (const auto &m : v.ram) {
        if (write_through_handlers)
            mem_writeb(m.first, m.second);
        else
            phys_writeb(m.first, m.second);
    }
    reg_eax = v.initial[R_AX];
    reg_ebx = v.initial[R_BX];
    reg_ecx = v.initial[R_CX];
    reg_edx = v.initial[R_DX];
    reg_esp = v.initial[R_SP];
    reg_ebp = v.initial[R_BP];
    reg_esi = v.initial[R_SI];
    reg_edi = v.initial[R_DI];
    SegSet16(cs, static_cast<uint16_t>(v.initial[R_CS]));
    SegSet16(ss, static_cast<uint16_t>(v.initial[R_SS]));
    SegSet16(ds, static_cast<uint16_t>(v.initial[R_DS]));
    SegSet16(es, static_cast<uint16_t>(v.initial[R_ES]));
    SegSet16(fs, 0);
    SegSet16(gs, 0);
    reg_eip = v.initial[R_IP];
    reg_flags = v.initial[R_FLAGS] & 0x0FFF;
    lflags.op_type = LAZY_NONE;
    cpu.direction = (reg_flags & FLAG_DF) ? -1 : 1;
    cpu.trap_skip = false;
    // Each vector brings new code, possibly where the prefetch queue holds the previous one's.
    CPU_Core_Prefetch_Flush();
}

uint32_t CurrentReg(int r) {
    switch (r) {
        case R_AX: return reg_ax;
        case R_BX: return reg_bx;
        case R_CX: return reg_cx;
        case R_DX: return reg_dx;
        case R_CS: return SegValue(cs);
        case R_SS: return SegValue(ss);
        case R_DS: return SegValue(ds);
        case R_ES: return SegValue(es);
        case R_SP: return reg_sp;
        case R_BP: return reg_bp;
        case R_SI: return reg_si;
        case R_DI: return reg_di;
        case R_IP: return reg_eip;
        default: return reg_flags;
    }
}

using RunFunction = int32_t (*)();

// Runs one vector; on a mismatch describes it in why.
bool RunVector(const Vector &v, uint32_t mask, RunFunction run, std::string &why) {
    LoadState(v);
    cpudecoder = run;
    CPU_Cycles = kCycleBudget;
    try {
        // The instruction and the HLT after it; a callback number or a spent budget ends early.
        while (cpudecoder != HLT_Decode && CPU_Cycles > 0) {
            if (cpudecoder() != 0) break;
        }
    } catch (const FatalExit &e) {
        why = std::string("fatal stop: ") + e.what();
        return false;
    }
    if (cpudecoder != HLT_Decode) {
        why = "did not reach the HLT";
        return false;
    }
    FillFlags();
    char buf[160];
    const uint32_t fmask = mask & 0x0FFF;
    for (int r = 0; r < R_COUNT; r++) {
        uint32_t expected = v.final_set[r] ? v.final_value[r] : v.initial[r];
        uint32_t actual = CurrentReg(r);
        bool ok = r == R_FLAGS ? ((expected ^ actual) & fmask) == 0 : expected == actual;
        if (!ok) {
            std::snprintf(buf, sizeof(buf), "%s expected %04x got %04x", kRegNames[r], expected, actual);
            why = buf;
            return false;
        }
    }
    // The pushed FLAGS word of an exception frame may hold undefined flags.
    uint32_t flags_at = 0xFFFFFFFF;
    if (v.has_exception) flags_at = SegPhys(ss) + ((reg_sp + 4) & 0xFFFF);
    std::map<uint32_t, uint8_t> expected;
    for (const auto &m : v.ram) expected[m.first] = m.second;
    for (const auto &n : v.changed) expected[n.first] = n.second;
    for (const auto &e : expected) {
        uint8_t actual = phys_readb(e.first);
        uint8_t bmask = 0xFF;
        if (e.first == flags_at) bmask = static_cast<uint8_t>(fmask);
        if (e.first == flags_at + 1) bmask = static_cast<uint8_t>(fmask >> 8);
        if ((actual ^ e.second) & bmask) {
            std::snprintf(buf, sizeof(buf), "memory %06x expected %02x got %02x", e.first, e.second, actual);
            why = buf;
            return false;
        }
    }
    return true;
}

std::string FormOf(const std::string &path) {
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    for (const char *ext : {".txt.gz", ".txt", ".gz"}) {
        size_t n = std::strlen(ext);
        if (base.size() > n && base.compare(base.size() - n, n, ext) == 0) return base.substr(0, base.size() - n);
    }
    return base;
}

std::string DirOf(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

void SetUpMachine() {
    IO_Setup();
    PAGING_Setup();
    MEM_Setup(2);  // 1 MB + 64 KB reachable, with room to spare
    MEM_A20_Enable(true);
    // The recordings assume plain writable RAM everywhere and ports that read FF: no ROM or
    // adapter areas, and no A20 gate a vector could close by writing port 92h.
    MEM_SetPageHandler(0xA0, 0x60, MEM_RAMPageHandler());
    IO_FreeReadHandler(0x92, 7);
    IO_FreeWriteHandler(0x92, 7);
    PAGING_ClearTLB();
    CPU_ResetProcessorState();
    CPU_ArchitectureType = CPU_ARCHTYPE_486NEWSLOW;
    CPU_PrefetchQueueSize = 16;  // as "386_prefetch"; only the prefetch core reads it
}

}  // namespace

int main(int argc, char **argv) {
    std::string core = "normal";
    int verbose = 0;
    double min_pass = -1, max_skip = -1;
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--core" && i + 1 < argc) core = argv[++i];
        else if (a == "--verbose" && i + 1 < argc) verbose = std::atoi(argv[++i]);
        else if (a == "--min-pass" && i + 1 < argc) min_pass = std::atof(argv[++i]);
        else if (a == "--max-skip" && i + 1 < argc) max_skip = std::atof(argv[++i]);
        else files.push_back(a);
    }
    static const struct {
        const char *name;
        RunFunction run;
    } kCores[] = {{"normal", CPU_Core_Normal_Run},
                  {"simple", CPU_Core_Simple_Run},
                  {"prefetch", CPU_Core_Prefetch_Run},
                  {"full", CPU_Core_Full_Run},
#if KARVEL_DYNREC
                  {"dynamic", CPU_Core_Dynrec_Run},
#endif
    };
    RunFunction run = nullptr;
    for (const auto &c : kCores)
        if (core == c.name) run = c.run;
#if KARVEL_DYNREC
    if (core == "dynamic") {
        CPU_Core_Dynrec_Cache_Init(true);
        write_through_handlers = true;
    }
#endif
    if (!run && !files.empty()) {
        std::fprintf(stderr, "karvel-cputest: core \"%s\" is not available\n", core.c_str());
        return 2;
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: karvel-cputest [--core normal|simple|prefetch|full|dynamic] [--verbose N] [--min-pass PCT] [--max-skip PCT] FILE...\n");
        return 2;
    }
    SetUpMachine();

    uint64_t passed = 0, failed = 0, skipped = 0;
    uint64_t skips[SKIP_RULE_COUNT] = {};
    uint64_t masked_of = 0;
    std::map<std::string, std::map<std::string, uint32_t>> masks_by_dir;
    for (const auto &path : files) {
        std::vector<Vector> vectors;
        if (!ReadVectors(path, vectors)) {
            std::printf("%s unreadable\n", path.c_str());
            continue;
        }
        const std::string dir = DirOf(path);
        if (!masks_by_dir.count(dir)) masks_by_dir[dir] = ReadMasks(dir);
        const auto &masks = masks_by_dir[dir];
        auto it = masks.find(FormOf(path));
        const uint32_t form_mask = it == masks.end() ? 0xFFFF : it->second;
        const std::string form = FormOf(path);
        uint64_t file_pass = 0, file_total = 0;
        int shown = 0;
        for (const auto &v : vectors) {
            int rule = SkipRuleFor(v);
            if (rule >= 0) {
                skips[rule]++;
                skipped++;
                continue;
            }
            file_total++;
            std::string why;
            uint32_t mask = form_mask;
            if (v.bytes.size() >= 2 && MaskOverflowOf(form, v.bytes[v.bytes.size() - 2] & 0x1F)) {
                mask &= ~FLAG_OF;
                masked_of++;
            }
            if (RunVector(v, mask, run, why)) {
                file_pass++;
                passed++;
            } else {
                failed++;
                if (shown < verbose) {
                    std::printf("  %s #%s %s: %s\n", FormOf(path).c_str(), v.index.c_str(), v.name.c_str(), why.c_str());
                    shown++;
                }
            }
        }
        std::printf("%s %llu/%llu\n", path.c_str(), static_cast<unsigned long long>(file_pass),
                    static_cast<unsigned long long>(file_total));
    }
    for (int r = 0; r < SKIP_RULE_COUNT; r++)
        std::printf("skipped %llu: %s\n", static_cast<unsigned long long>(skips[r]), kSkipNames[r]);
    std::printf("OF not compared on %llu C0 shifts by more than 1\n", static_cast<unsigned long long>(masked_of));
    std::printf("%llu passed, %llu failed, %llu skipped\n", static_cast<unsigned long long>(passed),
                static_cast<unsigned long long>(failed), static_cast<unsigned long long>(skipped));

    const uint64_t all = passed + failed + skipped;
    const uint64_t run_count = passed + failed;
    int status = 0;
    if (min_pass >= 0 && (run_count == 0 || 100.0 * passed < min_pass * run_count)) status = 1;
    if (max_skip >= 0 && all && 100.0 * skipped > max_skip * all) status = 1;
    return status;
}
