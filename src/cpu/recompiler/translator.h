// The translator's state while one block is built, and the services every instruction family
// uses: guest registers in cpu_regs, effective addresses, helper calls, fault exits and the ways
// a block ends. The families (translate_*.cpp) emit only through these and arm_emit.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cpu/recompiler/arm_emit.h"
#include "cpu/recompiler/code_page.h"
#include "cpu/recompiler/dynrec.h"
#include "cpu/recompiler/translate.h"
#include "cpu/recompiler/x86_decode.h"
#include "cpu/regs.h"
#include "machine/support.h"

inline uint32_t RegOffset(uint32_t size, uint32_t reg) {
    return size == 1 ? 4 * (reg & 3) + (reg >> 2) : 4 * reg;
}
inline uint32_t SegBaseOffset(uint32_t seg) {
    return static_cast<uint32_t>(offsetof(CPU_HotState, segs) + offsetof(SegmentTable, phys) + 4 * seg);
}
inline uint32_t SizeIndex(uint32_t size) { return size == 1 ? 0 : size == 2 ? 1 : 2; }

// Set in a BLOCKRET_INTERPRET code when the block ran to its end and the instructions after it
// go to the interpreter (the block's hand-over run); without it only the one instruction does.
constexpr uint32_t kBlockRetAtEnd = 0x100;
// Set in a BLOCKRET_INTERPRET code when a window over data or the stack (Translator::
// OperandAddress, StackWindowAccess) did not hold where the block opened it; a code page whose
// blocks keep missing gets blocks without windows.
constexpr uint32_t kBlockRetWindowMiss = 0x200;
// Set in a BLOCKRET_INTERPRET code when the block leaves in front of a repeated string
// operation it left part done (a fault, the budget, a refused write): the interpreter gets its
// count (in CX, or ECX with kBlockRetRepA32) and runs the rest of it in one go, whatever
// instructions of the block follow it.
constexpr uint32_t kBlockRetRepLeft = 0x400;
constexpr uint32_t kBlockRetRepA32 = 0x800;

// A helper call emitted after the block's body (the slow path of an inline access): the
// branches that reach it, and where it goes on once the helper returned without a fault.
struct ColdCall {
    uint8_t *branch[2];
    uint32_t cond[2];
    uint32_t branches;
    const void *fn;
    uint8_t *resume;
    uint32_t instruction, start, eip_at;  // for its fault exit, as CheckFault records them
};

struct FaultSite {
    uint8_t *branch;
    uint32_t instruction;  // instructions done before it: the cycles its exit charges
    uint32_t start;        // page offset of the instruction
    uint32_t eip_at;       // page offset the guest EIP holds at the branch
    uint32_t cond = arm::kNE;
    uint32_t code = BLOCKRET_INTERPRET;
};

// A window: EA_BASE holds the host address of the first byte of an offset range over one page
// from the base and index sum, so that the accesses of the next instructions through the same
// registers and segment need neither an address nor a translation buffer lookup.
struct DataWindow {
    bool open = false;
    bool writes = false;  // the page's write base was checked too
    uint32_t seg = 0;
    int32_t lo = 0, hi = 0;  // displacements covered: [sum + lo, sum + hi]
};

// A block keeps the guest EIP at its start while it runs and moves it only where a service needs
// it or where it leaves; each exit charges the cycles of the instructions done. The translator
// tracks at which instruction EIP stands on the path being emitted, so that every exit adds the
// right distance.
class Translator {
public:
    Translator(uint8_t *at, DynDecoder &d, uint32_t block_start)
        : w(at), dec(d), code_begin_(at), block_start_(block_start), eip_at_(block_start) {}

    CodeWriter w;
    DynDecoder &dec;
    uint32_t index = 0;  // instruction being translated
    std::vector<FaultSite> faults;
    std::vector<ColdCall> cold;
    // Set by the EndBlock family: the current instruction is the block's last.
    bool ended = false;
    // The descriptor the block is built for (its exits are what linked jumps load).
    DynBlock *block = nullptr;

