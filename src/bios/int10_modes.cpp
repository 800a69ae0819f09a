// Video BIOS mode tables and the mode sets of the EGA/VGA and of the older adapters.
#include <cstring>

#include "bios/int10.h"
#include "bios/int10_internal.h"
#include "bios/int10_modes.h"
#include "hardware/inout.h"
#include "hardware/memory.h"
#include "machine/video_sink.h"

// Columns: mode, kind, width, height, text columns, rows, cell width, height, pages, memory start,
// page length, horizontal total, vertical total, horizontal display end, vertical display end,
// special flags. The S3 and plain VGA table; its rows of modes 00h-13h, which every VGA has, serve
// the other chips too, whose tables hold only their extended modes.
static const VideoModeEntry ModeList_VGA[] = {
    {0x000, VGAMODE_TEXT, 360, 400, 40, 25, 9, 16, 8, 0xB8000, 0x0800, 50, 449, 40, 400, 1},
    {0x001, VGAMODE_TEXT, 360, 400, 40, 25, 9, 16, 8, 0xB8000, 0x0800, 50, 449, 40, 400, 1},
    {0x002, VGAMODE_TEXT, 720, 400, 80, 25, 9, 16, 8, 0xB8000, 0x1000, 100, 449, 80, 400, 0},
    {0x003, VGAMODE_TEXT, 720, 400, 80, 25, 9, 16, 8, 0xB8000, 0x1000, 100, 449, 80, 400, 0},
    {0x004, VGAMODE_CGA4, 320, 200, 40, 25, 8, 8, 1, 0xB8000, 0x4000, 50, 449, 40, 400, 3},
    {0x005, VGAMODE_CGA4, 320, 200, 40, 25, 8, 8, 1, 0xB8000, 0x4000, 50, 449, 40, 400, 3},
    {0x006, VGAMODE_CGA2, 640, 200, 80, 25, 8, 8, 1, 0xB8000, 0x4000, 100, 449, 80, 400, 2},
    {0x007, VGAMODE_TEXT, 720, 400, 80, 25, 9, 16, 8, 0xB0000, 0x1000, 100, 449, 80, 400, 0},
    {0x00D, VGAMODE_EGA, 320, 200, 40, 25, 8, 8, 8, 0xA0000, 0x2000, 50, 449, 40, 400, 3},
    {0x00E, VGAMODE_EGA, 640, 200, 80, 25, 8, 8, 4, 0xA0000, 0x4000, 100, 449, 80, 400, 2},
    {0x00F, VGAMODE_EGA, 640, 350, 80, 25, 8, 14, 2, 0xA0000, 0x8000, 100, 449, 80, 350, 0},
    {0x010, VGAMODE_EGA, 640, 350, 80, 25, 8, 14, 2, 0xA0000, 0x8000, 100, 449, 80, 350, 0},
    {0x011, VGAMODE_EGA, 640, 480, 80, 30, 8, 16, 1, 0xA0000, 0xA000, 100, 525, 80, 480, 0},
    {0x012, VGAMODE_EGA, 640, 480, 80, 30, 8, 16, 1, 0xA0000, 0xA000, 100, 525, 80, 480, 0},
    {0x013, VGAMODE_VGA, 320, 200, 40, 25, 8, 8, 1, 0xA0000, 0x2000, 100, 449, 80, 400, 0},
    {0x054, VGAMODE_TEXT, 1056, 344, 132, 43, 8, 8, 1, 0xB8000, 0x4000, 160, 449, 132, 344, 0},
    {0x055, VGAMODE_TEXT, 1056, 400, 132, 25, 8, 16, 1, 0xB8000, 0x2000, 160, 449, 132, 400, 0},
    {0x069, VGAMODE_LIN8, 640, 480, 80, 30, 8, 16, 1, 0xA0000, 0x10000, 100, 525, 80, 480, 0},
    {0x06A, VGAMODE_LIN4, 800, 600, 100, 37, 8, 16, 1, 0xA0000, 0x10000, 128, 663, 100, 600, 0},
    {0x100, VGAMODE_LIN8, 640, 400, 80, 25, 8, 16, 1, 0xA0000, 0x10000, 100, 449, 80, 400, 0},
    {0x101, VGAMODE_LIN8, 640, 480, 80, 30, 8, 16, 1, 0xA0000, 0x10000, 100, 525, 80, 480, 0},
    {0x102, VGAMODE_LIN4, 800, 600, 100, 37, 8, 16, 1, 0xA0000, 0x10000, 132, 628, 100, 600, 0},
    {0x103, VGAMODE_LIN8, 800, 600, 100, 37, 8, 16, 1, 0xA0000, 0x10000, 132, 628, 100, 600, 0},
    {0x104, VGAMODE_LIN4, 1024, 768, 128, 48, 8, 16, 1, 0xA0000, 0x10000, 168, 806, 128, 768, 0},
    {0x105, VGAMODE_LIN8, 1024, 768, 128, 48, 8, 16, 1, 0xA0000, 0x10000, 168, 806, 128, 768, 0},
    {0x106, VGAMODE_LIN4, 1280, 1024, 160, 64, 8, 16, 1, 0xA0000, 0x10000, 212, 1066, 160, 1024, 0},
    {0x107, VGAMODE_LIN8, 1280, 1024, 160, 64, 8, 16, 1, 0xA0000, 0x10000, 212, 1066, 160, 1024, 0},
    {0x108, VGAMODE_TEXT, 640, 480, 80, 60, 8, 8, 2, 0xB8000, 0x4000, 100, 525, 80, 480, 0},
    {0x109, VGAMODE_TEXT, 1056, 400, 132, 25, 8, 16, 1, 0xB8000, 0x2000, 160, 449, 132, 400, 0},
    {0x10A, VGAMODE_TEXT, 1056, 688, 132, 43, 8, 8, 1, 0xB8000, 0x4000, 160, 449, 132, 344, 0},
    {0x10B, VGAMODE_TEXT, 1056, 400, 132, 50, 8, 8, 1, 0xB8000, 0x4000, 160, 449, 132, 400, 0},
    {0x10C, VGAMODE_TEXT, 1056, 480, 132, 60, 8, 8, 2, 0xB8000, 0x4000, 160, 531, 132, 480, 0},
    {0x10D, VGAMODE_LIN15, 320, 200, 40, 25, 8, 8, 1, 0xA0000, 0x10000, 100, 449, 80, 400, 6},
    {0x10E, VGAMODE_LIN16, 320, 200, 40, 25, 8, 8, 1, 0xA0000, 0x10000, 100, 449, 80, 400, 6},
    {0x10F, VGAMODE_LIN32, 320, 200, 40, 25, 8, 8, 1, 0xA0000, 0x10000, 50, 449, 40, 400, 6},
    {0x110, VGAMODE_LIN15, 640, 480, 80, 30, 8, 16, 1, 0xA0000, 0x10000, 200, 525, 160, 480, 0},
    {0x111, VGAMODE_LIN16, 640, 480, 80, 30, 8, 16, 1, 0xA0000, 0x10000, 200, 525, 160, 480, 0},
    {0x112, VGAMODE_LIN32, 640, 480, 80, 30, 8, 16, 1, 0xA0000, 0x10000, 100, 525, 80, 480, 0},
    {0x113, VGAMODE_LIN15, 800, 600, 100, 37, 8, 16, 1, 0xA0000, 0x10000, 264, 628, 200, 600, 0},
    {0x114, VGAMODE_LIN16, 800, 600, 100, 37, 8, 16, 1, 0xA0000, 0x10000, 264, 628, 200, 600, 0},
    {0x115, VGAMODE_LIN32, 800, 600, 100, 37, 8, 16, 1, 0xA0000, 0x10000, 132, 628, 100, 600, 0},
    {0x116, VGAMODE_LIN15, 1024, 768, 128, 48, 8, 16, 1, 0xA0000, 0x10000, 336, 806, 256, 768, 0},
    {0x117, VGAMODE_LIN16, 1024, 768, 128, 48, 8, 16, 1, 0xA0000, 0x10000, 336, 806, 256, 768, 0},
    {0x118, VGAMODE_LIN32, 1024, 768, 128, 48, 8, 16, 1, 0xA0000, 0x10000, 168, 806, 128, 768, 0},
    {0x150, VGAMODE_LIN8, 320, 200, 40, 25, 8, 8, 1, 0xA0000, 0x10000, 100, 449, 80, 400, 6},
    {0x151, VGAMODE_LIN8, 320, 240, 40, 30, 8, 8, 1, 0xA0000, 0x10000, 100, 525, 80, 480, 6},
    {0x152, VGAMODE_LIN8, 320, 400, 40, 50, 8, 8, 1, 0xA0000, 0x10000, 100, 449, 80, 400, 4},
    {0x153, VGAMODE_LIN8, 320, 480, 40, 60, 8, 8, 1, 0xA0000, 0x10000, 100, 525, 80, 480, 4},
    {0x160, VGAMODE_LIN15, 320, 240, 40, 30, 8, 8, 1, 0xA0000, 0x10000, 100, 525, 80, 480, 6},
    {0x161, VGAMODE_LIN15, 320, 400, 40, 50, 8, 8, 1, 0xA0000, 0x10000, 100, 449, 80, 400, 4},
    {0x162, VGAMODE_LIN15, 320, 480, 40, 60, 8, 8, 1, 0xA0000, 0x10000, 100, 525, 80, 480, 4},
    {0x165, VGAMODE_LIN15, 640, 400, 80, 25, 8, 16, 1, 0xA0000, 0x10000, 200, 449, 160, 400, 0},
    {0x170, VGAMODE_LIN16, 320, 240, 40, 30, 8, 8, 1, 0xA0000, 0x10000, 100, 525, 80, 480, 6},
    {0x171, VGAMODE_LIN16, 320, 400, 40, 50, 8, 8, 1, 0xA0000, 0x10000, 100, 449, 80, 400, 4},
    {0x172, VGAMODE_LIN16, 320, 480, 40, 60, 8, 8, 1, 0xA0000, 0x10000, 100, 525, 80, 480, 4},
    {0x175, VGAMODE_LIN16, 640, 400, 80, 25, 8, 16, 1, 0xA0000, 0x10000, 200, 449, 160, 400, 0},
    {0x190, VGAMODE_LIN32, 320, 240, 40, 30, 8, 8, 1, 0xA0000, 0x10000, 50, 525, 40, 480, 6},
    {0x191, VGAMODE_LIN32, 320, 400, 40, 50, 8, 8, 1, 0xA0000, 0x10000, 50, 449, 40, 400, 4},
    {0x192, VGAMODE_LIN32, 320, 480, 40, 60, 8, 8, 1, 0xA0000, 0x10000, 50, 525, 40, 480, 4},
    {0x207, VGAMODE_LIN8, 1152, 864, 160, 64, 8, 16, 1, 0xA0000, 0x10000, 182, 948, 144, 864, 0},
    {0x209, VGAMODE_LIN15, 1152, 864, 160, 64, 8, 16, 1, 0xA0000, 0x10000, 364, 948, 288, 864, 0},
    {0x20A, VGAMODE_LIN16, 1152, 864, 160, 64, 8, 16, 1, 0xA0000, 0x10000, 364, 948, 288, 864, 0},
    {0x213, VGAMODE_LIN32, 640, 400, 80, 25, 8, 16, 1, 0xA0000, 0x10000, 100, 449, 80, 400, 0},
    {0x222, VGAMODE_LIN8, 848, 480, 80, 30, 8, 16, 1, 0xA0000, 0x10000, 132, 525, 106, 480, 0},
    {0x223, VGAMODE_LIN15, 848, 480, 80, 30, 8, 16, 1, 0xA0000, 0x10000, 264, 525, 212, 480, 0},
    {0x224, VGAMODE_LIN16, 848, 480, 80, 30, 8, 16, 1, 0xA0000, 0x10000, 264, 525, 212, 480, 0},
    {0x225, VGAMODE_LIN32, 848, 480, 80, 30, 8, 16, 1, 0xA0000, 0x10000, 132, 525, 106, 480, 0},
    {0xFFFF, VGAMODE_NONE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// Rows stand at the index of their mode number, because INT10_FindModeVariant and
// INT10_ParameterTableRow index this table directly. It has no 0xFFFF end row, so SearchTable must
// not be given it. The text is 200 lines high, but the vertical display end stays at 400: each
// line is scanned twice.
static const VideoModeEntry ModeList_VGA_Text_200lines[] = {
    {0x000, VGAMODE_TEXT, 320, 200, 40, 25, 8, 8, 8, 0xB8000, 0x0800, 50, 449, 40, 400, 3},
    {0x001, VGAMODE_TEXT, 320, 200, 40, 25, 8, 8, 8, 0xB8000, 0x0800, 50, 449, 40, 400, 3},
    {0x002, VGAMODE_TEXT, 640, 200, 80, 25, 8, 8, 8, 0xB8000, 0x1000, 100, 449, 80, 400, 2},
    {0x003, VGAMODE_TEXT, 640, 200, 80, 25, 8, 8, 8, 0xB8000, 0x1000, 100, 449, 80, 400, 2},
};

// Modes 0 to 3 stand at their own index and mode 7 at index 4, which callers use as a literal;
// moving a row breaks them. Like the 200-line table it has no end row and can't be searched.
static const VideoModeEntry ModeList_VGA_Text_350lines[] = {
    {0x000, VGAMODE_TEXT, 320, 350, 40, 25, 8, 14, 8, 0xB8000, 0x0800, 50, 449, 40, 350, 1},
    {0x001, VGAMODE_TEXT, 320, 350, 40, 25, 8, 14, 8, 0xB8000, 0x0800, 50, 449, 40, 350, 1},
    {0x002, VGAMODE_TEXT, 640, 350, 80, 25, 8, 14, 8, 0xB8000, 0x1000, 100, 449, 80, 350, 0},
    {0x003, VGAMODE_TEXT, 640, 350, 80, 25, 8, 14, 8, 0xB8000, 0x1000, 100, 449, 80, 350, 0},
    {0x007, VGAMODE_TEXT, 720, 350, 80, 25, 9, 14, 8, 0xB0000, 0x1000, 100, 449, 80, 350, 0},
};

// Holds no rows of 13h or below, since VgaTable sends those to ModeList_VGA before it looks at the
// chip. The 0xFFFF row must stay last, as SearchTable stops there.
static const VideoModeEntry ModeList_VGA_Tseng[] = {
    {0x018, VGAMODE_TEXT, 1056, 688, 132, 44, 8, 8, 1, 0xB0000, 0x4000, 192, 800, 132, 704, 0},
    {0x019, VGAMODE_TEXT, 1056, 400, 132, 25, 8, 16, 1, 0xB0000, 0x2000, 192, 449, 132, 400, 0},
    {0x01A, VGAMODE_TEXT, 1056, 400, 132, 28, 8, 16, 1, 0xB0000, 0x2000, 192, 449, 132, 448, 0},
    {0x022, VGAMODE_TEXT, 1056, 688, 132, 44, 8, 8, 1, 0xB8000, 0x4000, 192, 800, 132, 704, 0},
    {0x023, VGAMODE_TEXT, 1056, 400, 132, 25, 8, 16, 1, 0xB8000, 0x2000, 192, 449, 132, 400, 0},
    {0x024, VGAMODE_TEXT, 1056, 400, 132, 28, 8, 16, 1, 0xB8000, 0x2000, 192, 449, 132, 448, 0},
    {0x025, VGAMODE_LIN4, 640, 480, 80, 30, 8, 16, 1, 0xA0000, 0xA000, 100, 525, 80, 480, 0},
    {0x029, VGAMODE_LIN4, 800, 600, 100, 37, 8, 16, 1, 0xA0000, 0xA000, 128, 663, 100, 600, 0},
    {0x02D, VGAMODE_LIN8, 640, 350, 80, 21, 8, 16, 1, 0xA0000, 0x10000, 100, 449, 80, 350, 0},
    {0x02E, VGAMODE_LIN8, 640, 480, 80, 30, 8, 16, 1, 0xA0000, 0x10000, 100, 525, 80, 480, 0},
    {0x02F, VGAMODE_LIN8, 640, 400, 80, 25, 8, 16, 1, 0xA0000, 0x10000, 100, 449, 80, 400, 0},
    {0x030, VGAMODE_LIN8, 800, 600, 100, 37, 8, 16, 1, 0xA0000, 0x10000, 128, 663, 100, 600, 0},
    {0x036, VGAMODE_LIN4, 960, 720, 120, 45, 8, 16, 1, 0xA0000, 0xA000, 120, 800, 120, 720, 0},
    {0x037, VGAMODE_LIN4, 1024, 768, 128, 48, 8, 16, 1, 0xA0000, 0xA000, 128, 800, 128, 768, 0},
    {0x038, VGAMODE_LIN8, 1024, 768, 128, 48, 8, 16, 1, 0xA0000, 0x10000, 128, 800, 128, 768, 0},
    {0x03D, VGAMODE_LIN4, 1280, 1024, 160, 64, 8, 16, 1, 0xA0000, 0xA000, 160, 1152, 160, 1024, 0},
    {0x03E, VGAMODE_LIN4, 1280, 960, 160, 60, 8, 16, 1, 0xA0000, 0xA000, 160, 1024, 160, 960, 0},
    {0x06A, VGAMODE_LIN4, 800, 600, 100, 37, 8, 16, 1, 0xA0000, 0xA000, 128, 663, 100, 600, 0},
    {0xFFFF, VGAMODE_NONE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// Found by a linear search, so the order of the rows is free. Pairs such as 54h and 56h give two
// mode numbers the same geometry.
static const VideoModeEntry ModeList_VGA_Paradise[] = {
    {0x054, VGAMODE_TEXT, 1056, 688, 132, 43, 8, 9, 1, 0xB0000, 0x4000, 192, 720, 132, 688, 0},
    {0x056, VGAMODE_TEXT, 1056, 688, 132, 43, 8, 9, 1, 0xB0000, 0x4000, 192, 720, 132, 688, 0},
    {0x055, VGAMODE_TEXT, 1056, 400, 132, 25, 8, 16, 1, 0xB0000, 0x2000, 192, 449, 132, 400, 0},
    {0x057, VGAMODE_TEXT, 1056, 400, 132, 25, 8, 16, 1, 0xB0000, 0x2000, 192, 449, 132, 400, 0},
    {0x058, VGAMODE_LIN4, 800, 600, 100, 37, 8, 16, 1, 0xA0000, 0xA000, 128, 663, 100, 600, 0},
    {0x05D, VGAMODE_LIN4, 1024, 768, 128, 48, 8, 16, 1, 0xA0000, 0x10000, 128, 800, 128, 768, 0},
    {0x05E, VGAMODE_LIN8, 640, 400, 80, 25, 8, 16, 1, 0xA0000, 0x10000, 100, 449, 80, 400, 0},
    {0x05F, VGAMODE_LIN8, 640, 480, 80, 30, 8, 16, 1, 0xA0000, 0x10000, 100, 525, 80, 480, 0},
    {0xFFFF, VGAMODE_NONE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// The 200-line modes have a vertical display end of 200 here, against 400 in the VGA table,
// because an EGA scans them once. INT10_ComputeModeRegs therefore sets the double-scan bit for a
// VGA only, though these rows carry the same special flags.
static const VideoModeEntry ModeList_EGA[] = {
    {0x000, VGAMODE_TEXT, 320, 350, 40, 25, 8, 14, 8, 0xB8000, 0x0800, 50, 366, 40, 350, 1},
    {0x001, VGAMODE_TEXT, 320, 350, 40, 25, 8, 14, 8, 0xB8000, 0x0800, 50, 366, 40, 350, 1},
    {0x002, VGAMODE_TEXT, 640, 350, 80, 25, 8, 14, 8, 0xB8000, 0x1000, 96, 366, 80, 350, 0},
    {0x003, VGAMODE_TEXT, 640, 350, 80, 25, 8, 14, 8, 0xB8000, 0x1000, 96, 366, 80, 350, 0},
    {0x004, VGAMODE_CGA4, 320, 200, 40, 25, 8, 8, 1, 0xB8000, 0x4000, 60, 262, 40, 200, 3},
    {0x005, VGAMODE_CGA4, 320, 200, 40, 25, 8, 8, 1, 0xB8000, 0x4000, 60, 262, 40, 200, 3},
    {0x006, VGAMODE_CGA2, 640, 200, 80, 25, 8, 8, 1, 0xB8000, 0x4000, 117, 262, 80, 200, 2},
    {0x007, VGAMODE_TEXT, 720, 350, 80, 25, 9, 14, 8, 0xB0000, 0x1000, 101, 370, 80, 350, 0},
    {0x00D, VGAMODE_EGA, 320, 200, 40, 25, 8, 8, 8, 0xA0000, 0x2000, 60, 262, 40, 200, 3},
    {0x00E, VGAMODE_EGA, 640, 200, 80, 25, 8, 8, 4, 0xA0000, 0x4000, 117, 262, 80, 200, 2},
    {0x00F, VGAMODE_EGA, 640, 350, 80, 25, 8, 14, 2, 0xA0000, 0x8000, 101, 370, 80, 350, 0},
    {0x010, VGAMODE_EGA, 640, 350, 80, 25, 8, 14, 2, 0xA0000, 0x8000, 96, 366, 80, 350, 0},
    {0xFFFF, VGAMODE_NONE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// Totals and display ends of these rows count character rows (6845 machines).
static const VideoModeEntry ModeList_OTHER[] = {
    {0x000, VGAMODE_TEXT, 320, 400, 40, 25, 8, 8, 8, 0xB8000, 0x0800, 56, 31, 40, 25, 0},
    {0x001, VGAMODE_TEXT, 320, 400, 40, 25, 8, 8, 8, 0xB8000, 0x0800, 56, 31, 40, 25, 0},
    {0x002, VGAMODE_TEXT, 640, 400, 80, 25, 8, 8, 4, 0xB8000, 0x1000, 113, 31, 80, 25, 0},
    {0x003, VGAMODE_TEXT, 640, 400, 80, 25, 8, 8, 4, 0xB8000, 0x1000, 113, 31, 80, 25, 0},
    {0x004, VGAMODE_CGA4, 320, 200, 40, 25, 8, 8, 1, 0xB8000, 0x4000, 56, 127, 40, 100, 0},
    {0x005, VGAMODE_CGA4, 320, 200, 40, 25, 8, 8, 1, 0xB8000, 0x4000, 56, 127, 40, 100, 0},
    {0x006, VGAMODE_CGA2, 640, 200, 80, 25, 8, 8, 1, 0xB8000, 0x4000, 56, 127, 40, 100, 0},
    {0x008, VGAMODE_TANDY16, 160, 200, 20, 25, 8, 8, 8, 0xB8000, 0x2000, 56, 127, 40, 100, 0},
    {0x009, VGAMODE_TANDY16, 320, 200, 40, 25, 8, 8, 8, 0xB8000, 0x2000, 113, 63, 80, 50, 0},
    {0x00A, VGAMODE_CGA4, 640, 200, 80, 25, 8, 8, 8, 0xB8000, 0x2000, 113, 63, 80, 50, 0},
    {0xFFFF, VGAMODE_NONE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// Kept apart because ModeList_OTHER has no row for mode 7. Like the rows there, its vertical
// values count character rows: 25 rows of 14 lines give the 350 lines.
static const VideoModeEntry Hercules_Mode = {0x007, VGAMODE_TEXT, 640, 350, 80, 25, 8, 14, 1, 0xB0000, 0x1000,
                                             97, 25, 80, 25, 0};

// Points into one of the constant tables above, so it is never freed and stays valid after a later
// mode set. It is null until a mode is first set or taken from the BIOS data area. FinishSetMode
// reads the mode through it, so it has to be assigned before that call.
const VideoModeEntry *CurMode = nullptr;

// Red, green and blue in the 6-bit range of the DAC, 0 to 0x3F. Entry 6 has its green halved to
// 0x15, which makes it brown instead of dark yellow.
static const uint8_t kCgaColors[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0x2A}, {0x00, 0x2A, 0x00}, {0x00, 0x2A, 0x2A},
    {0x2A, 0x00, 0x00}, {0x2A, 0x00, 0x2A}, {0x2A, 0x15, 0x00}, {0x2A, 0x2A, 0x2A},
    {0x15, 0x15, 0x15}, {0x15, 0x15, 0x3F}, {0x15, 0x3F, 0x15}, {0x15, 0x3F, 0x3F},
    {0x3F, 0x15, 0x15}, {0x3F, 0x15, 0x3F}, {0x3F, 0x3F, 0x15}, {0x3F, 0x3F, 0x3F},
};
// Levels for DAC entries 16 to 31 of the 256-colour palette, from black to full white.
static const uint8_t kVgaGreys[16] = {0x00, 0x05, 0x08, 0x0B, 0x0E, 0x11, 0x14, 0x18,
                                      0x1C, 0x20, 0x24, 0x28, 0x2D, 0x32, 0x38, 0x3F};
// One row per block of 24 hues. Within a row, column 0 is the weakest level a component takes and
// column 4 the strongest. Three groups of three rows grow darker from group to group, and inside a
// group the floor rises, so the colours get paler.
static const uint8_t kVgaHueLevels[9][5] = {
    {0x00, 0x10, 0x1F, 0x2F, 0x3F}, {0x1F, 0x27, 0x2F, 0x37, 0x3F}, {0x2D, 0x31, 0x36, 0x3A, 0x3F},
    {0x00, 0x07, 0x0E, 0x15, 0x1C}, {0x0E, 0x11, 0x15, 0x18, 0x1C}, {0x14, 0x16, 0x18, 0x1A, 0x1C},
    {0x00, 0x04, 0x08, 0x0C, 0x10}, {0x08, 0x0A, 0x0C, 0x0E, 0x10}, {0x0B, 0x0C, 0x0D, 0x0F, 0x10},
};

// Values for attribute registers 1 to 15, so index 0 belongs to register 1; register 0 stays at
// the zero from the memset in INT10_ComputeModeRegs. The same holds for the four tables after this
// one. The values are DAC indexes, and give the right colours only with the palette DacPaletteOf
// picks for the mode.
static const uint8_t kAttrCga4[15] = {0x13, 0x15, 0x17, 0x02, 0x04, 0x06, 0x07, 0x10,
                                      0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
static const uint8_t kAttrEga200[15] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x10,
                                        0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
static const uint8_t kAttrEgaMono[15] = {0x08, 0x00, 0x00, 0x18, 0x18, 0x00, 0x00, 0x00,
                                         0x08, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00};
// Uses the six-bit layout of DacPalette::Text. Register 6 holds 0x14 and not 0x06, so that colour
// 6 comes out brown: red 0x2A, green 0x15, blue 0.
static const uint8_t kAttrText[15] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38,
                                      0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
// Registers 1 to 7 share one value, as do 9 to 15, so a monochrome screen shows normal and bright
// text whatever colour bits the attribute has.
static const uint8_t kAttrMonoText[15] = {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x10,
                                          0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18};

// Mode-control values by mode 00h-0Ah.
static const uint8_t kCgaModeControl[11] = {0x2C, 0x28, 0x2D, 0x29, 0x2A, 0x2E, 0x1E, 0x29, 0x2A, 0x2B, 0x3B};
// Indexed by mode like the table above, with 11 entries; users must replace a mode above 0Ah by 0
// first.
static const uint8_t kPcjrModeControl[11] = {0x0C, 0x08, 0x0D, 0x09, 0x0A, 0x0E, 0x0E, 0x09, 0x1A, 0x1B, 0x0B};

// The ways to fill the DAC. Each belongs to a way of numbering colours in the kAttr tables, so a
// change to one side needs the matching change on the other.
enum class DacPalette { Cga, Text, Mono, MonoS3, Vga };

// Computes one DAC entry in 6-bit levels without touching the hardware. The caller keeps i below
// DacEntriesOf(p): in the Vga case an i of 248 or more would index past the nine rows of
// kVgaHueLevels.
static void DacColor(DacPalette p, uint32_t i, uint8_t rgb[3]) {
    switch (p) {
    case DacPalette::Cga: {
        // Bits 0 to 2 choose the colour and bit 4 adds intensity; bits 3 and 5 are ignored, so the
        // 16 colours repeat through the 64 entries. For i = 0x16 the index is 6 + 8 = 14, yellow.
        const uint8_t *c = kCgaColors[(i & 7) + ((i & 0x10) ? 8 : 0)];
        rgb[0] = c[0], rgb[1] = c[1], rgb[2] = c[2];
        return;
    }
    case DacPalette::Text:
        // Bits 2, 1 and 0 give red, green and blue two thirds of full level, and bits 5, 4 and 3
        // add the remaining third. For i = 0x38 only the upper three are set, so each component is
        // 0x15, dark grey; 0x3F gives 0x2A + 0x15 = 0x3F, white.
        rgb[0] = static_cast<uint8_t>(((i >> 2) & 1) * 0x2A + ((i >> 5) & 1) * 0x15);
        rgb[1] = static_cast<uint8_t>(((i >> 1) & 1) * 0x2A + ((i >> 4) & 1) * 0x15);
        rgb[2] = static_cast<uint8_t>((i & 1) * 0x2A + ((i >> 3) & 1) * 0x15);
        return;
    case DacPalette::Mono: {
        // Bit 3 switches the dot on and bit 4 only brightens it: 0x08 gives 0x2A, 0x18 gives 0x3F,
        // but 0x10 alone stays black.
        uint8_t g = (i & 8) ? ((i & 0x10) ? 0x3F : 0x2A) : 0;
        rgb[0] = rgb[1] = rgb[2] = g;
        return;
    }
    case DacPalette::MonoS3: {
        // Here either bit lights the dot, so 0x10 gives 0x2A where the Mono case gives black. Both
        // bits together give full brightness.
        uint8_t g = (i & 0x18) == 0 ? 0 : ((i & 0x18) == 0x18 ? 0x3F : 0x2A);
        rgb[0] = rgb[1] = rgb[2] = g;
        return;
    }
    case DacPalette::Vga:
        // Entries 0 to 15 are the CGA colours, 16 to 31 the greys, and 32 to 247 the hue blocks.
        if (i < 16) {
            rgb[0] = kCgaColors[i][0], rgb[1] = kCgaColors[i][1], rgb[2] = kCgaColors[i][2];
        } else if (i < 32) {
            rgb[0] = rgb[1] = rgb[2] = kVgaGreys[i - 16];
        } else {
            // Nine blocks of 24 hues walking round the colour wheel in four steps per edge.
            const uint8_t *L = kVgaHueLevels[(i - 32) / 24];
            // The position in the block splits into one of six edges and a step of 0 to 3 along
            // it. For i = 50 the block is 0 and s is 18, so edge 4 and step 2: red 0, green 4,
            // blue 2, which row 0 turns into 0x00, 0x3F, 0x1F.
            uint32_t s = (i - 32) % 24, edge = s / 4, k = s % 4;
            uint32_t r = 0, g = 0, b = 4;
            // On each edge one component moves while the other two rest at level 0 or 4. A step
            // never reaches the far corner, which the next edge supplies as its step 0, so no hue
            // appears twice within a block.
            switch (edge) {
            case 0: r = k, g = 0, b = 4; break;      // red up
            case 1: r = 4, g = 0, b = 4 - k; break;  // blue down
            case 2: r = 4, g = k, b = 0; break;      // green up
            case 3: r = 4 - k, g = 4, b = 0; break;  // red down
            case 4: r = 0, g = 4, b = k; break;      // blue up
            default: r = 0, g = 4 - k, b = 4; break; // green down
            }
            rgb[0] = L[r], rgb[1] = L[g], rgb[2] = L[b];
        }
        return;
    }
}

static bool IsTextRow(const VideoModeEntry &m) { return m.kind == VGAMODE_TEXT; }
bool INT10_IsTextMode(const VideoModeEntry &m) { return IsTextRow(m); }

// Linear search that returns the first matching row, or null. The table must end in a row with
// mode 0xFFFF, or the loop runs past its end. The pointer returned refers to the table itself.
static const VideoModeEntry *SearchTable(const VideoModeEntry *table, uint16_t mode) {
    for (; table->mode != 0xFFFF; ++table)
        if (table->mode == mode) return table;
    return nullptr;
}

static const uint16_t kLastStandardVgaMode = 0x13;

// The table that holds a VGA mode: the standard modes are the same rows on every chip.
static const VideoModeEntry *VgaTable(uint16_t mode) {
    // Tested before the chip, because the Tseng and Paradise tables would find nothing for these
    // modes. On an ET4000, mode 12h comes from ModeList_VGA and mode 2Eh from ModeList_VGA_Tseng.
    if (mode <= kLastStandardVgaMode) return ModeList_VGA;
    switch (svgaCard) {
    case SVGA_CHIP_ET4000:
    case SVGA_CHIP_ET3000: return ModeList_VGA_Tseng;
    case SVGA_CHIP_PVGA1A: return ModeList_VGA_Paradise;
    default: return ModeList_VGA;
    }
}

// Looks a mode up for the current machine without changing any state. Null means that this adapter
// doesn't offer the mode, and callers must expect it. Mode numbers must arrive without the
// keep-memory and linear-buffer bits, which INT10_SetVideoMode strips.
const VideoModeEntry *INT10_FindMode(uint16_t mode) {
    const VideoModeEntry *row = nullptr;
    switch (machine) {
    case MACHINE_HERCULES:
        // Returned at once, so neither the VBE check nor the output size check below applies to
        // it.
        if (mode == 7) return &Hercules_Mode;
        if (mode < 7) row = SearchTable(ModeList_OTHER, mode);
        break;
    case MACHINE_CGA:
        if (mode < 7) row = SearchTable(ModeList_OTHER, mode);
        break;
    case MACHINE_TANDY:
    case MACHINE_PCJR:
        // Modes 8 to 0Ah exist on these two machines alone. Mode 7 is left out, and
        // INT10_SetVideoMode_OTHER turns it into mode 0 when it is set.
        if (mode <= 0x0A && mode != 7) row = SearchTable(ModeList_OTHER, mode);
        break;
    case MACHINE_EGA: row = SearchTable(ModeList_EGA, mode); break;
    case MACHINE_VGA: row = SearchTable(VgaTable(mode), mode); break;
    }
    // With the old VBE setting, modes from 120h up are hidden: 118h is still found, 150h is not.
    if (row && int10.vesaOldVbe && row->mode >= 0x120) return nullptr;
    // A mode the frontend cannot show is no mode of this adapter: programs then pick another.
    if (row && !INT10_ModeFitsOutput(*row)) return nullptr;
    return row;
}

// Both limits are inclusive. Just the picture size counts here, not the colour depth or the video
// memory the mode needs.
bool INT10_ModeFitsOutput(const VideoModeEntry &m) {
    return m.screenWidth <= GFX_MAX_WIDTH && m.screenHeight <= GFX_MAX_HEIGHT;
}

// Picks the scan-line version of a VGA text mode from the mode-set control byte. Mode 3 gives
// 720x400 when bit 4 is set, 640x200 when only bit 7 is set, and 640x350 when neither is. Other
// machines, graphics modes and extended text modes get the plain result of INT10_FindMode, null
// included.
const VideoModeEntry *INT10_FindModeVariant(uint16_t mode, uint8_t modeset_ctl) {
    const VideoModeEntry *row = INT10_FindMode(mode);
    if (!row || machine != MACHINE_VGA || !IsTextRow(*row)) return row;
    // Lets only modes 0 to 3 and 7 go on, which keeps the direct indexing below inside the tables.
    // Text modes such as 54h leave here.
    if (row->mode > 7 || (row->mode > 3 && row->mode != 7)) return row;
    if (modeset_ctl & 0x10) return row;  // 400 lines
    // Tested before bit 7 because mode 7 has no 200-line row; without the 400-line bit it always
    // gets 350 lines.
    if (row->mode == 7) return &ModeList_VGA_Text_350lines[4];
    if (modeset_ctl & 0x80) return &ModeList_VGA_Text_200lines[row->mode];
    return &ModeList_VGA_Text_350lines[row->mode];
}

// Brings CurMode in line with the mode byte in the BIOS data area, which a program may have
// changed itself. No registers are written. If the byte names no known mode, CurMode keeps its old
// value, which may be null.
void INT10_SetCurMode() {
    uint8_t bios_mode = bda::rb(bda::kCurrentMode);
    // An equal number ends the check, so the scan-line variant chosen when the mode was set is
    // kept even if the control byte has changed since.
    if (CurMode && CurMode->mode == bios_mode) return;
    // VESA modes of 100h and above sit in the mode byte as the number minus 98h.
    if (CurMode && svgaCard == SVGA_CHIP_S3_TRIO64 && machine == MACHINE_VGA && bios_mode >= 0x68 &&
        CurMode->mode == static_cast<uint32_t>(bios_mode) + 0x98)
        return;
    const VideoModeEntry *row = INT10_FindModeVariant(bios_mode, bda::rb(bda::kModeSetCtl));
    if (row) CurMode = row;
}

// Gives the bytes one screen of the mode takes up: 640 x 480 = 307200 for mode 101h, or 132 x 25 x
// 2 = 6600 for mode 109h. It searches the table directly, so the VBE and output size limits of
// INT10_FindMode don't apply. A result of 0 covers other machines, unknown modes and the kinds
// without a case here.
uint32_t VideoModeMemSize(uint16_t mode) {
    if (machine != MACHINE_VGA) return 0;
    const VideoModeEntry *row = SearchTable(VgaTable(mode), mode);
    if (!row) return 0;
    switch (row->kind) {
    case VGAMODE_LIN4: return row->screenWidth * row->screenHeight / 2;
    case VGAMODE_LIN8: return row->screenWidth * row->screenHeight;
    case VGAMODE_LIN15:
    // 15-bit pixels take two whole bytes, the same as 16-bit ones.
    case VGAMODE_LIN16: return row->screenWidth * row->screenHeight * 2;
    case VGAMODE_LIN32: return row->screenWidth * row->screenHeight * 4;
    case VGAMODE_TEXT: return row->textColumns * row->textRows * 2;
    default: return 0;
    }
}

// Chooses the DAC contents that fit the attribute values INT10_ComputeModeRegs gives the mode. In
// mode 0Dh, register 8 holds 0x10, which is dark grey in the Cga palette but would be a dim green
// in the Text one.
static DacPalette DacPaletteOf(const VideoModeEntry &m) {
    switch (m.kind) {
    case VGAMODE_CGA2:
    case VGAMODE_CGA4: return DacPalette::Cga;
    case VGAMODE_EGA:
        if (m.mode == 0x0D || m.mode == 0x0E) return DacPalette::Cga;
        if (m.mode == 0x0F) return DacPalette::MonoS3;
        return DacPalette::Text;
    case VGAMODE_LIN4: return DacPalette::Text;
    case VGAMODE_TEXT:
        // The two differ for the value 0x10, which kAttrMonoText puts in register 8: black with
        // Mono, normal brightness with MonoS3.
        if (m.mode == 7) return (svgaCard == SVGA_CHIP_S3_TRIO64) ? DacPalette::MonoS3 : DacPalette::Mono;
        return DacPalette::Text;
    default: return DacPalette::Vga;
    }
}

// The 248 entries are 16 colours, 16 greys and 9 x 24 hues. SetModeDac does not load entries 248
// to 255.
static uint32_t DacEntriesOf(DacPalette p) { return p == DacPalette::Vga ? 248 : 64; }

// Works out the register values of a mode from its table row and writes no ports;
// INT10_SetVideoMode sends them out. Beyond the row it depends on machine and svgaCard. It expects
// EGA or VGA rows, whose vertical values count scan lines, not those of ModeList_OTHER. The
// initial zeroing matters, since several registers are left at 0 on purpose, such as attribute
// register 0.
void INT10_ComputeModeRegs(const VideoModeEntry &m, INT10_ModeRegs &r) {
    std::memset(&r, 0, sizeof(r));
    const bool vga = machine == MACHINE_VGA, s3 = vga && svgaCard == SVGA_CHIP_S3_TRIO64;
    const bool half = (m.special & SPECIAL_HALF_CLOCK) != 0, dbl = (m.special & SPECIAL_LINE_DOUBLE) != 0;
    const bool text = m.kind == VGAMODE_TEXT, nine = text && m.charWidth == 9;
    // The monochrome modes 7 and 0Fh have their CRTC at 3B4h; bit 0 of the miscellaneous value
    // below must agree with this choice.
    const uint16_t crtc = (m.mode == 7 || m.mode == 0x0F) ? 0x3B4 : 0x3D4;

    // Miscellaneous output.
    uint8_t misc = (crtc == 0x3D4 ? 0x01 : 0x00) | 0x02;
    // Bit 2 picks the faster dot clock. A VGA needs it for nine-dot characters, since 80 x 9 = 720
    // dots must fit in the line time of 640. An EGA needs it for its 350-line modes other than
    // 0Fh.
    if (vga ? nine : (m.vertDisplayEnd == 350 && m.mode != 0x0F)) misc |= 0x04;
    // The top bits set the sync polarities, from which a VGA monitor tells 350, 400 and 480 lines
    // apart. Mode 3 with 400 lines ends up as 0x03 + 0x04 + 0x60 = 0x67.
    misc |= m.vertDisplayEnd == 350 ? 0xA0 : (m.vertDisplayEnd == 480 ? 0xE0 : 0x60);

    // Sequencer.
    r.seq[1] = half ? (vga ? 0x09 : 0x0B) : 0x01;
    // A clear bit 0 makes characters nine dots wide instead of eight.
    if (nine) r.seq[1] &= 0xFE;
    switch (m.kind) {
    // Register 2 chooses the planes the CPU can write and register 4 how addresses map to them.
    // Text opens planes 0 and 1 with odd/even addressing, while 0x0E chains all four planes for
    // packed pixels.
    case VGAMODE_CGA2: r.seq[2] = 0x01, r.seq[4] = 0x06; break;
    case VGAMODE_CGA4: r.seq[2] = 0x03, r.seq[4] = 0x02; break;
    case VGAMODE_EGA:
    case VGAMODE_LIN4: r.seq[2] = 0x0F, r.seq[4] = 0x06; break;
    case VGAMODE_VGA:
    case VGAMODE_LIN8:
    case VGAMODE_LIN15:
    case VGAMODE_LIN16:
    case VGAMODE_LIN32: r.seq[2] = 0x0F, r.seq[4] = 0x0E; break;
    case VGAMODE_TEXT: r.seq[2] = 0x03, r.seq[4] = 0x03; break;
    default: r.seq[2] = 0x00, r.seq[4] = 0x02; break;
    }

    // CRTC.
    const uint32_t ht = m.horizTotal, vt = m.vertTotal, hde = m.horizDisplayEnd, vde = m.vertDisplayEnd;
    uint8_t *c = r.crtc;
    // The CRTC wants each value with its own offset, here the total less 5. For the 80-column,
    // 400-line mode 3, registers 0 to 3 become 0x5F, 0x4F, 0x50 and 0x82. The casts keep the low 8
    // bits; higher bits go into the overflow registers further down.
    c[0x00] = static_cast<uint8_t>(ht - 5);
    c[0x01] = static_cast<uint8_t>(hde - 1);
    c[0x02] = static_cast<uint8_t>(hde);
    c[0x03] = static_cast<uint8_t>(((ht - 2) & 0x1F) | 0x80);
    uint32_t hrs;
    if (half) hrs = hde + (m.kind == VGAMODE_CGA2 ? 4 : 3);
    else hrs = hde + (text ? 5 : 4);
    c[0x04] = static_cast<uint8_t>(hrs);
    uint32_t re;
    if (!half) re = (ht - (text ? 3 : 4)) & 0x1F;
    else if (m.kind == VGAMODE_CGA2) re = 0;
    else re = ((ht + 14) & 0x1F) | (dbl ? 0 : 0x20);
    // The end of horizontal blanking has six bits: register 3 holds the low five, and the sixth
    // goes into bit 7 here. With a total of 100, 98 = 0x62 leaves 2 in register 3 and sets bit 7,
    // so this register is 0x81.
    c[0x05] = static_cast<uint8_t>(re | (((ht - 2) & 0x20) << 2));
    c[0x06] = static_cast<uint8_t>(vt - 2);
    uint32_t vrs;
    if (vga) vrs = vde == 350 ? 387 : vde == 400 ? 412 : vde == 480 ? 490 : vde + 12;
    else vrs = vde == 350 ? 350 : vde + 24;
    c[0x10] = static_cast<uint8_t>(vrs);
    // The CRTC compares only the low four bits of the line counter with the end of the vertical
    // sync, so the sync lasts two lines. For a start of 412 the end is 414 = 0x19E, stored as
    // 0x0E. Bit 7, the write protection, is added near the end of the CRTC part.
    c[0x11] = static_cast<uint8_t>((vrs + 2) & 0x0F);
    c[0x12] = static_cast<uint8_t>(vde - 1);
    uint32_t d;
    // d is the distance in lines from the end of the picture to the start of vertical blanking;
    // the same distance is kept before the frame ends. With 400 of 449 lines, blanking runs from
    // 406 to 441.
    if (vga) d = vde == 350 ? 5 : vde == 400 ? 6 : vde == 480 ? 7 : 8;
    else d = vde == 350 ? 0 : 23;
    c[0x15] = static_cast<uint8_t>(vde + d);
    c[0x16] = static_cast<uint8_t>(vt - d - 2);
    // All bits of the line compare value are set, here and in registers 7 and 9, giving 0x3FF.
    // That keeps a split screen from showing in the mode.
    c[0x18] = 0xFF;
    uint8_t msl = 0x40;
    if (dbl && vga) msl |= 0x80;
    // Bit 9 of the blanking start lives in this register, while its bit 8 goes into register 7.
    if ((vde + d) & 0x200) msl |= 0x20;
    // The low five bits hold the scan lines per row less one. Mode 13h gets 1, so its 200 lines
    // fill 400. In the CGA modes a row is two lines from two memory banks, and double scanning on
    // a VGA makes that four.
    switch (m.kind) {
    case VGAMODE_CGA2:
    case VGAMODE_CGA4:
    case VGAMODE_VGA: msl |= 1; break;
    case VGAMODE_TEXT: msl |= static_cast<uint8_t>((m.charHeight - 1) & 0x1F); break;
    default: break;
    }
    c[0x09] = msl;
    switch (m.kind) {
    case VGAMODE_CGA2:
    case VGAMODE_CGA4: c[0x14] = 0; break;
    case VGAMODE_VGA: c[0x14] = 0x40; break;
    case VGAMODE_LIN8:
    case VGAMODE_LIN15:
    case VGAMODE_LIN16:
    case VGAMODE_LIN32: c[0x14] = 0x60; break;
    case VGAMODE_TEXT:
        // Monochrome text underlines on the last line of the character cell. For colour text, 0x1F
        // lies below the cell, so no underline shows.
        c[0x14] = (m.mode == 7 || m.mode == 0x0F) ? static_cast<uint8_t>(m.charHeight - 1) : 0x1F;
        break;
    default: c[0x14] = vde == 350 ? 0x0F : 0; break;
    }
    // Moves bit n of v to position to, for the overflow registers that collect the ninth, tenth
    // and eleventh bits.
    auto bit = [](uint32_t v, uint32_t n, uint32_t to) { return static_cast<uint8_t>(((v >> n) & 1) << to); };
    // For mode 3 with 400 lines the values 447, 399, 412 and 406 all have bit 8 set and bit 9
    // clear, so this gives 0x1F. The constant 0x10 is bit 8 of the line compare value.
    c[0x07] = bit(vt - 2, 8, 0) | bit(vde - 1, 8, 1) | bit(vrs, 8, 2) | bit(vde + d, 8, 3) | 0x10 |
              bit(vt - 2, 9, 5) | bit(vde - 1, 9, 6) | bit(vrs, 9, 7);
    // Horizontal values above 255 need a ninth bit. In mode 116h, total 336 and display end 256,
    // the result is 0x01 + 0x04 + 0x10 = 0x15; the display end register holds 255 and needs none.
    r.s3_hor_overflow = bit(ht - 5, 8, 0) | bit(hde - 1, 8, 1) | bit(hde, 8, 2) | bit(hrs, 8, 4);
    // Bit 10 of the vertical values, needed from 1024 lines up. Mode 107h gives 0x01 + 0x04 + 0x10
    // + 0x40 = 0x55; the last bit raises the line compare value as well, out of reach of the
    // longer frame.
    r.s3_ver_overflow = bit(vt - 2, 10, 0) | bit(vde - 1, 10, 1) | bit(vde + d, 10, 2) | bit(vrs, 10, 4) |
                        static_cast<uint8_t>(vt >= 1024 ? 0x40 : 0);
    // The length of a line in memory, in units of 8 bytes for the packed kinds: 1024 pixels of 2
    // bytes make 2048 / 8 = 256. That overflows the 8-bit register 13h, so the full value stays in
    // r.offset for the chip's extension registers.
    switch (m.kind) {
    case VGAMODE_LIN8: r.offset = m.screenWidth / 8; break;
    case VGAMODE_LIN15:
    case VGAMODE_LIN16: r.offset = m.screenWidth / 4; break;
    case VGAMODE_LIN32: r.offset = m.screenWidth / 2; break;
    default: r.offset = hde / 2; break;
    }
    c[0x13] = static_cast<uint8_t>(r.offset);
    switch (m.kind) {
    // In the two CGA kinds bit 0 is clear, so the row scan counter replaces address bit 13 and odd
    // lines come from the second 8 KB bank. Bit 7, set in each case but the default, lets the sync
    // signals run.
    case VGAMODE_CGA2: c[0x17] = 0xC2; break;
    case VGAMODE_CGA4: c[0x17] = 0xA2; break;
    case VGAMODE_EGA:
    case VGAMODE_LIN4:
        if (m.mode == 0x11) c[0x17] = 0xC3;
        else if (dbl) c[0x17] = 0xC3;
        else c[0x17] = vga ? 0xE3 : 0x8B;
        break;
    case VGAMODE_VGA:
    case VGAMODE_LIN8:
    case VGAMODE_LIN15:
    case VGAMODE_LIN16:
    case VGAMODE_LIN32:
    case VGAMODE_TEXT: c[0x17] = (m.special & SPECIAL_PIXEL_DOUBLE) ? 0xAB : 0xA3; break;
    default: c[0x17] = 0; break;
    }
    // Write protection for registers 0 to 7. INT10_SetVideoMode masks this bit out until its last
    // CRTC write.
    c[0x11] |= 0x80;

    // The second write of the miscellaneous register, with the S3 clock and polarity.
    if (s3 && m.mode >= 0x100) {
        // Selects clock 3, the one INT10_SetVideoMode programs through INT10_AdapterSetClock. The
        // two have to stay in step.
        misc |= 0x0C;
        // Replaces the polarity bits for more than 480 lines. Mode 103h has 0x63, then 0x6F with
        // the clock bits, and ends as 0xEF.
        if (vde > 480) misc = static_cast<uint8_t>((misc & 0x1F) | 0xE0);
    }
    r.misc = misc;

    // Graphics controller.
    uint8_t *g = r.gfx;
    switch (m.kind) {
    // Register 5 sets how memory becomes pixels, with 0x40 for 256 colours and 0x20 for the CGA
    // format. Register 6 places the memory window: 0x05 at A0000h, 0x0A at B0000h, 0x0E and 0x0F
    // at B8000h. This has to match the addresses FinishSetMode clears.
    case VGAMODE_CGA2: g[5] = 0x00, g[6] = vga ? 0x0F : 0x0D, g[7] = 0x0F; break;
    case VGAMODE_CGA4: g[5] = vga ? 0x20 : 0x30, g[6] = 0x0F, g[7] = 0x0F; break;
    case VGAMODE_EGA:
    case VGAMODE_LIN4: g[5] = 0x00, g[6] = 0x05, g[7] = m.mode == 0x0F ? 0x05 : 0x0F; break;
    case VGAMODE_VGA:
    case VGAMODE_LIN8:
    case VGAMODE_LIN15:
    case VGAMODE_LIN16:
    case VGAMODE_LIN32: g[5] = 0x40, g[6] = 0x05, g[7] = 0x0F; break;
    case VGAMODE_TEXT: g[5] = 0x10, g[6] = (m.mode == 7 || m.mode == 0x0F) ? 0x0A : 0x0E, g[7] = 0x0F; break;
    default: g[5] = 0, g[6] = 0, g[7] = 0x0F; break;
    }
    g[8] = 0xFF;

    // Attribute controller.
    uint8_t *a = r.attr;
    // Palette registers 1 to 15 come from a table through pal, from one repeated value in fill, or
    // are written directly as in the 256-colour kinds. With pal null and fill 0, the loop at the
    // end changes nothing.
    const uint8_t *pal = nullptr;
    uint8_t fill = 0;
    switch (m.kind) {
    // Each nonzero colour becomes 0x17, which is white in the Cga palette, and register 12h lets
    // only plane 0 through.
    case VGAMODE_CGA2: fill = 0x17, a[0x10] = 0x01, a[0x12] = 0x01; break;
    case VGAMODE_CGA4: pal = kAttrCga4, a[0x10] = 0x01, a[0x12] = 0x0F; break;
    case VGAMODE_EGA:
        a[0x10] = 0x01, a[0x12] = 0x0F;
        if (m.mode == 0x0D || m.mode == 0x0E) pal = kAttrEga200;
        else if (m.mode == 0x0F) pal = kAttrEgaMono, a[0x10] = 0x0B, a[0x12] = 0x05;
        else if (m.mode == 0x11) fill = 0x3F;
        else pal = kAttrText;
        break;
    case VGAMODE_LIN4: pal = kAttrText, a[0x10] = 0x01, a[0x12] = 0x0F; break;
    case VGAMODE_VGA:
    case VGAMODE_LIN8:
    case VGAMODE_LIN15:
    case VGAMODE_LIN16:
    case VGAMODE_LIN32:
        // A one-to-one mapping, so that the pixel values of packed modes reach the DAC unchanged.
        for (uint8_t i = 1; i < 16; ++i) a[i] = i;
        a[0x10] = 0x41, a[0x12] = 0x0F;
        break;
    case VGAMODE_TEXT:
        pal = m.mode == 7 ? kAttrMonoText : kAttrText;
        // Bit 2 of register 10h copies the eighth dot of line-drawing characters into the ninth,
        // so boxes have no gaps. With nine-dot characters, a panning value of 8 means no shift.
        a[0x10] = nine ? 0x0C : 0x08, a[0x12] = 0x0F, a[0x13] = nine ? 8 : 0;
        break;
    default: break;
    }
    for (uint32_t i = 1; i < 16; ++i) {
        if (pal) a[i] = pal[i - 1];
        else if (fill) a[i] = fill;
    }
}

// The rows of the video parameter table, entry by entry; null for the all-zero entries.
const VideoModeEntry *INT10_ParameterTableRow(bool vga_machine, uint32_t index) {
    const VideoModeEntry *table = vga_machine ? ModeList_VGA : ModeList_EGA;
    auto row = [table](uint16_t mode) { return SearchTable(table, mode); };
    if (index < 4) return vga_machine ? &ModeList_VGA_Text_200lines[index] : row(static_cast<uint16_t>(index));
    if (index < 7) return row(static_cast<uint16_t>(index));
    if (index == 7) return vga_machine ? &ModeList_VGA_Text_350lines[4] : row(7);
    if (index == 13 || index == 14) return row(static_cast<uint16_t>(index));
    if (index == 17) return row(0x0F);
    if (index == 18) return row(0x10);
    // Entries 19 to 22 are modes 0 to 3 with 350 lines. An EGA has no other line count for them,
    // so it returns the same rows as entries 0 to 3.
    if (index >= 19 && index <= 22)
        return vga_machine ? &ModeList_VGA_Text_350lines[index - 19] : row(static_cast<uint16_t>(index - 19));
    if (!vga_machine) return nullptr;
    switch (index) {
    case 23: return row(0x01);
    case 24: return row(0x03);
    case 25: return row(0x07);
    case 26: return row(0x11);
    case 27: return row(0x12);
    case 28: return row(0x13);
    default: return nullptr;
    }
}

// The mode-set sequences.

static void SetModeDac(const VideoModeEntry &m, uint8_t modeset_ctl) {
    DacPalette p = DacPaletteOf(m);
    IO_WriteB(kVgaPelMask, 0xFF);
    IO_WriteB(kVgaDacWriteIndex, 0);
    uint32_t n = DacEntriesOf(p);
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t rgb[3];
        DacColor(p, i, rgb);
        IO_WriteB(kVgaDacData, rgb[0]);
        IO_WriteB(kVgaDacData, rgb[1]);
        IO_WriteB(kVgaDacData, rgb[2]);
    }
    // Runs after the load because it converts the colours already in the DAC. It covers all 256
    // entries, including those not loaded above.
    if (machine == MACHINE_VGA && (modeset_ctl & 0x02)) INT10_PerformGrayScaleSumming(0, 256);
}

// The common end of both mode-set paths: clears video memory if asked, fills the BIOS data area
// and resets the cursors and the page. CurMode must already point to the new row, as it is
// dereferenced without a test.
static void FinishSetMode(bool clearmem) {
    const VideoModeEntry &m = *CurMode;
    if (clearmem) {
        switch (m.kind) {
        case VGAMODE_CGA2:
        case VGAMODE_CGA4:
        case VGAMODE_TANDY16: {
            // Modes 9 and 0Ah on a PCjr are cleared at 18000h, the others at B8000h. The loop
            // covers 32 KB, 16384 words.
            PhysPt base = (machine == MACHINE_PCJR && m.kind != VGAMODE_CGA2 && m.mode >= 9) ? 0x18000 : 0xB8000;
            for (uint32_t ct = 0; ct < 16 * 1024; ++ct) mem_writew(base + ct * 2, 0x0000);
            break;
        }
        case VGAMODE_TEXT: {
            PhysPt base = m.mode == 7 ? 0xB0000 : 0xB8000;
            // 0x0720 is a blank with attribute 7, so cleared text memory holds grey on black
            // rather than zero attributes.
            for (uint32_t ct = 0; ct < 16 * 1024; ++ct) mem_writew(base + ct * 2, 0x0720);
            break;
        }
        case VGAMODE_EGA:
        case VGAMODE_VGA:
        case VGAMODE_LIN4:
        case VGAMODE_LIN8:
        case VGAMODE_LIN15:
        case VGAMODE_LIN16:
        case VGAMODE_LIN32: INT10_AdapterClearMemory(); break;
        default: break;
        }
    }
    // Modes from 80h up are folded into one byte: 0x101 + 0x68 = 0x169 is stored as 0x69.
    // INT10_SetCurMode undoes this by adding 0x98, so the two constants must change together.
    bda::wb(bda::kCurrentMode, static_cast<uint8_t>(m.mode < 0x80 ? m.mode : m.mode + 0x68));
    bda::ww(bda::kColumns, static_cast<uint16_t>(m.textColumns));
    bda::ww(bda::kPageLength, static_cast<uint16_t>(m.pageLength));
    bda::ww(bda::kCrtcAddress, (m.mode == 7 || m.mode == 0x0F) ? 0x3B4 : 0x3D4);
    if (IsEgaVga()) {
        // The data area holds the number of rows less one, 24 for a 25-row mode.
        bda::wb(bda::kRows, static_cast<uint8_t>(m.textRows - 1));
        bda::ww(bda::kCharHeight, static_cast<uint16_t>(m.charHeight));
        // Bit 7 of this byte records that the mode was set without clearing memory.
        bda::wb(bda::kVideoCtl, clearmem ? 0x60 : 0xE0);
        bda::wb(bda::kSwitches, 0x09);
        if (IsVga()) bda::wb(bda::kDccIndex, 0x0B);
        // INT 43h points to the font used for drawing characters in graphics modes, chosen there
        // by cell height. Text modes 0 to 3 and 7 get the 8x8 font whatever their own height.
        if (m.mode < 4 || m.mode == 7) RealSetVec(0x43, int10.font8First);
        else if (m.charHeight == 16) RealSetVec(0x43, int10.font16);
        else if (m.charHeight == 14) RealSetVec(0x43, int10.font14);
        else if (m.charHeight == 8) RealSetVec(0x43, int10.font8First);
    }
    if (m.kind == VGAMODE_TEXT) INT10_SetCursorShape(6, 7);
    for (uint8_t ct = 0; ct < 8; ++ct) INT10_SetCursorPos(0, 0, ct);
    INT10_SetActivePage(0);
}

// Sets a mode on the machines with a 6845: it programs the CRTC from the row, then the machine's
// own registers, and ends in FinishSetMode. False means the mode doesn't exist here, and then
// CurMode and the hardware are unchanged.
bool INT10_SetVideoMode_OTHER(uint16_t mode, bool clearmem) {
    switch (machine) {
    case MACHINE_CGA:
        if (mode > 6) return false;
        break;
    case MACHINE_TANDY:
    case MACHINE_PCJR:
        if (mode > 0x0A) return false;
        if (mode == 7) mode = 0;
        break;
    case MACHINE_HERCULES:
        // Bits 4 and 5 of the equipment word are both set when the monochrome display is selected.
        // In that case, or for a mode above 6, the Hercules card always sets mode 7.
        if (mode < 7 && (bda::rw(bda::kEquipment) & 0x30) != 0x30) {
            // Colour modes on a Hercules machine only follow the row: the adapter stays as it is.
            const VideoModeEntry *row = SearchTable(ModeList_OTHER, mode);
            if (row) CurMode = row;
            if (CurMode) FinishSetMode(clearmem);
            return true;
        }
        mode = 7;
        break;
    default: break;
    }
    const VideoModeEntry *row =
        machine == MACHINE_HERCULES ? &Hercules_Mode : SearchTable(ModeList_OTHER, mode);
    if (!row) return false;
    if (int10.vesaOldVbe && row->mode >= 0x120) return false;
    CurMode = row;
    const VideoModeEntry &m = *row;

    const uint16_t crtc = machine == MACHINE_HERCULES ? 0x3B4 : 0x3D4;
    // A word written to the index port sends the register number in the low byte and the value in
    // the high one: register 4 with 31 goes out as 0x1F04.
    auto crt = [crtc](uint8_t reg, uint32_t val) { IO_WriteW(crtc, static_cast<uint16_t>(reg | ((val & 0xFF) << 8))); };
    crt(0, m.horizTotal);
    crt(1, m.horizDisplayEnd);
    crt(2, m.horizDisplayEnd + 1);
    crt(3, 0x0A);
    crt(4, m.vertTotal);
    crt(5, 6);
    crt(6, m.vertDisplayEnd);
    // Puts the vertical sync in the middle of the lines outside the picture. Mode 4 has 100 of 127
    // rows visible, so 100 + 13 - 1 = 112.
    crt(7, m.vertDisplayEnd + (m.vertTotal - m.vertDisplayEnd) / 2 - 1);
    // Scan lines per row less one, which must agree with the display end in the table: mode 9 has
    // 50 rows of 4 lines, mode 4 has 100 rows of 2, and both make 200.
    uint8_t scanline = 7;
    switch (m.kind) {
    case VGAMODE_CGA2: scanline = 1; break;
    case VGAMODE_CGA4: scanline = m.mode == 0x0A ? 3 : 1; break;
    case VGAMODE_TANDY16: scanline = m.mode == 9 ? 3 : 1; break;
    case VGAMODE_TEXT: scanline = machine == MACHINE_HERCULES ? 13 : 7; break;
    default: break;
    }
    crt(9, scanline);

    // Starts with each colour mapped to itself. The Hercules case below overrides entries 0 and 1,
    // so this loop must run first.
    for (uint8_t i = 0; i < 16; ++i) {
        INT10_AdapterDacSetEntry(i, kCgaColors[i][0], kCgaColors[i][1], kCgaColors[i][2]);
        INT10_AdapterDacCombineColor(i, i);
    }

    // A mode above 0Ah falls back to entry 0, which keeps the index inside the 11 entries.
    const uint8_t cga_ctl = kCgaModeControl[m.mode <= 0x0A ? m.mode : 0];
    switch (machine) {
    case MACHINE_HERCULES:
        IO_WriteB(0x3B8, 0x28);
        INT10_AdapterHercPalette();
        INT10_AdapterDacCombineColor(0, 0);
        INT10_AdapterDacCombineColor(1, 7);
        bda::wb(bda::kModeControl, 0x29);
        break;
    case MACHINE_CGA: {
        uint8_t color = m.mode == 6 ? 0x3F : 0x30;
        IO_WriteB(0x3D8, cga_ctl);
        IO_WriteB(0x3D9, color);
        bda::wb(bda::kModeControl, cga_ctl);
        bda::wb(bda::kColorSelect, color);
        break;
    }
    case MACHINE_TANDY: {
        // On a Tandy the register number goes to 3DAh and the value to 3DEh. On a PCjr both go to
        // 3DAh, hence the separate helper there.
        auto va = [](uint8_t reg, uint8_t val) {
            IO_WriteB(0x3DA, reg);
            IO_WriteB(0x3DE, val);
        };
        va(1, 0x0F);
        va(2, 0);
        va(3, (m.mode == 8 || m.mode == 9) ? 0x14 : (m.mode == 0x0A ? 0x0C : 0));
        // Registers 10h to 1Fh are the palette; each colour is mapped to itself.
        for (uint8_t i = 0; i < 16; ++i) va(0x10 + i, i);
        va(5, 0);
        va(8, 0);
        uint8_t page = m.mode > 8 ? 0xF6 : 0x3F;
        IO_WriteB(0x3DF, page);
        // This data area byte keeps the page register value on a Tandy and a PCjr, while
        // FinishSetMode uses the same byte for the display combination on a VGA.
        bda::wb(bda::kDccIndex, page);
        uint8_t color = (m.mode == 6 || m.mode == 0x0A) ? 0x3F : 0x30;
        IO_WriteB(0x3D8, cga_ctl);
        IO_WriteB(0x3D9, color);
        bda::wb(bda::kModeControl, cga_ctl);
        bda::wb(bda::kColorSelect, color);
        break;
    }
    case MACHINE_PCJR: {
        // Reading the port resets its flip-flop, so the next write counts as a register number.
        // Without it, numbers and values could change places.
        IO_ReadB(0x3DA);
        auto ga = [](uint8_t reg, uint8_t val) {
            IO_WriteB(0x3DA, reg);
            IO_WriteB(0x3DA, val);
        };
        ga(1, 0x0F);
        ga(2, 0);
        ga(3, m.mode < 5 ? 0x02 : (m.mode == 6 ? 0x08 : 0));
        uint8_t page = m.mode < 4 ? 0x3F : (m.mode > 8 ? 0xF6 : 0x7F);
        IO_WriteB(0x3DF, page);
        bda::wb(bda::kDccIndex, page);
        uint8_t ctl = kPcjrModeControl[m.mode <= 0x0A ? m.mode : 0];
        ga(0, ctl);
        bda::wb(bda::kModeControl, ctl);
        bda::wb(bda::kColorSelect, (m.mode == 6 || m.mode == 0x0A) ? 0x3F : 0x30);
        INT10_SetColorSelect(1);
        INT10_SetBackgroundBorder(0);
        break;
    }
    default: break;
    }

    // A program's own 6845 table behind INT 1Dh replaces the built-in values.
    RealPt vparams = RealGetVec(0x1D);
    // The vector still pointing at F000:F0A4 means no program has replaced the table. The check
    // stops at mode 7, as the table has no block for higher modes.
    if (m.mode <= 7 && vparams != RealMake(0xF000, 0xF0A4)) {
        // The table has four blocks of 16 bytes, for 40-column text, 80-column text, CGA graphics
        // and monochrome. Mode 3 uses offset 0x10, and its 16 bytes overwrite CRTC registers 0 to
        // 15 set above.
        uint16_t off = m.mode < 2 ? 0x00 : m.mode < 4 ? 0x10 : m.mode < 7 ? 0x20 : 0x30;
        GuestBuffer table = GuestBuffer::Real(vparams);
        for (uint8_t i = 0; i < 16; ++i) crt(i, table.rb(static_cast<uint32_t>(off) + i));
    }
    FinishSetMode(clearmem);
    return true;
}

// Entry point for setting a mode on any machine. It strips the flag bits, finds the row, computes
// the values and then writes them in a fixed order. False means the mode was refused; on an EGA or
// VGA that happens before any register is written, and CurMode keeps its old row.
bool INT10_SetVideoMode(uint16_t mode) {
    bool clearmem = true;
    if (mode >= 0x100) {
        // Bit 14 asks for a linear frame buffer, and the request fails if there is none. Otherwise
        // the bit is dropped by the mask below.
        if ((mode & 0x4000) && int10.vesaNoLfb) {
            int10.vesaCurrentMode = 0xFFFF;
            return false;
        }
        // Bit 15 asks to keep the memory contents: 0x8101 becomes mode 101h without clearing. It
        // has to be read before the mask removes it.
        if (mode & 0x8000) clearmem = false;
        mode &= 0x0FFF;
    }
    // For the old one-byte modes, bit 7 has that meaning: 0x83 is mode 3 with memory kept.
    if (mode >= 0x80 && mode < 0x100) {
        mode &= 0x7F;
        clearmem = false;
    }
    // Done before the mode is checked, so a refused mode also resets the recorded VESA mode.
    int10.vesaCurrentMode = 0xFFFF;
    if (!IsEgaVga()) return INT10_SetVideoMode_OTHER(mode, clearmem);

    const uint8_t modeset_ctl = bda::rb(bda::kModeSetCtl);
    // The chip can turn a mode down before anything is changed.
    if (IsVga() && INT10_AdapterHasAcceptsMode() && !INT10_AdapterAcceptsMode(mode)) return false;
    const VideoModeEntry *row = INT10_FindModeVariant(mode, modeset_ctl);
    if (!row) return false;
    CurMode = row;
    const VideoModeEntry &m = *row;
    const bool s3 = IsS3();

    INT10_ModeRegs r;
    INT10_ComputeModeRegs(m, r);
    const uint16_t crtc = (m.mode == 7 || m.mode == 0x0F) ? 0x3B4 : 0x3D4;
    if (s3) WriteCrtc(crtc, 0x53, 0);

    uint8_t misc_first = r.misc;
    if (s3 && m.mode >= 0x100) {
        // The first write carries neither the S3 clock bits nor the replaced polarity.
        misc_first = static_cast<uint8_t>((crtc == 0x3D4 ? 0x01 : 0) | 0x02 |
                                          (m.vertDisplayEnd == 350 ? 0xA0 : m.vertDisplayEnd == 480 ? 0xE0 : 0x60));
    }
    IO_WriteB(kVgaMiscWrite, misc_first);

    WriteSeq(0, 0);
    WriteSeq(1, r.seq[1]);
    WriteSeq(2, r.seq[2]);
    WriteSeq(3, 0);
    WriteSeq(4, r.seq[4]);
    INT10_AdapterModeSetFields();

    // Clears the protection bit, since registers 0 to 7 ignore nearly all writes while it is set.
    // The rest of register 11h is kept until the loop zeroes it.
    WriteCrtc(crtc, 0x11, ReadCrtc(crtc, 0x11) & 0x7F);
    // Registers not listed in kCrtcOrder keep this zero, among them the display start address in
    // 0Ch and 0Dh. Registers 13h and 17h follow separately.
    for (uint8_t i = 0; i <= 0x18; ++i) WriteCrtc(crtc, i, 0);
    static const uint8_t kCrtcOrder[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x10, 0x11, 0x12,
                                         0x15, 0x16, 0x18, 0x09, 0x14, 0x07};
    // Register 7 comes after 11h in the list, so the protection bit must stay clear here or the
    // vertical overflow bits would be lost.
    for (uint8_t i : kCrtcOrder) WriteCrtc(crtc, i, i == 0x11 ? (r.crtc[i] & 0x7F) : r.crtc[i]);
    if (s3) {
        WriteCrtc(crtc, 0x5D, r.s3_hor_overflow);
        WriteCrtc(crtc, 0x5E, r.s3_ver_overflow);
    }
    WriteCrtc(crtc, 0x13, r.crtc[0x13]);
    if (s3) {
        // Bits 8 and 9 of the line length go into bits 4 and 5 of this S3 register: an offset of
        // 256 gives 0x10, while register 13h holds 0.
        WriteCrtc(crtc, 0x51, static_cast<uint8_t>((r.offset >> 4) & 0x30));
        WriteCrtc(crtc, 0x69, 0);
        WriteCrtc(crtc, 0x5E, r.s3_ver_overflow);
    }
    WriteCrtc(crtc, 0x17, r.crtc[0x17]);
    // The last write to the standard CRTC registers, now with the protection bit, so later writes
    // to registers 0 to 7 don't disturb the timing.
    WriteCrtc(crtc, 0x11, r.crtc[0x11]);

    if (s3) {
        // For mode 101h this is 100 x 525 x 560 / 1000 = 29400. Multiplying before dividing keeps
        // the precision, and the largest product in the table, 364 x 948 x 560, is about 193
        // million and fits in 32 bits.
        if (m.mode >= 0x100) INT10_AdapterSetClock(3, m.horizTotal * m.vertTotal * 560 / 1000);
        uint8_t pixlen = 0;
        switch (m.kind) {
        case VGAMODE_LIN15: pixlen = 0x30; break;
        case VGAMODE_LIN16: pixlen = 0x50; break;
        case VGAMODE_LIN32: pixlen = 0xD0; break;
        default: break;
        }
        WriteCrtc(crtc, 0x67, pixlen);
    }
    // Selects the programmed clock for the S3 modes from 100h up, so it must follow
    // INT10_AdapterSetClock. In other modes it repeats the first write.
    IO_WriteB(kVgaMiscWrite, r.misc);

    for (uint8_t i = 0; i <= 4; ++i) WriteGfx(i, 0);
    for (uint8_t i = 5; i <= 8; ++i) WriteGfx(i, r.gfx[i]);

    // Reading the status port, 3BAh or 3DAh, makes the attribute controller take the next write as
    // an index. The attr helper needs this, as it sends index and value to the same port.
    IO_ReadB(static_cast<uint16_t>(crtc + 6));
    if (m.kind == VGAMODE_CGA2) bda::wb(bda::kColorSelect, 0x3F);
    else if (m.kind == VGAMODE_CGA4 || m.kind == VGAMODE_TEXT) bda::wb(bda::kColorSelect, 0x30);
    auto attr = [](uint8_t index, uint8_t value) {
        IO_WriteB(kVgaAttrIndex, index);
        IO_WriteB(kVgaAttrIndex, value);
    };
    // With bit 3 set, a program wants to keep its own colours: the palette registers, the border
    // and the DAC are left alone, and only the mode and panning registers are written.
    if (modeset_ctl & 0x08) {
        attr(0x10, r.attr[0x10]);
        attr(0x12, r.attr[0x12]);
        attr(0x13, r.attr[0x13]);
        attr(0x14, 0);
        INT10_AdapterModeSetFields();
        // Bit 5 of the index turns the picture back on; the index writes above, which have it
        // clear, blank the screen.
        IO_WriteB(kVgaAttrIndex, 0x20);
    } else {
        for (uint8_t i = 0; i < 16; ++i) attr(i, r.attr[i]);
        attr(0x10, r.attr[0x10]);
        attr(0x11, 0);
        attr(0x12, r.attr[0x12]);
        attr(0x13, r.attr[0x13]);
        attr(0x14, 0);
        INT10_AdapterModeSetFields();
        IO_WriteB(kVgaAttrIndex, 0x20);
        IO_WriteB(kVgaAttrIndex, 0x00);
        SetModeDac(m, modeset_ctl);
    }

    // The dynamic save area of the save pointer table gets the palette chosen here.
    RealPt save = bda::rd(bda::kSavePointers);
    // Either pointer may be zero, and then nothing is stored. The area takes 17 bytes, 16 palette
    // values and the border, and gets the mode's default palette even when palette loading was
    // switched off above.
    if (save) {
        RealPt dynamic = GuestBuffer::Real(save).rd(4);
        if (dynamic) {
            GuestBuffer area = GuestBuffer::Real(dynamic);
            for (uint32_t i = 0; i < 16; ++i) area.wb(i, r.attr[i]);
            area.wb(16, 0);
        }
    }

    switch (m.mode) {
    case 0x00: bda::wb(bda::kModeControl, 0x2C); break;
    case 0x01: bda::wb(bda::kModeControl, 0x28); break;
    case 0x02: bda::wb(bda::kModeControl, 0x2D); break;
    case 0x03:
    case 0x07: bda::wb(bda::kModeControl, 0x29); break;
    // Modes that are neither listed nor of a CGA kind leave the byte as the previous mode set it.
    default:
        if (m.kind == VGAMODE_CGA4) bda::wb(bda::kModeControl, m.mode == 4 ? 0x2A : 0x2E);
        else if (m.kind == VGAMODE_CGA2) bda::wb(bda::kModeControl, 0x1E);
        break;
    }

    if (s3) {
        WriteCrtc(crtc, 0x6A, 0);
        WriteCrtc(crtc, 0x59, 0xC0);
        WriteCrtc(crtc, 0x5A, 0);
        WriteCrtc(crtc, 0x6B, 0xC0);
        WriteCrtc(crtc, 0x41, 0x88);
        WriteCrtc(crtc, 0x52, 0x80);
        WriteSeq(0x15, 0x03);
        // Combines the pixel size with a code for the line width. Mode 111h, 640 wide with 16
        // bits, gives 0x10 + 0x40 = 0x50. Widths without a case, such as 1024, add nothing.
        uint8_t r50 = 0;
        switch (m.kind) {
        case VGAMODE_LIN15:
        case VGAMODE_LIN16: r50 = 0x10; break;
        case VGAMODE_LIN32: r50 = 0x30; break;
        default: break;
        }
        switch (m.screenWidth) {
        case 640: r50 |= 0x40; break;
        case 800: r50 |= 0x80; break;
        case 1152: r50 |= 0x01; break;
        case 1280: r50 |= 0xC0; break;
        default: break;
        }
        WriteCrtc(crtc, 0x50, r50);
        uint8_t r3a = 0x05;
        // This test and the one for register 31h compare kinds by value, so they rely on the enum
        // keeping the LIN kinds next to each other and in order.
        if (m.kind >= VGAMODE_LIN15 && m.kind <= VGAMODE_LIN32) r3a = 0x15;
        else if (m.kind == VGAMODE_LIN8) r3a = (m.special & SPECIAL_PIXEL_DOUBLE) ? 0x05 : 0x15;
        WriteCrtc(crtc, 0x3A, r3a);
        WriteCrtc(crtc, 0x31, (m.kind >= VGAMODE_LIN4 && m.kind <= VGAMODE_LIN32) ? 0x09 : 0x05);
        WriteCrtc(crtc, 0x58, 0x03);
        WriteCrtc(crtc, 0x38, 0x48);
        WriteCrtc(crtc, 0x39, 0xA5);
    } else if (IsVga()) {
        // Other VGA chips get the overflow bits in the S3 layout together with the full line
        // length, and place them in their own registers.
        INT10_ModeExtra extra = {r.s3_ver_overflow, r.s3_hor_overflow, r.offset, m.mode, m.horizTotal,
                                 m.vertTotal};
        INT10_AdapterFinishMode(crtc, extra);
    }

    // Comes after the registers are programmed, because the memory clear needs the new mode's
    // window and plane setup in place.
    FinishSetMode(clearmem);
    // Resets the index state, turns the picture on again in case the calls above left it off, and
    // resets the state once more so that a program's next write is taken as an index.
    IO_ReadB(static_cast<uint16_t>(crtc + 6));
    IO_WriteB(kVgaAttrIndex, 0x20);
    IO_ReadB(static_cast<uint16_t>(crtc + 6));
    // The character shapes lie in plane 2 of video memory, which graphics modes overwrite, so each
    // text mode set loads them again.
    if (m.kind == VGAMODE_TEXT) INT10_ReloadFont();
    return true;
}

// Gives the first row of the S3 and plain VGA table whatever chip is selected; a caller walks it
// until the mode 0xFFFF.
const VideoModeEntry *INT10_VgaModeList() { return ModeList_VGA; }
