// Memory control blocks: the conventional chain, the upper-memory chain and the allocation
// strategies.

#include <cstring>

#include "dos/dos.h"
#include "machine/karvel.h"
#include "machine/logging.h"
#include "machine/support.h"

namespace {

// Manages guest memory as chains of control blocks, one-paragraph headers followed by the
// paragraphs they describe, where owner 0 means free. DOS_SetupMemory lays the conventional chain;
// DOS_BuildUMBChain adds an upper chain at 0x9FFF, which DOS_LinkUMBsToMemChain joins to it or
// parts from it by changing one block type. Allocation and resizing merge free neighbours first,
// then rewrite headers in place. DOS_FreeMemory just clears the owner and leaves merging to a
// later call. Programs see the segment after the header, hence the plus and minus one throughout.
constexpr uint16_t kUmbStart = 0x9FFF;
constexpr uint16_t kUmbFreeStart = 0xD000;
constexpr uint16_t kOwnerDos = 0x0008;
constexpr uint16_t kOwnerLoadfix = 0x0040;
// The low six bits choose the fit: 0 takes the first block, 1 the smallest that fits, 2 the last
// one.
constexpr uint16_t kFitMask = 0x3F;
// With this bit alone the search stays in the upper chain; kUmbFirst goes on to conventional
// memory afterwards.
constexpr uint16_t kUmbOnly = 0x40;
constexpr uint16_t kUmbFirst = 0x80;
// More steps than a chain of one-paragraph blocks over the whole first megabyte can take: a
// walk that gets this far loops.
constexpr uint32_t kMaxWalk = 0x10000;

uint16_t memAllocStrategy = 0x00;

// Merges free neighbours; false when the chain is damaged (nothing more is touched then).
bool CompressChain() {
    uint16_t mcb_segment = dos.first_mcb;
    for (uint32_t steps = 0; steps < kMaxWalk; steps++) {
        DOS_MCB mcb(mcb_segment);
        if (!mcb.Valid()) return false;
        if (mcb.GetType() == DOS_MCB::kLast) return true;
        DOS_MCB next(mcb.Next());
        if (!next.Valid()) return false;
        // After a merge the walk stays on the same header, so a run of three or more free blocks
        // folds into one. The swallowed header becomes data: sizes 4 and 10 give 15.
        if (mcb.GetPSPSeg() == 0 && next.GetPSPSeg() == 0) {
            mcb.SetSize(static_cast<uint16_t>(mcb.GetSize() + next.GetSize() + 1));
            mcb.SetType(next.GetType());
        } else {
            mcb_segment = mcb.Next();
        }
    }
    return false;
}

}  // namespace

void DOS_CompressMemory() {
    if (!CompressChain()) DOS_SetError(DOSERR_MCB_DESTROYED);
}

// Clears the owner of the program's blocks in both chains, then merges. The upper chain needs its
// own walk because the conventional one stops at kLast, which comes before 0x9FFF while the chains
// are parted.
void DOS_FreeProcessMemory(uint16_t pspseg) {
    uint16_t mcb_segment = dos.first_mcb;
    for (uint32_t steps = 0; steps < kMaxWalk; steps++) {
        DOS_MCB mcb(mcb_segment);
        // A damaged chain ends the walk: the program's blocks past the damage stay owned.
        if (!mcb.Valid()) {
            DOS_SetError(DOSERR_MCB_DESTROYED);
            return;
        }
        if (mcb.GetPSPSeg() == pspseg) mcb.SetPSPSeg(0);
        if (mcb.GetType() == DOS_MCB::kLast) break;
        mcb_segment = mcb.Next();
    }
    uint16_t umb_start = dos_infoblock.GetStartOfUMBChain();
    if (umb_start == kUmbStart) {
        DOS_MCB umb_mcb(umb_start);
        for (uint32_t steps = 0; steps < kMaxWalk; steps++) {
            if (umb_mcb.GetPSPSeg() == pspseg) umb_mcb.SetPSPSeg(0);
            if (umb_mcb.GetType() != DOS_MCB::kMore) break;
            umb_mcb = DOS_MCB(umb_mcb.Next());
        }
    }
    DOS_CompressMemory();
}