    // A register's value as a constant the block set it to (MOV reg, imm), while no code since
    // can have changed it: false when not known.
    bool KnownConstant(uint32_t size, uint32_t reg, uint32_t &value) const {
        if (!known_.valid || known_.reg != reg || known_.size != size || (w.changed_since_constant & (1u << reg)))
            return false;
        value = known_.value;
        return true;
    }
    // Called after the store of a constant into a whole 16- or 32-bit register.
    void NoteConstant(uint32_t size, uint32_t reg, uint32_t value) {
        known_ = {true, reg, size, value};
        w.changed_since_constant = 0;
    }
    // A push or pop of size bytes through the stack window, open or opened here (may_open: the
    // instruction keeps no value in TEMP1): ESP moved, and true with the offset from TEMP2 the
    // caller stores r1 at or loads it from; false for the usual path.
    static constexpr uint32_t kEspRegister = 4;
    bool StackWindowAccess(uint32_t size, bool push, bool may_open, uint32_t &offset);
    // Whether the block may open windows (not on a code page whose windows kept missing).
    bool windows_allowed = true;
    // Set by OperandAddress: the operand lies in the open window at EA_BASE + window_offset,
    // and EA_REG holds nothing.
    bool window_access = false;
    uint32_t window_offset = 0;

    // Called by the frame before each instruction.
    void StartInstruction(uint32_t n) {
        index = n;
        eip_synced_ = false;
        instruction_code_ = w.Pos();
        window_access = false;
        stack_op_done_ = false;
    }

    void LoadReg(uint32_t size, uint32_t host, uint32_t reg) { gen_load(w, size, host, REGS_BASE, RegOffset(size, reg)); }
    void StoreReg(uint32_t size, uint32_t host, uint32_t reg) { gen_store(w, size, host, REGS_BASE, RegOffset(size, reg)); }
    void Imm(uint32_t host, uint32_t value) { gen_mov_dword_to_reg_imm(w, host, value); }
    void Call(const void *fn) {
        gen_call_function(w, fn);
        helper_called_ = true;
    }
    template <class F> void CallFn(F *fn) { Call(reinterpret_cast<const void *>(fn)); }
    // A helper that works on registers and flags alone: no memory, no devices.
    void CallPure(const void *fn) { gen_call_function(w, fn); }
    template <class F> void CallPureFn(F *fn) { CallPure(reinterpret_cast<const void *>(fn)); }
    // After a helper that returns true on a fault or a refused write: the block leaves in front
    // of this instruction, which the interpreter then runs (and faults) as it always does. The
    // helper must have changed no guest register before it failed.
    // code: what the exit returns (a kBlockRetRepLeft code for a repeated string operation).
    void CheckFault(uint32_t code = BLOCKRET_INTERPRET) {
        gen_test_helper_result(w);
        faults.push_back({gen_branch_placeholder(w), index, dec.start, eip_at_, arm::kNE, code});
    }
    // After an instruction that charged cycles of its own: unless the slice still holds those of
    // the block's instructions after it, the block leaves after it, EIP past it, the later
    // instructions' cycles given back, and the normal core ends the slice.
    void LeaveUnlessBudgetHolds() {
        gen_load(w, 4, HOST_R0, REGS_BASE, kCyclesOffset);
        w.Word(arm::CmpImm(HOST_R0, 0));
        faults.push_back({gen_branch_placeholder(w), index + 1, dec.pos, eip_at_, arm::kLT, BLOCKRET_CYCLES});
    }

    // After a helper that returns kDynSysRefused (as CheckFault's true) or kDynSysEnds: with
    // the latter, the block leaves after this instruction, EIP past it, to the dispatcher, and
    // otherwise goes on.
    void CheckFaultOrEnd() {
        w.Word(arm::TstImm(HOST_R0, 1));
        faults.push_back({gen_branch_placeholder(w), index, dec.start, eip_at_});
        if (!NextInBlock()) {
            EndBlock(BLOCKRET_NORMAL);
            return;
        }
        LoadNextEip(HOST_R1);
        w.Word(arm::TstImm(HOST_R0, 2));
        elsewhere_.push_back({gen_branch_placeholder(w), index + 1});
    }

