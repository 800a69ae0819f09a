// The x87 unit: eight stack registers held as host doubles with a tag each, the control and
// status words, and the operations behind the escape opcodes D8-DF. The interpreter cores call
// the FPU_ESCn entry points; translated code calls the named operations one by one.
#pragma once

#include <cstddef>
#include <cstdint>

class Section;

enum FPU_Tag : uint32_t {
    FPU_TAG_VALID = 0,
    FPU_TAG_ZERO = 1,
    FPU_TAG_SPECIAL = 2,
    FPU_TAG_EMPTY = 3,
};

// The x87 encoding of the rounding-control field (control word bits 10 and 11).
enum FPU_Round : uint32_t {
    FPU_ROUND_NEAREST = 0,
    FPU_ROUND_DOWN = 1,
    FPU_ROUND_UP = 2,
    FPU_ROUND_CHOP = 3,
};

// The names translated code uses for the same tag and rounding values.
constexpr FPU_Tag TAG_VALID = FPU_TAG_VALID;
constexpr FPU_Tag TAG_ZERO = FPU_TAG_ZERO;
constexpr FPU_Tag TAG_SPECIAL = FPU_TAG_SPECIAL;
constexpr FPU_Tag TAG_EMPTY = FPU_TAG_EMPTY;
constexpr FPU_Round ROUND_NEAREST = FPU_ROUND_NEAREST;
constexpr FPU_Round ROUND_DOWN = FPU_ROUND_DOWN;
constexpr FPU_Round ROUND_UP = FPU_ROUND_UP;
constexpr FPU_Round ROUND_TRUNCATE = FPU_ROUND_CHOP;

// Status-word bits.
constexpr uint16_t FPU_SW_IE = 0x0001;   // invalid operation
constexpr uint16_t FPU_SW_ZE = 0x0004;   // division by zero
constexpr uint16_t FPU_SW_PE = 0x0020;   // precision
constexpr uint16_t FPU_SW_SF = 0x0040;   // stack fault
constexpr uint16_t FPU_SW_C0 = 0x0100;
constexpr uint16_t FPU_SW_C1 = 0x0200;
constexpr uint16_t FPU_SW_C2 = 0x0400;
constexpr uint16_t FPU_SW_TOP = 0x3800;  // bits 11 to 13
constexpr uint16_t FPU_SW_C3 = 0x4000;
// Control-word bits.
constexpr uint16_t FPU_CW_PM = 0x0020;
constexpr uint16_t FPU_CW_RC = 0x0C00;
constexpr uint16_t FPU_CW_INITIAL = 0x037F;

// An 80-bit register image; the slots are carried for the layout translated code is built
// against and are not used by the double-precision model.
struct FPU_Reg80 {
    uint32_t low;
    uint32_t high;
    uint16_t sign_exponent;
    uint16_t unused;
};

// The second name of each union is the one translated code uses; both name the same storage.
struct FPU_State {
    union {
        double regs[9];        // physical registers 0-7; 8 is the memory-operand temporary
        double reg_value[9];
    };
    FPU_Reg80 regs_80[9];
    union {
        FPU_Tag tags[9];       // tags[8] stays valid
        FPU_Tag reg_tag[9];
    };
    uint16_t control_word;
    uint16_t control_word_masked;  // control_word with the six exception masks set
    uint16_t status_word;      // TOP is brought up to date from `top` only when stored
    union {
        uint32_t top;          // physical index of ST(0)
        uint32_t stack_top;
    };
    FPU_Round rounding;        // control-word bits 10 and 11
};

// Translated code reaches these fields with fixed offsets.
static_assert(offsetof(FPU_State, regs) == 0, "fpu layout");
static_assert(offsetof(FPU_State, regs_80) == 72, "fpu layout");
static_assert(offsetof(FPU_State, tags) == 180, "fpu layout");
static_assert(offsetof(FPU_State, control_word) == 216, "fpu layout");
static_assert(offsetof(FPU_State, control_word_masked) == 218, "fpu layout");
static_assert(offsetof(FPU_State, status_word) == 220, "fpu layout");
static_assert(offsetof(FPU_State, top) == 224, "fpu layout");
static_assert(offsetof(FPU_State, rounding) == 228, "fpu layout");
static_assert(sizeof(FPU_State) == 232, "fpu layout");

extern FPU_State fpu;

// Physical index of ST(i).
inline uint32_t FPU_STV(uint32_t i) { return (fpu.top + i) & 7; }

// Register forms (ModR/M C0h and above).
void FPU_ESC0_Normal(uint32_t rm);
void FPU_ESC1_Normal(uint32_t rm);
void FPU_ESC2_Normal(uint32_t rm);
void FPU_ESC3_Normal(uint32_t rm);
void FPU_ESC4_Normal(uint32_t rm);
void FPU_ESC5_Normal(uint32_t rm);
void FPU_ESC6_Normal(uint32_t rm);
void FPU_ESC7_Normal(uint32_t rm);

