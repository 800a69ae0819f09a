// The XMS driver: a DOS program through the entry point, and the worst values a program can
// hand the block operations.

#include <gtest/gtest.h>

#include "bios/bios_extras_rig.h"

namespace {

using extrastest::ExtrasMachine;

// Gives each test its own machine, so the handle counts in the second test start from an empty
// table.
class XmsDriver : public ::testing::Test {
protected:
    void SetUp() override { x.SetUp("karvel_xms"); }
    void TearDown() override { x.TearDown(); }
    ExtrasMachine x;
};

TEST_F(XmsDriver, BlocksMovesLocksAndTheHmaFromAProgram) {
    ASSERT_TRUE(x.Run("xms_moves", "XMS.COM"));
    // Rows follow the program's steps, and a failed call's 0 is followed by its error code. The
    // locked address comes as two words: 0017h and 0000h make 170000h, 1472 KB, which is 384 KB
    // above the 1088 KB mark.
    extrastest::CheckResults(x, {{"installed", 0x80},
                                 {"version", 0x0300},
                                 {"INT 15h AH=88h", 0},
                                 {"allocate 64 KB", 1},
                                 {"move in", 1},
                                 {"move out", 1},
                                 {"data back", 0x8888},
                                 {"lock", 1},
                                 {"address high: above 1088 KB and the EMS system handle", 0x0017},
                                 {"address low", 0x0000},
                                 {"A20 on", 1},
                                 {"A20 query", 1},
                                 {"move into the HMA", 1},
                                 {"move out of the HMA", 1},
                                 {"HMA data back", 0x1111},
                                 {"unlock", 1},
                                 {"unlock again fails", 0},
                                 {"... not locked", 0xAA},
                                 {"free", 1},
                                 {"free again fails", 0},
                                 {"... invalid handle", 0xA2},
                                 {"upper memory block", 1},
                                 {"... above the video memory", 1},
                                 {"released", 1},
                                 {"too large a block", 0},
                                 {"... a smaller one exists", 0xB0},
                                 {"A20 off", 0}});
    // The HMA bytes are where linear 100000h lies with the gate open.
    EXPECT_EQ(phys_readw(0x100000), 0x1111);
}

// Bad moves copy nothing; bad handles give the invalid-handle code everywhere.
TEST_F(XmsDriver, WorstMovesAndHandlesGiveErrorCodes) {
    uint16_t h = 0;
    ASSERT_EQ(XMS_AllocateMemory(1, h), 0);  // 1 KB, one page
    uint32_t base = 0;
    // Locking is only a way to learn the block's linear address. The lock is dropped at once, and
    // base stays good as long as nothing moves the block during the loop.
    ASSERT_EQ(XMS_LockMemory(h, base), 0);
    ASSERT_EQ(XMS_UnlockMemory(h), 0);
    // A marker behind the block's 1 KB: no refused move may reach it.
    phys_writed(base + 1024, 0xCAFEF00D);
    // Address of the 16-byte move record in conventional memory, rewritten for each case.
    const PhysPt rec = 0x7000;
    const struct Case {
        const char* what;
        uint32_t length;
        uint16_t src_handle;
        // With handle 0 the offset is a real-mode segment:offset pair, so FFFFFFFFh means
        // FFFF:FFFF, linear 10FFEFh. With a block's handle it is a plain byte offset.
        uint32_t src_offset;
        uint16_t dest_handle;
        uint32_t dest_offset;
        // An offset at or past the block's end is an offset error; a valid offset with too many
        // bytes is a length error. So 1020 + 10 = 1030 > 1024 fails on length, while 1024 fails on
        // offset. Offset and length FFFFFFFFh check that a sum wrapping past 32 bits is still
        // refused.
        uint8_t code;
    } cases[] = {
        {"10 bytes at 1020", 10, 0, 0x00000800, h, 1020, XMS_INVALID_LENGTH},
        {"at 1024", 10, 0, 0x00000800, h, 1024, XMS_INVALID_DEST_OFFSET},
        {"source at 1024", 10, h, 1024, 0, 0x00000800, XMS_INVALID_SOURCE_OFFSET},
        {"offset FFFFFFFFh", 1, 0, 0x00000800, h, 0xFFFFFFFF, XMS_INVALID_DEST_OFFSET},
        {"length FFFFFFFFh", 0xFFFFFFFF, 0, 0x00000800, h, 0, XMS_INVALID_LENGTH},
        {"source handle 50", 1, 50, 0, h, 0, XMS_INVALID_SOURCE_HANDLE},
        {"source handle FFFFh", 1, 0xFFFF, 0, h, 0, XMS_INVALID_SOURCE_HANDLE},
        {"free destination handle", 1, 0, 0x00000800, 7, 0, XMS_INVALID_DEST_HANDLE},
        {"conventional length past FFFF:FFFF", 0xFFFFFFFF, 0, 0x00000800, 0, 0x00000900, XMS_INVALID_LENGTH},
        {"from FFFF:FFFF on past the end", 0x20, 0, 0xFFFFFFFF, h, 0, XMS_INVALID_LENGTH},
        {"a whole block", 1024, 0, 0x00000800, h, 0, 0},
    };
    for (const Case& c : cases) {
        // The record is packed: the offsets lie at bytes 6 and 12, after two-byte handles, so the
        // fields are written one by one.
        phys_writed(rec, c.length);
        phys_writew(rec + 4, c.src_handle);
        phys_writed(rec + 6, c.src_offset);
        phys_writew(rec + 10, c.dest_handle);
        phys_writed(rec + 12, c.dest_offset);
        EXPECT_EQ(XMS_MoveMemory(rec), c.code) << c.what;
        // Checked after the accepted move too: 1024 bytes fill the block and must stop just before
        // the marker.
        EXPECT_EQ(phys_readd(base + 1024), 0xCAFEF00Du) << c.what;
    }
    uint8_t locks = 0, free_handles = 0;
    uint32_t size = 0, address = 0;
    // Handle 0 stands for conventional memory in moves but is no block here. 7 and 49 are inside
    // the table but free, 50 is the first number past it.
    for (uint16_t bad : {uint16_t(0), uint16_t(7), uint16_t(49), uint16_t(50), uint16_t(0xFFFF)}) {
        EXPECT_EQ(XMS_FreeMemory(bad), XMS_INVALID_HANDLE) << bad;
        EXPECT_EQ(XMS_LockMemory(bad, address), XMS_INVALID_HANDLE) << bad;
        EXPECT_EQ(XMS_UnlockMemory(bad), XMS_INVALID_HANDLE) << bad;
        EXPECT_EQ(XMS_GetHandleInformation(bad, locks, free_handles, size), XMS_INVALID_HANDLE) << bad;
        EXPECT_EQ(XMS_ResizeMemory(bad, 4), XMS_INVALID_HANDLE) << bad;
    }
    // More than memory holds; the 50th handle.
    EXPECT_EQ(XMS_ResizeMemory(h, 0xFFFF), XMS_OUT_OF_SPACE);
    uint16_t other = 0;
    EXPECT_EQ(XMS_AllocateMemory(0xFFFF, other), XMS_OUT_OF_SPACE);
    // Handle 0 is never given out and h holds another, so counting from 2 takes all that remain.
    // Size 0 uses up handles without using memory.
    for (uint32_t i = 2; i < XMS_HANDLES; i++) ASSERT_EQ(XMS_AllocateMemory(0, other), 0) << i;
    // The failed call must leave the last handle in other, since the resize below works on it.
    EXPECT_EQ(XMS_AllocateMemory(0, other), XMS_OUT_OF_HANDLES);
    // A block of size 0 gets pages of its own when it grows; the other zero blocks keep none.
    ASSERT_EQ(XMS_ResizeMemory(other, 4), 0);
    ASSERT_EQ(XMS_GetHandleInformation(other, locks, free_handles, size), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(free_handles, 0);
    // Frees a block that is still empty while other owns pages; other must remain valid and be
    // freed after it.
    ASSERT_EQ(XMS_FreeMemory(2), 0);
    ASSERT_EQ(XMS_FreeMemory(other), 0);
}

}  // namespace