    // The branches (placed, conditions cond) lead to a call of fn with r0 = EA_REG (r1 as it
    // stands), emitted after the body; a fault leaves in front of this instruction, otherwise
    // the code goes on here. fn may change only guest registers that the path it stands for
    // stores itself (the translator sees those stores, not the call).
    void DeferCall(uint8_t *const *branch, const uint32_t *cond, uint32_t branches, const void *fn) {
        ColdCall c{};
        for (uint32_t i = 0; i < branches; i++) {
            c.branch[i] = branch[i];
            c.cond[i] = cond[i];
        }
        c.branches = branches;
        c.fn = fn;
        c.resume = w.Pos();
        c.instruction = index;
        c.start = dec.start;
        c.eip_at = eip_at_;
        cold.push_back(c);
    }
    // Emits the deferred calls (the frame, once the body is done).
    void EmitColdCalls() {
        for (const ColdCall &c : cold) {
            for (uint32_t i = 0; i < c.branches; i++) gen_patch_branch(w, c.branch[i], c.cond[i], w.Pos());
            gen_mov_reg(w, HOST_R0, EA_REG);
            Call(c.fn);
            gen_test_helper_result(w);
            faults.push_back({gen_branch_placeholder(w), c.instruction, c.start, c.eip_at});
            gen_jmp(w, c.resume);
        }
    }
    // EIP to target (a page offset) from where it stands: with a 16-bit operand size only its
    // low half moves. A 16-bit block never runs across IP 0xFFFF (the dispatcher and the
    // linking check), so the upper half is the one EIP holds, and a jump back to where EIP
    // stands changes nothing.
    void BranchEip(uint32_t target, bool op32) {
        if (op32) {
            AdvanceEip(target);
            return;
        }
        const uint32_t delta = target - eip_at_;
        if (delta & 0xFFFF) {
            gen_load(w, 4, TEMP1, REGS_BASE, kEipOffset);
            gen_add_imm(w, TEMP1, TEMP1, delta);
            gen_store(w, 2, TEMP1, REGS_BASE, kEipOffset);
        }
        eip_at_ = target;
    }
    // A forward conditional branch (on cond, placed here; kAL for a jump) of the current
    // instruction to target while the block goes on with the next one: where the block's
    // translation reaches target at an instruction's start, the branch joins it there (JoinAt);
    // otherwise its taken side leaves through the side exit from after the body. False when
    // the block cannot go on, or has a branch to place already, and must end instead (one
    // going back is mostly a loop, taken, whose block links to itself).
    bool ForwardBranch(uint32_t cond, uint32_t target, bool op32) {
        if (!forward_.empty() || side_exit_used_ || !NextInBlock() || target <= dec.pos) return false;
        AddForward(cond, target, op32);
        return true;
    }
    // A near JMP to target when a forward branch joins the code jumped over: the jump waits
    // for its target as a forward branch does, and the translation goes on at the nearest such
    // join (the bytes up to it left out of the block). False otherwise.
    bool JumpOverJoin(uint32_t target, bool op32) {
        if (!NextInBlock() || !Followable(dec.pos, target, op32)) return false;
        const uint32_t join = JoinBefore(dec.pos, target);
        if (join == target) return false;
        AddForward(arm::kAL, target, op32);
        dec.NoteRuntimeImm(dec.pos, join - dec.pos);
        NoteReach();
        dec.pos = join;
        unreached_ = true;
        return true;
    }
    // The nearest page offset from `from` on, short of target, where a forward branch joins:
    // where JumpOverJoin goes on after a jump from `from` to target (target: it would not).
    uint32_t JoinBefore(uint32_t from, uint32_t target) const {
        uint32_t join = target;
        for (const Forward &f : forward_)
            if (f.joins && f.target >= from && f.target < join) join = f.target;
        return join;
    }
    // Called by the frame at the start of instruction k (and where the block ends after its
    // last one): the forward branches to here join the code that follows, EIP where the path
    // through the instructions before has it, the cycles of the instructions they skipped given
    // back. What the translator knew of registers and windows holds on one path only and is
    // forgotten. True when a branch joined here.
    bool JoinAt(uint32_t k) {
        bool any = false;
        for (size_t i = 0; i < forward_.size();) {
            const Forward f = forward_[i];
            if (!f.joins || f.target != dec.pos) {
                i++;
                continue;
            }
            if (unreached_) {
                // Nothing comes here but forward branches: EIP as the first has it.
                eip_at_ = f.eip_at;
                unreached_ = false;
            }
            const uint32_t skipped = k - f.done;
            if (!skipped && f.eip_at == eip_at_)
                gen_patch_branch(w, f.branch, f.cond, w.Pos());
            else
                joins_.push_back({f.branch, f.cond, f.eip_at, eip_at_, skipped, w.Pos()});
            forward_.erase(forward_.begin() + static_cast<std::ptrdiff_t>(i));
            any = true;
        }
        if (any) Forget();
        return any;
    }
    // Whether a forward branch joins at page offset at (the lookaheads stop trusting what the
    // translator knows there).
    bool JoinsAt(uint32_t at) const {
        for (const Forward &f : forward_)
            if (f.joins && f.target == at) return true;
        return false;
    }
    // The code after the body for the forward branches (the frame, once the body is done and
    // the count known): those that join go there through EIP and cycle corrections where they
    // need them; the first that does not leaves through the side exit, EIP to its target and
    // the cycles of the instructions not done given back; any other returns to the dispatcher.
    void EmitForwardBranches(uint32_t instructions) {
        for (const Join &j : joins_) {
            gen_patch_branch(w, j.branch, j.cond, w.Pos());
            eip_at_ = j.from_eip;
            AdvanceEip(j.to_eip);
            RefundCycles(j.skipped);
            gen_jmp(w, j.join);
        }
        for (const Forward &f : forward_) {
            gen_patch_branch(w, f.branch, f.cond, w.Pos());
            eip_at_ = f.eip_at;
            BranchEip(f.target, f.op32);
            RefundCycles(instructions - f.done);
            if (!side_exit_used_) {
                side_exit_used_ = true;
                ExitJump(2);
            } else {
                gen_return(w, BLOCKRET_NORMAL);
            }
        }
    }
    // A near call the block goes on through (ContinueAt to its target): the return address
    // (the page offset after the call) for the RET that comes back to it. False when calls
    // nest too deep to note, and the block should end at the call instead.
    static constexpr uint32_t kMaxFollowedCalls = 8;
    bool CanNoteCall() const { return call_count_ < kMaxFollowedCalls; }
    void NoteCallFollowed(uint32_t return_at, bool op32) {
        calls_[call_count_++] = {return_at, op32};
    }
    // At a near RET (its return address popped into r1) of the innermost call the block went
    // through: when the block can go on, compares the address with the call's return address
    // and goes on translating there; a return elsewhere leaves from after the body, EIP at the
    // address, to the dispatcher. False when the block ends at the RET instead.
    bool ContinueAtReturn(bool op32) {
        if (!call_count_) return false;
        const FollowedCall c = calls_[--call_count_];
        if (c.op32 != op32 || !NextInBlock() || c.return_at >= MEM_PAGESIZE) return false;
        gen_load(w, 4, HOST_R0, REGS_BASE, kEipOffset);
        gen_add_imm(w, HOST_R0, HOST_R0, c.return_at - eip_at_);
        w.Word(arm::CmpReg(HOST_R0, HOST_R1));
        elsewhere_.push_back({gen_branch_placeholder(w), index + 1});
        // The bytes from the return address on are translated now, or may be: writes to them
        // clear the block.
        dec.CoverFrom(c.return_at);
        NoteReach();
        dec.pos = c.return_at;
        return true;
    }
    // The furthest the block's bytes reach (the decoder may go back to a return address).
    uint32_t Reach() const { return dec.pos > reach_ ? dec.pos : reach_; }
    void NoteReach() { reach_ = Reach(); }