// Memory forms: the ModR/M byte (below C0h) and the operand's linear address.
void FPU_ESC0_EA(uint32_t rm, uint32_t addr);
void FPU_ESC1_EA(uint32_t rm, uint32_t addr);
void FPU_ESC2_EA(uint32_t rm, uint32_t addr);
void FPU_ESC3_EA(uint32_t rm, uint32_t addr);
void FPU_ESC4_EA(uint32_t rm, uint32_t addr);
void FPU_ESC5_EA(uint32_t rm, uint32_t addr);
void FPU_ESC6_EA(uint32_t rm, uint32_t addr);
void FPU_ESC7_EA(uint32_t rm, uint32_t addr);

void FPU_Init(Section* sec);
uint16_t FPU_GetTag();

// Register-side operations; i and j are physical register indexes.
// Moves the top down and claims the slot. On a full slot the unit gives the masked stack-fault
// response (IE, SF and C1 set, the indefinite NaN in the slot) and returns false: the caller
// then leaves the slot as it is.
bool FPU_PREP_PUSH();
void FPU_FPOP();
// That response, for a push that found its slot (the new top) full: returns false.
bool FPU_StackOverflow();
void FPU_FADD(uint32_t i, uint32_t j);
void FPU_FMUL(uint32_t i, uint32_t j);
void FPU_FSUB(uint32_t i, uint32_t j);
void FPU_FSUBR(uint32_t i, uint32_t j);
void FPU_FDIV(uint32_t i, uint32_t j);
void FPU_FDIVR(uint32_t i, uint32_t j);
void FPU_FCOM(uint32_t i, uint32_t j);
void FPU_FUCOM(uint32_t i, uint32_t j);
void FPU_FST(uint32_t i, uint32_t j);
void FPU_FXCH(uint32_t i, uint32_t j);
void FPU_FFREE(uint32_t i);
void FPU_FNOP();
void FPU_FCHS();
void FPU_FABS();
void FPU_FTST();
void FPU_FXAM();
void FPU_FLD1();
void FPU_FLDL2T();
void FPU_FLDL2E();
void FPU_FLDPI();
void FPU_FLDLG2();
void FPU_FLDLN2();
void FPU_FLDZ();
void FPU_F2XM1();
void FPU_FYL2X();
void FPU_FYL2XP1();
void FPU_FPTAN();
void FPU_FPATAN();
void FPU_FXTRACT();
void FPU_FPREM();
void FPU_FPREM1();
void FPU_FDECSTP();
void FPU_FINCSTP();
void FPU_FSQRT();
void FPU_FSINCOS();
void FPU_FRNDINT();
void FPU_FSCALE();
void FPU_FSIN();
void FPU_FCOS();
void FPU_FCLEX();
void FPU_FINIT();
void FPU_SET_TOP(uint32_t value);

// The value an operation gives when its result came out a NaN: the operands' NaN (of two, the
// one with the larger significand; IE when either signals), or else the indefinite with IE.
double FPU_NaNResult(double a, double b);

// The rounding rule of the control word applied to x; NaNs, infinities and values of magnitude
// 2^52 or more (already integers) come back unchanged, and a zero result keeps the sign of x.
double FPU_RoundToIntegral(double x);

// Memory-side operations. None of them pushes or pops; stores take ST(0).
void FPU_FLD_F32_EA(uint32_t addr);
void FPU_FLD_F64_EA(uint32_t addr);
void FPU_FLD_I16_EA(uint32_t addr);
void FPU_FLD_I32_EA(uint32_t addr);
void FPU_FLD_F32(uint32_t addr, uint32_t i);
void FPU_FLD_F64(uint32_t addr, uint32_t i);
void FPU_FLD_I16(uint32_t addr, uint32_t i);
void FPU_FLD_I32(uint32_t addr, uint32_t i);
void FPU_FLD_I64(uint32_t addr, uint32_t i);
void FPU_FBLD(uint32_t addr, uint32_t i);
void FPU_FLD_F80(uint32_t addr);
void FPU_FADD_EA(uint32_t i);
void FPU_FMUL_EA(uint32_t i);
void FPU_FSUB_EA(uint32_t i);
void FPU_FSUBR_EA(uint32_t i);
void FPU_FDIV_EA(uint32_t i);
void FPU_FDIVR_EA(uint32_t i);
void FPU_FCOM_EA(uint32_t i);
void FPU_FST_F32(uint32_t addr);
void FPU_FST_F64(uint32_t addr);
void FPU_FST_F80(uint32_t addr);
void FPU_FST_I16(uint32_t addr);
void FPU_FST_I32(uint32_t addr);
void FPU_FST_I64(uint32_t addr);
void FPU_FBST(uint32_t addr);
void FPU_FLDENV(uint32_t addr);
void FPU_FSTENV(uint32_t addr);
void FPU_FRSTOR(uint32_t addr);
void FPU_FSAVE(uint32_t addr);
void FPU_FLDCW(uint32_t addr);
void FPU_FNSTCW(uint32_t addr);

// The 80-bit real format as the loads and stores convert it.
double FPU_FromReal80(uint64_t mantissa, uint16_t sign_exponent);
void FPU_ToReal80(double value, uint64_t& mantissa, uint16_t& sign_exponent);