uint16_t DOS_GetMemAllocStrategy() { return memAllocStrategy; }

bool DOS_SetMemAllocStrategy(uint16_t strat) {
    // The upper-memory bits are masked out of this test: 0x81 (best fit, upper memory first)
    // passes, while 0x03 is refused and leaves the old strategy in force.
    if ((strat & kFitMask) > 2) return false;
    memAllocStrategy = strat;
    return true;
}

// Finds *blocks paragraphs for the current program in a single walk. First fit and exact matches
// finish inside the loop; best and last fit just note a candidate, which is split after it.
bool DOS_AllocateMemory(uint16_t* segment, uint16_t* blocks) {
    if (!CompressChain()) {
        DOS_SetError(DOSERR_MCB_DESTROYED);
        return false;
    }
    uint16_t bigsize = 0;
    uint16_t mem_strat = memAllocStrategy;
    uint16_t mcb_segment = dos.first_mcb;
    uint16_t umb_start = dos_infoblock.GetStartOfUMBChain();
    // Either upper-memory bit moves the start of the walk to 0x9FFF, provided an upper chain was
    // built; otherwise the bits have no effect here.
    bool in_umb = umb_start == kUmbStart && (mem_strat & (kUmbOnly | kUmbFirst));
    if (in_umb) mcb_segment = umb_start;

    DOS_MCB psp_mcb(static_cast<uint16_t>(DOS_CurrentPSP() - 1));
    char psp_name[9];
    psp_mcb.GetFileName(psp_name);
    uint16_t found_seg = 0, found_seg_size = 0;
    const uint16_t fit = mem_strat & kFitMask;
    for (uint32_t steps = 0; steps < kMaxWalk; steps++) {
        DOS_MCB mcb(mcb_segment);
        if (!mcb.Valid()) {
            DOS_SetError(DOSERR_MCB_DESTROYED);
            return false;
        }
        if (mcb.GetPSPSeg() == 0) {
            uint16_t block_size = mcb.GetSize();
            if (block_size < *blocks) {
                if (bigsize < block_size) bigsize = block_size;
            } else if (block_size == *blocks && fit < 2) {
                // An exact match needs no split and no later block could fit better, so it is
                // taken at once. Last fit must keep looking, as it wants the last block of the
                // walk.
                mcb.SetPSPSeg(DOS_CurrentPSP());
                *segment = static_cast<uint16_t>(mcb_segment + 1);
                return true;
            } else {
                switch (fit) {
                case 0: {
                    // The front is allocated and the rest gets a new header. A block at 0x1000 of
                    // size 0x100 asked for 0x20 leaves a free header at 0x1021 with size 0xDF. The
                    // rest must copy the old type before it is set to kMore, or the end of the
                    // chain is lost.
                    DOS_MCB mcb_next(static_cast<uint16_t>(mcb_segment + *blocks + 1));
                    mcb_next.SetPSPSeg(0);
                    mcb_next.SetType(mcb.GetType());
                    mcb_next.SetSize(static_cast<uint16_t>(block_size - *blocks - 1));
                    mcb.SetSize(*blocks);
                    mcb.SetType(DOS_MCB::kMore);
                    mcb.SetPSPSeg(DOS_CurrentPSP());
                    mcb.SetFileName(psp_name);
                    *segment = static_cast<uint16_t>(mcb_segment + 1);
                    return true;
                }
                case 1:
                    // A size of 0 means no candidate yet. Equal sizes keep the block met first.
                    if (found_seg_size == 0 || block_size < found_seg_size) {
                        found_seg = mcb_segment;
                        found_seg_size = block_size;
                    }
                    break;
                default:
                    found_seg = mcb_segment;
                    found_seg_size = block_size;
                    break;
                }
            }
        }
        if (mcb.GetType() == DOS_MCB::kLast) {
            // When the upper chain is exhausted, the walk restarts once from the conventional
            // chain; clearing in_umb prevents a second restart.
            if ((mem_strat & kUmbFirst) && in_umb) {
                mem_strat &= static_cast<uint16_t>(~(kUmbOnly | kUmbFirst));
                in_umb = false;
                mcb_segment = dos.first_mcb;
                continue;
            }
            break;
        }
        mcb_segment = mcb.Next();
    }
    // Without a candidate, the largest block that was too small is reported back, so asking for
    // 0xFFFF paragraphs serves as a query for the biggest free block.
    if (found_seg_size == 0) {
        *blocks = bigsize;
        DOS_SetError(DOSERR_INSUFFICIENT_MEMORY);
        return false;
    }
    DOS_MCB mcb(found_seg);
    if (fit == 1) {
        // Exact matches were taken in the walk, so the candidate is at least one paragraph larger
        // and the new header has room; a difference of one leaves a free block of size 0.
        DOS_MCB mcb_next(static_cast<uint16_t>(found_seg + *blocks + 1));
        mcb_next.SetPSPSeg(0);
        mcb_next.SetType(mcb.GetType());
        mcb_next.SetSize(static_cast<uint16_t>(found_seg_size - *blocks - 1));
        mcb.SetSize(*blocks);
        mcb.SetType(DOS_MCB::kMore);
        mcb.SetPSPSeg(DOS_CurrentPSP());
        mcb.SetFileName(psp_name);
        *segment = static_cast<uint16_t>(found_seg + 1);
    } else if (found_seg_size == *blocks) {
        mcb.SetPSPSeg(DOS_CurrentPSP());
        mcb.SetFileName(psp_name);
        *segment = static_cast<uint16_t>(found_seg + 1);
    } else {
        // Last fit carves from the top. For a block at 0x1000 of size 0x100 and a request of 0x20,
        // the new header is at 0x10E0 and the free part keeps 0xDF. The top block takes over the
        // old type, as it may now end the chain.
        uint16_t top = static_cast<uint16_t>(found_seg + found_seg_size - *blocks);
        DOS_MCB mcb_top(top);
        mcb_top.SetSize(*blocks);
        mcb_top.SetType(mcb.GetType());
        mcb_top.SetPSPSeg(DOS_CurrentPSP());
        mcb_top.SetFileName(psp_name);
        mcb.SetSize(static_cast<uint16_t>(found_seg_size - *blocks - 1));
        mcb.SetPSPSeg(0);
        mcb.SetType(DOS_MCB::kMore);
        *segment = static_cast<uint16_t>(top + 1);
    }
    return true;
}