    // Bytes the code after the body takes at most: deferred calls, the side exit, fault exits,
    // returns elsewhere.
    uint32_t TailBytes() const {
        return static_cast<uint32_t>(cold.size() * 28 + forward_.size() * 48 + joins_.size() * 40 +
                                     faults.size() * 40 + elsewhere_.size() * 32);
    }
    // The exits of returns elsewhere (the frame, once the body is done and the count known):
    // EIP to the popped address, the cycles of the instructions not done given back.
    void EmitReturnsElsewhere(uint32_t instructions) {
        for (const Elsewhere &e : elsewhere_) {
            gen_patch_branch(w, e.branch, arm::kNE, w.Pos());
            gen_store(w, 4, HOST_R1, REGS_BASE, kEipOffset);
            RefundCycles(instructions - e.done);
            gen_return(w, BLOCKRET_NORMAL);
        }
    }
    // Bytes of the block so far, its tail included.
    uint32_t Size() const { return static_cast<uint32_t>(w.Pos() - code_begin_) + TailBytes(); }

    // Makes the guest EIP point at the current instruction, for services that read it or raise
    // exceptions themselves. Emits nothing the second time in one instruction.
    void SyncEip() {
        if (eip_synced_) return;
        AdvanceEip(dec.start);
        eip_synced_ = true;
    }
    // Whether the frame goes on with the next instruction in this block, whatever this one
    // emits (at most kDynInstructionCodeBytes): a flag record the next one overwrites is then
    // dead, since nothing can look at the flags in between.
    static constexpr uint32_t kDynInstructionCodeBytes = 1024;
    bool NextInBlock() const { return InBlockAhead(1); }
    // The same for the k-th instruction after this one, the ones between translated as well.
    bool InBlockAhead(uint32_t k) const {
        return !ended && index + k < kDynMaxBlockInstructions &&
               Size() + k * kDynInstructionCodeBytes <= kDynBlockBytesSoftLimit;
    }
    // Loads into host the cycles of this block's instructions up to and including the current
    // one that CPU_Cycles does not show (zero or less: the prologue charges the whole block),
    // for helpers that charge cycles of their own. Filled in when the block is closed.
    void ImmCyclesOwed(uint32_t host) {
        owed_sites_.push_back({w.Pos(), host, index + 1});
        w.Word(0);
        w.Word(0);
    }
    // Called by the frame once the block's instruction count is known.
    void CloseCycles(uint32_t instructions) {
        for (const OwedSite &o : owed_sites_) {
            const uint32_t v = o.done - instructions;
            w.Patch(o.at, arm::Movw(o.host, v & 0xFFFF));
            w.Patch(o.at + 4, arm::Movt(o.host, v >> 16));
        }
        for (uint32_t k : exit_counts_)
            if (k != instructions) E_Exit("DYNREC: an exit before the block's last instruction");
    }
    // The EIP of the next instruction into host (after SyncEip unless sync is false: a near
    // call's return address; 16-bit code wraps at 64 KiB).
    void LoadNextEip(uint32_t host, bool sync = true) {
        if (sync) SyncEip();
        gen_load(w, 4, host, REGS_BASE, kEipOffset);
        gen_add_imm(w, host, host, dec.pos - eip_at_);
        if (!dec.big) gen_zero_extend_word(w, host, host);
    }
    // Ends the block after the current instruction, EIP past it; code is BLOCKRET_NORMAL or
    // BLOCKRET_TRAPCHECK (the dispatcher then looks at TF and the interrupt window).
    void EndBlock(uint32_t code) {
        AdvanceEip(dec.pos);
        EndBlockEipSet(code);
    }
    // Ends the block after the current instruction, which set EIP (and CS) through a service.
    void EndBlockEipSet(uint32_t code) {
        ChargeCycles(index + 1);
        gen_return(w, code);
        ended = true;
    }
    // Ends the block after the current instruction through exit n (0 or 1), which the dispatcher
    // links to the block at the new EIP; EIP past the instruction.
    void EndBlockLinked(uint32_t n) {
        AdvanceEip(dec.pos);
        EndBlockLinkedEipSet(n);
    }
    // The same after the instruction stored its own target into EIP.
    void EndBlockLinkedEipSet(uint32_t n) {
        ChargeCycles(index + 1);
        ExitJump(n);
        ended = true;
    }
    // The jump through exit n of the block, with EIP and cycles already done.
    void ExitJump(uint32_t n);
    // The same for a target known only at run time: the link is taken when EIP and the CS base
    // are those it was made at, else the exit goes to the dispatcher as an unlinked one does.
    void ExitPredicted(uint32_t n);
    // Room for the words exit n's jumps read, registered with the block.
    uint8_t *ExitWords(uint32_t n);
    // Ends the block after an instruction that stored its run-time target into EIP (near
    // returns, indirect near jumps and calls), through exit n predicted so.
    void EndBlockPredictedEipSet(uint32_t n) {
        ChargeCycles(index + 1);
        ExitPredicted(n);
        ended = true;
    }

    // After a near jump or call to target (a page offset) that nothing but EIP distinguishes
    // from falling through: goes on translating there, with the bytes jumped over left out of
    // the block (writes into them do not clear it), when target lies a little ahead in this page
    // and the jump's operand size is the code's (EIP then moves by page distances; the
    // dispatcher's wrap check covers the block's whole span). False to end the block instead.
    static constexpr uint32_t kMaxJumpedOver = 128;
    bool ContinueAt(uint32_t target, bool op32) {
        if (!NextInBlock() || !Followable(dec.pos, target, op32)) return false;
        dec.NoteRuntimeImm(dec.pos, target - dec.pos);
        NoteReach();
        dec.pos = target;
        return true;
    }
    // Whether ContinueAt goes on at target from a jump ending at `from`, the block going on.
    bool Followable(uint32_t from, uint32_t target, bool op32) const {
        return op32 == dec.big && target > from && target - from <= kMaxJumpedOver && target < MEM_PAGESIZE;
    }

    // The prologue's cycle check starts here (DynTranslate marks it).
    void MarkCycleCheck() { cycle_check_ = w.Pos(); }
    // Whether a branch of the current instruction to target (a page offset) can go straight back
    // to the cycle check, as a link of the block to itself would: to the block's first byte
    // with EIP standing there on this path, and no helper called yet that might write into the
    // block's bytes unchecked (a block cleared while it runs must leave at its next exit).
    bool LoopsToStart(uint32_t target) const {
        return target == block_start_ && eip_at_ == block_start_ && !helper_called_ && cycle_check_;
    }
    const uint8_t *CycleCheck() const { return cycle_check_; }