// Resizes in place, growing just into a free block that follows directly; merging first makes that
// neighbour as large as possible. When the room is too small, the block still grows to the
// maximum, *blocks reports it, and the call fails.
bool DOS_ResizeMemory(uint16_t segment, uint16_t* blocks) {
    DOS_MCB mcb(static_cast<uint16_t>(segment - 1));
    if (!mcb.Valid() || !CompressChain()) {
        DOS_SetError(DOSERR_MCB_DESTROYED);
        return false;
    }
    uint16_t total = mcb.GetSize();
    DOS_MCB mcb_next(static_cast<uint16_t>(segment + total));
    if (*blocks == total) {
        mcb.SetPSPSeg(DOS_CurrentPSP());
        return true;
    }
    if (*blocks < total) {
        // The cut-off tail needs a header of its own: shrinking 0x100 to 0x20 frees 0xDF
        // paragraphs. The merge below joins the tail to a free block after it.
        mcb_next = DOS_MCB(static_cast<uint16_t>(segment + *blocks));
        mcb_next.SetSize(static_cast<uint16_t>(total - *blocks - 1));
        mcb_next.SetType(mcb.GetType());
        mcb_next.SetPSPSeg(0);
        mcb.SetSize(*blocks);
        mcb.SetType(DOS_MCB::kMore);
        mcb.SetPSPSeg(DOS_CurrentPSP());
        DOS_CompressMemory();
        return true;
    }
    bool next_free = mcb.GetType() != DOS_MCB::kLast && mcb_next.Valid() && mcb_next.GetPSPSeg() == 0;
    // The neighbour's header is gained too: 0x20 plus a free 0x30 makes 0x51.
    if (next_free) total = static_cast<uint16_t>(total + mcb_next.GetSize() + 1);
    if (*blocks < total) {
        // The neighbour's type passes through this block to the new remainder, so a chain that
        // ended with the neighbour now ends with the remainder.
        if (mcb.GetType() != DOS_MCB::kLast) mcb.SetType(mcb_next.GetType());
        mcb.SetSize(*blocks);
        DOS_MCB rest(static_cast<uint16_t>(segment + *blocks));
        rest.SetSize(static_cast<uint16_t>(total - *blocks - 1));
        rest.SetType(mcb.GetType());
        rest.SetPSPSeg(0);
        mcb.SetType(DOS_MCB::kMore);
        mcb.SetPSPSeg(DOS_CurrentPSP());
        return true;
    }
    if (next_free && mcb.GetType() != DOS_MCB::kLast) mcb.SetType(mcb_next.GetType());
    mcb.SetSize(total);
    mcb.SetPSPSeg(DOS_CurrentPSP());
    if (*blocks == total) return true;
    *blocks = total;
    DOS_SetError(DOSERR_INSUFFICIENT_MEMORY);
    return false;
}