    // Where the guest EIP stands on the path being emitted (a page offset) and the way to move it.
    uint32_t EipAt() const { return eip_at_; }
    void SetEipAt(uint32_t at) { eip_at_ = at; }
    void AdvanceEip(uint32_t to) {
        AddToEip(to - eip_at_);
        eip_at_ = to;
    }
    // An exit after k instructions of the block. The prologue charged all of them, so this is
    // the exit after the last one (checked when the block is closed) and charges nothing.
    void ChargeCycles(uint32_t k) { exit_counts_.push_back(k); }
    // Gives back the cycles of k instructions the prologue charged (exits in front of one).
    void RefundCycles(uint32_t k) {
        if (!k) return;
        gen_load(w, 4, TEMP2, REGS_BASE, kCyclesOffset);
        gen_add_imm(w, TEMP2, TEMP2, k);
        gen_store(w, 4, TEMP2, REGS_BASE, kCyclesOffset);
    }
    static constexpr uint32_t kEipOffset =
        static_cast<uint32_t>(offsetof(CPU_HotState, regs) + offsetof(CPU_RegisterFile, ip));
    static constexpr uint32_t kCyclesOffset = static_cast<uint32_t>(offsetof(CPU_HotState, cycles));

    // Loads size bytes of the code page at offset at into host when the block runs, and keeps
    // later guest writes to them from clearing the block (through CALL_TEMP).
    void LoadRuntimeBytes(uint32_t host, uint32_t at, uint32_t size) {
        dec.NoteRuntimeImm(at, size);
        Imm(CALL_TEMP, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dec.page + at)));
        gen_load(w, size, host, CALL_TEMP, 0);
    }
    // The offset part of the address into dst (16-bit addressing wraps at 64 KiB). EA_BASE
    // keeps the sum of the base and index registers: set where an instruction starts with its
    // address (so that it is set whatever path ran before), and used again while neither
    // register can have changed (no store into them, no helper call). While a window is open
    // it holds the window's host address instead, and the sum is formed again.
    void EffectiveOffset(const DynModRM &m, uint32_t dst) { EffectiveOffset(m, dst, true); }
    // The same, leaving the 16-bit wrap to the caller when wrap is false; true when it did so.
    bool EffectiveOffset(const DynModRM &m, uint32_t dst, bool wrap) {
        const uint32_t size = dec.addrsize32 ? 4 : 2;
        const bool lone = m.index < 0 && !m.disp_runtime && (m.base >= 0 ? m.disp == 0 : m.disp <= 0xFFFF);
        if (m.base >= 0) {
            const uint32_t key = EaKey(m);
            const uint32_t regs = EaRegs(m);
            const bool cached = ea_key_ == key && !(w.changed_regs & regs);
            uint32_t sum = EA_BASE;
            if (cached && window_.open) {
                // Formed anew, leaving the window in place.
                sum = dst;
                EmitSum(m, sum);
            } else if (!cached) {
                if (w.Pos() != instruction_code_ || lone) {
                    sum = dst;
                    ea_key_ = 0;
                    window_.open = false;
                } else {
                    ea_key_ = key;
                    window_.open = false;
                    w.changed_regs = 0;
                }
                EmitSum(m, sum);
            }
            if (m.disp_runtime) {
                LoadRuntimeBytes(TEMP1, m.disp_at, 4);
                gen_add_reg(w, dst, sum, TEMP1);
            } else {
                gen_add_imm(w, dst, sum, m.disp);
            }
        } else {
            if (m.disp_runtime)
                LoadRuntimeBytes(dst, m.disp_at, 4);
            else
                Imm(dst, m.disp);
            if (m.index >= 0) {
                gen_load(w, size, TEMP1, REGS_BASE, RegOffset(size, static_cast<uint32_t>(m.index)));
                gen_add_reg(w, dst, dst, TEMP1, m.scale);
            }
        }
        // A lone 16-bit register or a 16-bit constant needs no wrap.
        if (dec.addrsize32 || lone) return false;
        if (wrap) gen_zero_extend_word(w, dst, dst);
        return !wrap;
    }
    // Linear address of the operand into dst.
    void EffectiveAddress(const DynModRM &m, uint32_t dst = EA_REG) {
        window_access = false;
        const bool unwrapped = EffectiveOffset(m, dst, false);
        gen_load(w, 4, TEMP1, REGS_BASE, SegBaseOffset(m.seg));
        // The segment base plus the offset wrapped at 64 KiB, in one.
        w.Word(unwrapped ? arm::Uxtah(dst, TEMP1, dst) : arm::AddReg(dst, dst, TEMP1));
    }
    // What EA_BASE is kept for: the base and index registers of m and the address size.
    static uint32_t EaKey(const DynModRM &m, bool a32) {
        return 1 + static_cast<uint32_t>(m.base) + (static_cast<uint32_t>(m.index + 1) << 4) + (m.scale << 8) +
               ((a32 ? 4u : 2u) << 12);
    }
    uint32_t EaKey(const DynModRM &m) const { return EaKey(m, dec.addrsize32); }
    static uint32_t EaRegs(const DynModRM &m) {
        return (1u << m.base) | (m.index >= 0 ? 1u << m.index : 0);
    }
    // Whether OperandAddress would place the operand in the window open now, with nothing
    // written since.
    bool WindowCovers(const DynModRM &m, uint32_t size, bool write, bool a32) const {
        if (!window_.open || a32 || m.base < 0 || m.disp_runtime || window_.seg != m.seg) return false;
        if (ea_key_ != EaKey(m, a32) || (w.changed_regs & EaRegs(m))) return false;
        const int32_t disp = static_cast<int16_t>(m.disp);
        return (!write || window_.writes) && disp >= window_.lo && disp + static_cast<int32_t>(size) - 1 <= window_.hi;
    }
    // The address of a memory operand of size bytes that the caller reads or writes through
    // dyninline::ReadMem, WriteMem or the inline ALU forms (write: it may be written): in the
    // open window (window_access set, nothing emitted), in a window opened here over the
    // operands of the instructions ahead, or else as EffectiveAddress forms it.
    void OperandAddress(const DynModRM &m, uint32_t size, bool write);
    // EA_REG as EffectiveAddress leaves it, for an operand OperandAddress placed in the window
    // (a path that needs the linear address after all).
    void WindowLinearAddress(const DynModRM &m) {
        EmitSum(m, EA_REG);
        gen_add_imm(w, EA_REG, EA_REG, m.disp);
        gen_load(w, 4, TEMP1, REGS_BASE, SegBaseOffset(m.seg));
        w.Word(arm::Uxtah(EA_REG, TEMP1, EA_REG));
    }
    // The r/m operand's value into r1 (register, or memory at EA_REG).
    void ReadRM(uint32_t size, const DynModRM &m);
    // Writes value_reg to the r/m operand (register, or memory at EA_REG).
    void WriteRM(uint32_t size, const DynModRM &m, uint32_t value_reg);