bool DOS_FreeMemory(uint16_t segment) {
    // The lowest usable segment is DOS_FIRST_MCB + 1, whose header is the first of the chain.
    if (segment <= DOS_FIRST_MCB) {
        DOS_SetError(DOSERR_MB_ADDRESS_INVALID);
        return false;
    }
    DOS_MCB mcb(static_cast<uint16_t>(segment - 1));
    if (!mcb.Valid()) {
        DOS_SetError(DOSERR_MB_ADDRESS_INVALID);
        return false;
    }
    mcb.SetPSPSeg(0);
    return true;
}

void DOS_BuildUMBChain(bool umb_active, bool ems_active) {
    if (umb_active && machine != MACHINE_TANDY && machine != MACHINE_PCJR) {
        dos_infoblock.SetStartOfUMBChain(kUmbStart);
        dos_infoblock.SetUMBChainState(0);
        DOS_MCB umb_mcb(kUmbFreeStart);
        umb_mcb.SetPSPSeg(0);
        // The free upper block ends at 0xDFFF with ems_active and at 0xEFFF without.
        umb_mcb.SetSize(ems_active ? 0x0FFF : 0x1FFF);
        umb_mcb.SetType(DOS_MCB::kLast);
        uint16_t mcb_segment = dos.first_mcb;
        for (uint32_t steps = 0; steps < kMaxWalk; steps++) {
            DOS_MCB mcb(mcb_segment);
            if (mcb.GetType() != DOS_MCB::kMore) break;
            mcb_segment = mcb.Next();
        }
        DOS_MCB mcb(mcb_segment);
        // The covering header goes right after the last conventional block, so DOS_SetupMemory
        // must have run. There that is 0x9FFF, and a size of 0x3000 makes the next header fall on
        // 0xD000.
        uint16_t cover_mcb = mcb.Next();
        DOS_MCB sc(cover_mcb);
        sc.SetPSPSeg(kOwnerDos);
        sc.SetSize(static_cast<uint16_t>(kUmbFreeStart - cover_mcb - 1));
        sc.SetType(DOS_MCB::kMore);
        sc.SetFileName("SC      ");
    } else {
        dos_infoblock.SetStartOfUMBChain(0xFFFF);
        dos_infoblock.SetUMBChainState(0);
    }
}

bool DOS_LinkUMBsToMemChain(uint16_t linkstate) {
    uint16_t umb_start = dos_infoblock.GetStartOfUMBChain();
    if (umb_start != kUmbStart) return false;
    if ((linkstate & 1) == (dos_infoblock.GetUMBChainState() & 1)) return true;
    uint16_t mcb_segment = dos.first_mcb;
    uint16_t prev_mcb_segment = dos.first_mcb;
    // While linked, the walk stops at the upper chain with prev on the last conventional block;
    // while parted, it stops on that block itself, marked kLast.
    for (uint32_t steps = 0; steps < kMaxWalk && mcb_segment != umb_start; steps++) {
        DOS_MCB mcb(mcb_segment);
        if (mcb.GetType() == DOS_MCB::kLast) break;
        prev_mcb_segment = mcb_segment;
        mcb_segment = mcb.Next();
    }
    DOS_MCB prev_mcb(prev_mcb_segment);
    switch (linkstate) {
    case 0x0000:
        if (mcb_segment == umb_start && prev_mcb.GetType() == DOS_MCB::kMore) prev_mcb.SetType(DOS_MCB::kLast);
        dos_infoblock.SetUMBChainState(0);
        return true;
    case 0x0001: {
        DOS_MCB mcb(mcb_segment);
        if (mcb.GetType() == DOS_MCB::kLast) {
            mcb.SetType(DOS_MCB::kMore);
            dos_infoblock.SetUMBChainState(1);
        }
        return true;
    }
    default:
        LOG(Dos, Debug, "Invalid link state %x when reconfiguring MCB chain", linkstate);
        return false;
    }
}

void DOS_SetupMemory() {
    // An IRET where the unused processor vectors point.
    real_writeb(0x0070, 0x00F4, 0xCF);
    RealPt ihseg = RealMake(0x0070, 0x00F4);
    for (uint8_t vec : {0x01, 0x02, 0x03, 0x04, 0x0F}) RealSetVec(vec, ihseg);

    DOS_MCB mcb(DOS_FIRST_MCB);
    mcb.SetPSPSeg(kOwnerDos);
    mcb.SetSize(1);
    mcb.SetType(DOS_MCB::kMore);

    DOS_MCB tempmcb(DOS_FIRST_MCB + 2);
    tempmcb.SetPSPSeg(0);
    tempmcb.SetSize(4);
    tempmcb.SetType(DOS_MCB::kMore);

    DOS_MCB tempmcb2(DOS_FIRST_MCB + 7);
    tempmcb2.SetPSPSeg(kOwnerLoadfix);
    tempmcb2.SetSize(16);
    tempmcb2.SetType(DOS_MCB::kMore);

    DOS_MCB mcb_free(DOS_FIRST_MCB + 24);
    mcb_free.SetPSPSeg(0);
    mcb_free.SetType(DOS_MCB::kLast);
    if (machine == MACHINE_TANDY) {
        mcb_free.SetSize(0x9BFF - (DOS_FIRST_MCB + 24));
    } else if (machine == MACHINE_PCJR) {
        mcb_free.SetType(DOS_MCB::kMore);
        // The sizes must meet the fixed headers: 0x17FF - 0x1677 - 1 puts this one at 0x187, so
        // the value holds just for DOS_FIRST_MCB 0x16F. The reserved block then ends right before
        // 0x2000.
        mcb_free.SetSize(0x1677);
        DOS_MCB reserved(0x17FF);
        reserved.SetPSPSeg(kOwnerDos);
        reserved.SetSize(0x800);
        reserved.SetType(DOS_MCB::kMore);
        DOS_MCB rest(0x2000);
        rest.SetPSPSeg(0);
        rest.SetSize(0x7FFF);
        rest.SetType(DOS_MCB::kLast);
    } else {
        // The block ends at 0x9FFE, so that the next header falls on kUmbStart.
        mcb_free.SetSize(0x9FFE - (DOS_FIRST_MCB + 24));
    }
    dos.first_mcb = DOS_FIRST_MCB;
    dos_infoblock.SetFirstMCB(DOS_FIRST_MCB);
    memAllocStrategy = 0;
}