private:
    // EIP goes through TEMP1 so that a distance with no immediate form can use TEMP2.
    void AddToEip(uint32_t delta) {
        if (!delta) return;
        gen_load(w, 4, TEMP1, REGS_BASE, kEipOffset);
        gen_add_imm(w, TEMP1, TEMP1, delta);
        gen_store(w, 4, TEMP1, REGS_BASE, kEipOffset);
    }

    struct OwedSite {
        uint8_t *at;
        uint32_t host, done;
    };
    // The base and index sum into dst (through TEMP1).
    void EmitSum(const DynModRM &m, uint32_t dst) {
        const uint32_t size = dec.addrsize32 ? 4 : 2;
        gen_load(w, size, dst, REGS_BASE, RegOffset(size, static_cast<uint32_t>(m.base)));
        if (m.index >= 0) {
            gen_load(w, size, TEMP1, REGS_BASE, RegOffset(size, static_cast<uint32_t>(m.index)));
            gen_add_reg(w, dst, dst, TEMP1, m.scale);
        }
    }
    bool OpenWindow(const DynModRM &m);
    void WindowMiss(uint32_t cond);
    void EmitWindowPage(uint32_t span, bool writes);
    bool OpenStackWindow();
    static constexpr uint32_t kStackWindowMinAccesses = 2;

    std::vector<OwedSite> owed_sites_;
    std::vector<uint32_t> exit_counts_;
    uint32_t ea_key_ = 0;  // what EA_BASE holds (0: nothing)
    DataWindow window_;
    // The stack window: TEMP2 holds the host address of the stack at ESP + lo as ESP stood where
    // it opened; ESP stands at `at` from there now.
    struct {
        bool open = false;
        int32_t lo = 0, hi = 0, at = 0;
    } stack_;
    bool stack_op_done_ = false;  // the current instruction pushed or popped already
    struct {
        bool valid = false;
        uint32_t reg = 0, size = 0, value = 0;
    } known_;
    void AddForward(uint32_t cond, uint32_t target, bool op32) {
        const bool joins = op32 == dec.big && target < MEM_PAGESIZE;
        forward_.push_back({gen_branch_placeholder(w), cond, target, eip_at_, op32, index + 1, joins});
    }
    // What the translator knows of registers, windows and constants: nothing from here on.
    void Forget() {
        ea_key_ = 0;
        window_.open = false;
        stack_.open = false;
        known_.valid = false;
        w.changed_regs = w.changed_since_constant = w.changed_since_stack = ~0u;
    }
    struct Forward {
        uint8_t *branch;
        uint32_t cond;
        uint32_t target, eip_at;  // page offsets: where the branch goes, where EIP stands
        bool op32;
        uint32_t done;  // instructions done when it is taken
        bool joins;     // target is an offset the block may reach (the jump moves EIP as such)
    };
    std::vector<Forward> forward_;
    struct Join {
        uint8_t *branch;
        uint32_t cond;
        uint32_t from_eip, to_eip, skipped;
        const uint8_t *join;
    };
    std::vector<Join> joins_;
    bool unreached_ = false;  // after a jump waiting as a forward branch, until the join
    bool side_exit_used_ = false;
    struct FollowedCall {
        uint32_t return_at;
        bool op32;
    };
    FollowedCall calls_[kMaxFollowedCalls];
    uint32_t call_count_ = 0;
    struct Elsewhere {
        uint8_t *branch;
        uint32_t done;  // instructions done when it is taken
    };
    std::vector<Elsewhere> elsewhere_;
    uint32_t reach_ = 0;
    const uint8_t *instruction_code_ = nullptr;
    const uint8_t *code_begin_;
    const uint8_t *cycle_check_ = nullptr;
    bool helper_called_ = false;
    uint32_t block_start_;
    uint32_t eip_at_;
    bool eip_synced_ = false;
};

// The instruction families. Each is entered with the opcode fetched (prefixes in dec) and
// returns true when it translated the instruction, false when the instruction goes to the
// interpreter; in that case it has emitted nothing (the frame checks).
bool TranslateInteger(Translator &t, uint8_t op);   // ALU, moves, unary, shifts, multiply, divide
bool TranslateStack(Translator &t, uint8_t op);     // stack, string and flag instructions
bool TranslateControl(Translator &t, uint8_t op);   // jumps, loops, calls, returns, interrupts
bool TranslateSystem(Translator &t, uint8_t op);    // segments, system and port instructions
bool TranslateFpu(Translator &t, uint8_t op);       // x87
