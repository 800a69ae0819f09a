// The display adapter of every machine kind: the adapter state `vga`, the hooks of the SVGA chip
// `svga`, the drawing modes, the colour-expansion tables, and the functions the register units,
// the chips, the video BIOS and the frontend call.
#pragma once

#include <cstdint>
#include <string>

class Section;
class PageHandler;

// Drawing modes; the mode picks the line converter, the memory step per row and the geometry.
enum VGAModes : uint32_t {
    VGAMODE_CGA2 = 0,
    VGAMODE_CGA4 = 1,
    VGAMODE_EGA = 2,
    VGAMODE_VGA = 3,
    VGAMODE_LIN4 = 4,
    VGAMODE_LIN8 = 5,
    VGAMODE_LIN15 = 6,
    VGAMODE_LIN16 = 7,
    VGAMODE_LIN32 = 8,
    VGAMODE_TEXT = 9,
    VGAMODE_HERC_GFX = 10,
    VGAMODE_HERC_TEXT = 11,
    VGAMODE_CGA16 = 12,
    VGAMODE_TANDY2 = 13,
    VGAMODE_TANDY4 = 14,
    VGAMODE_TANDY16 = 15,
    VGAMODE_TANDY_TEXT = 16,
    VGAMODE_NONE = 17,  // no valid mode yet
};

// How a frame's lines are drawn: four events per frame, or one per line.
enum DrawSchedule : uint32_t {
    DRAW_SCHEDULE_PARTS = 0,
    DRAW_SCHEDULE_LINES = 1,
    DRAW_SCHEDULE_EGA_LINES = 2,
};

// The fixed DAC colours of the three monitors an EGA can drive.
enum EGAMonitorMode : uint32_t {
    EGA_MONITOR_CGA = 0,
    EGA_MONITOR_EGA = 1,
    EGA_MONITOR_MONO = 2,
};

// What the video BIOS mode set hands a chip's finishing hook.
struct VGA_ModeExtraData {
    uint8_t vert_overflow;  // bit 10 of total, display end, blank start, retrace start; bit 6 total > 1023
    uint8_t horz_overflow;  // bit 8 of total, display end, blank start, retrace start
    uint32_t line_offset;   // CRTC offset units
    uint32_t mode_number;
    uint32_t h_total_chars;
    uint32_t v_total_lines;
};

// The configured SVGA chip's extensions of the standard units; a null hook means standard
// behaviour (writes ignored, reads 0, every mode accepted, no hardware cursor).
using SVGA_WritePort = void (*)(uint32_t reg, uint32_t val, uint32_t iolen);
using SVGA_ReadPort = uint32_t (*)(uint32_t reg, uint32_t iolen);
using SVGA_SetVideoMode = void (*)(uint32_t crtc_base, VGA_ModeExtraData* modeData);
using SVGA_DetermineMode = void (*)();
using SVGA_SetClock = void (*)(uint32_t which, uint32_t target_khz);
using SVGA_GetClock = uint32_t (*)();  // Hz
using SVGA_HWCursorActive = bool (*)();
using SVGA_AcceptsMode = bool (*)(uint32_t mode);

struct SVGA_Hooks {
    SVGA_WritePort write_p3d5;  // CRTC index 19h and up
    SVGA_ReadPort read_p3d5;
    SVGA_WritePort write_p3c5;  // sequencer index 05h and up
    SVGA_ReadPort read_p3c5;
    SVGA_WritePort write_p3c0;  // attribute index 15h and up
    SVGA_ReadPort read_p3c1;
    SVGA_WritePort write_p3cf;  // graphics index 09h and up
    SVGA_ReadPort read_p3cf;
    SVGA_SetVideoMode set_video_mode;
    SVGA_DetermineMode determine_mode;
    SVGA_SetClock set_clock;
    SVGA_GetClock get_clock;
    SVGA_HWCursorActive hardware_cursor_active;
    SVGA_AcceptsMode accepts_mode;
};

// ---- The adapter record, group by group.

struct VGA_Timing {  // emulated milliseconds
    double frame_start;
    double vretrace_start;  // vertical values count from frame_start
    double vretrace_end;
    double hretrace_start;  // horizontal values count from the start of a line
    double hretrace_end;
    double hblank_start;
    double hblank_end;
    double vblank_start;
    double vblank_end;
    double vdisplay_end;
    double frame_period;
    double hdisplay_end;
    double line_period;
    double part_period;
};

struct VGA_Cursor {
    uint32_t address;  // byte address of the cursor cell
    uint8_t start_line;
    uint8_t end_line;
    uint8_t frame_count;
    uint8_t skew;  // stored, not drawn
    uint8_t enabled;
};

constexpr uint32_t VGA_FONT_SIZE = 65536;  // eight blocks of 8 KiB, 32 bytes a character

struct VGA_Draw {
    bool resize_pending;
    uint32_t width;   // source width last handed to the renderer (0 forces a new size)
    uint32_t height;
    uint32_t blocks;  // units per line the converter processes
    uint32_t address;  // video address of the current character row
    uint32_t panning;
    uint32_t byte_skip;
    uint8_t* source_base;
    uint32_t source_mask;
    uint32_t row_step;
    uint32_t line_bytes;
    uint32_t lines_per_row;
    uint32_t row_line;
    uint32_t frame_lines;
    uint32_t top_skip;
    uint32_t lines_drawn;  // all ones while no frame is drawn
    uint32_t line_scale;
    uint32_t split_at;
    uint32_t parts_per_frame;
    uint32_t lines_per_part;
    uint32_t parts_pending;
    uint32_t byte_pan_shift;
    VGA_Timing timing;
    uint32_t bpp;
    double aspect;
    bool scan_doubled;
    bool double_width;
    bool double_height;
    uint8_t font[VGA_FONT_SIZE];
    uint8_t* font_tables[2];
    uint32_t blink_enabled;
    bool blink_phase;
    bool nine_dot;
    VGA_Cursor cursor;
    DrawSchedule schedule;
    bool vretrace_irq_pending;
    bool override;
};

// Register values the memory handlers and the drawing use, derived at write time.
struct VGA_Derived {
    uint32_t start_address;
    uint32_t latched_start;
    uint32_t line_offset;
    uint32_t cursor_address;
    uint32_t split_line;
    bool chain4;
    bool chain4_interleaved;
    uint8_t pixel_panning;
    uint8_t row_skip;
    uint8_t byte_skip;
    uint8_t address_shift;
    uint8_t read_mode;
    uint8_t write_mode;
    uint8_t read_map;
    uint8_t color_dont_care;
    uint8_t color_compare;
    uint8_t rotate_count;
    uint8_t logic_op;
    uint32_t bit_mask32;  // one byte per plane, plane 0 lowest
    uint32_t map_mask32;
    uint32_t keep_mask32;
    uint32_t set_reset32;
    uint32_t not_enable_set_reset32;
    uint32_t enable_set_reset32;
    uint32_t forced_bits32;
};

struct VGA_Seq {
    uint8_t index;
    uint8_t reset;
    uint8_t clocking_mode;
    uint8_t map_mask;
    uint8_t char_map_select;
    uint8_t memory_mode;
};

struct VGA_Attr {
    uint8_t palette[16];
    uint8_t mode_control;
    uint8_t horizontal_pel_panning;
    uint8_t overscan_color;
    uint8_t color_plane_enable;
    uint8_t color_select;
    uint8_t index;
    uint8_t disabled;  // bit 0 palette open to the CPU, bit 1 screen off
};

struct VGA_Crtc {
    uint8_t horizontal_total;
    uint8_t horizontal_display_end;
    uint8_t start_horizontal_blanking;
    uint8_t end_horizontal_blanking;
    uint8_t start_horizontal_retrace;
    uint8_t end_horizontal_retrace;
    uint8_t vertical_total;
    uint8_t overflow;
    uint8_t preset_row_scan;
    uint8_t maximum_scan_line;
    uint8_t cursor_start;
    uint8_t cursor_end;
    uint8_t start_address_high;
    uint8_t start_address_low;
    uint8_t cursor_location_high;
    uint8_t cursor_location_low;
    uint8_t vertical_retrace_start;
    uint8_t vertical_retrace_end;
    uint8_t vertical_display_end;
    uint8_t offset;
    uint8_t underline_location;
    uint8_t start_vertical_blanking;
    uint8_t end_vertical_blanking;
    uint8_t mode_control;
    uint8_t line_compare;
    uint8_t index;
    bool protect;  // registers 00h-07h are write-protected
};
constexpr uint32_t VGA_CRTC_REGISTERS = 0x19;

struct VGA_Gfx {
    uint8_t index;
    uint8_t set_reset;
    uint8_t enable_set_reset;
    uint8_t color_compare;
    uint8_t data_rotate;
    uint8_t read_map_select;
    uint8_t mode;
    uint8_t miscellaneous;
    uint8_t color_dont_care;
    uint8_t bit_mask;
};

struct VGA_RGBEntry {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

struct VGA_Dac {
    uint8_t pel_mask;
    uint8_t pel_index;  // 0 red, 1 green, 2 blue
    uint8_t state;      // 0 after a read-index write, 1 after a write-index write
    uint8_t write_index;
    uint8_t read_index;
    uint8_t combine[16];  // DAC entry of each attribute palette slot
    VGA_RGBEntry rgb[256];
    uint16_t xlat16[256];  // RGB565 of each render palette slot
    uint32_t xlat32[256];  // the same widened to 32 bits, as the renderer widens RGB565
};

struct VGA_S3Clock {
    uint8_t r;
    uint8_t n;
    uint8_t m;
};

struct VGA_S3 {
    uint8_t lock1;
    uint8_t lock2;
    uint8_t cr31;
    uint8_t cr35;
    uint8_t cr36;
    uint8_t cr3a;
    uint8_t cr40;
    uint8_t cr41;
    uint8_t cr43;
    uint8_t cr50;
    uint8_t cr51;
    uint8_t cr52;
    uint8_t cr55;
    uint8_t cr58;
    uint8_t cr6b;
    uint8_t hor_overflow;
    uint8_t ver_overflow;
    uint16_t lfb_window;
    uint8_t misc_control2;
    uint8_t ext_mem_control;
    uint32_t accel_width;
    uint32_t accel_mode;
    VGA_S3Clock clk[4];
    VGA_S3Clock mclk;
    uint8_t pll_lock;
    uint8_t pll_control;
    uint8_t cursor_mode;
    uint16_t cursor_x;
    uint16_t cursor_y;
    uint8_t fg_pos;
    uint8_t bg_pos;
    uint8_t fg_stack[3];
    uint8_t bg_stack[3];
    uint16_t cursor_addr;
    uint8_t cursor_dx;
    uint8_t cursor_dy;
};

struct VGA_Bank {
    uint32_t read_offset;
    uint32_t write_offset;
    uint8_t read;
    uint8_t write;
    uint32_t size;
};

struct VGA_MonoRegs {
    uint8_t mode;
    uint8_t config;
};

struct VGA_GateArray {
    bool pcjr_flipflop;
    uint8_t mode_control;
    uint8_t color_select;
    uint8_t reg_index;
    uint8_t mode_control2;
    uint8_t palette_mask;
    uint8_t extended_mode;
    uint8_t border_color;
    uint8_t line_mask;
    uint8_t line_shift;
    uint8_t display_page;
    uint8_t cpu_page;
    uint8_t* display_base;
    uint8_t* cpu_base;
    uint32_t addr_mask;
};

struct VGA_Crtc6845 {
    uint8_t index;
    uint8_t h_total;
    uint8_t h_displayed;
    uint8_t h_sync_pos;
    uint8_t h_sync_width;
    uint8_t v_total;
    uint8_t v_displayed;
    uint8_t v_total_adjust;
    uint8_t v_sync_pos;
    uint8_t v_sync_width;
    uint8_t max_scanline;
    uint16_t lightpen;
    bool lightpen_latched;
    uint8_t cursor_start;
    uint8_t cursor_end;
};

struct VGA_State {
    VGAModes mode;
    uint8_t misc_output;
    VGA_Draw draw;
    VGA_Derived derived;
    bool attr_flipflop;
    VGA_Seq seq;
    VGA_Attr attr;
    VGA_Crtc crtc;
    VGA_Gfx gfx;
    VGA_Dac dac;
    uint32_t latch;
    VGA_S3 s3;
    VGA_Bank bank;
    VGA_MonoRegs mono_regs;
    VGA_GateArray gate_array;
    VGA_Crtc6845 crtc6845;
    uint8_t* vram;  // 16-byte aligned inside vram_block
    uint8_t* vram_block;
    uint32_t vram_wrap;  // addressed size: vram_size or 256 KiB
    uint8_t* pixel_cache;  // 2 x vram_size + 4096 bytes, 16-byte aligned
    uint8_t* pixel_cache_block;
    uint32_t vram_size;
    uint32_t lfb_page;
    uint32_t lfb_address;
    PageHandler* lfb_handler;
};

extern VGA_State vga;
extern SVGA_Hooks svga;

// The CPU window at A0000h-BFFFFh: first physical page and the mask giving the window offset.
struct VGA_Window {
    uint32_t base_page;
    uint32_t mask;
};
extern VGA_Window vga_window;

constexpr uint32_t VGA_DEFAULT_VRAM = 256 * 1024;
constexpr uint32_t VGA_TEMPLINE_SIZE = 5120;

// ---- Tables (32-bit entries of four 8-bit pixels, pixel 0 in the lowest byte).

extern uint32_t CGA_2_Table[16];
extern uint32_t CGA_4_Table[256];
extern uint32_t CGA_4_HiRes_Table[256];
extern uint32_t TXT_Font_Table[16];
extern uint32_t TXT_FG_Table[16];
extern uint32_t TXT_BG_Table[16];
// Counts the changes of the font memory, so that the text lines kept between frames know theirs.
extern uint32_t vga_font_serial;
extern uint32_t ExpandTable[256];
extern uint32_t FillTable[16];
extern uint32_t Expand16Table[4][16];

// ---- Adapter set-up and modes.

void VGA_Init(Section* sec);
void SVGA_Setup_Driver();
void VGA_SetMode(VGAModes mode);
void VGA_SetModeNow(VGAModes mode);
void VGA_StartResize(uint32_t delay_ms = 50);
void VGA_DetermineMode();
void VGA_SetClock(uint32_t which, uint32_t target_khz);
void VGA_SetCGA2Table(uint8_t c0, uint8_t c1);
void VGA_SetCGA4Table(uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3);

// ---- Display timing and drawing.

void VGA_SetupDrawing(uint32_t val);
void VGA_CheckScanLength();
void VGA_SetBlinking(uint32_t enabled);
void VGA_ActivateHardwareCursor();
void VGA_VerticalTimer(uint32_t val);
void VGA_KillDrawing();
void VGA_SetOverride(bool vga_override);
// Takes every event of the adapter off the queue, without ending a frame: the adapter is going.
void VGA_RemoveEvents();
// Starts the frame timer; it runs from then on, at a fixed rate while no mode is set.
void VGA_StartFrameTimer();

// ---- Video memory and its window.

void VGA_SetupMemory(Section* sec);
void VGA_Memory_ShutDown(Section* sec);
void VGA_SetupHandlers();
void VGA_ChangedBank();
void VGA_StartUpdateLFB();

// ---- Register units.

void VGA_SetupMisc();
void VGA_SetupDAC();
void VGA_SetupGFX();
void VGA_SetupSEQ();
void VGA_SetupAttr();
void VGA_DAC_CombineColor(uint8_t attr, uint8_t pal);
void VGA_DAC_SetEntry(uint32_t entry, uint8_t red, uint8_t green, uint8_t blue);
void VGA_ATTR_SetPalette(uint8_t index, uint8_t val);
void VGA_ATTR_SetEGAMonitorPalette(EGAMonitorMode mode);
// The CRTC's index and data ports, placed at 3Bxh or 3Dxh by the miscellaneous output.
void vga_write_p3d4(uint32_t port, uint32_t val, uint32_t iolen);
uint32_t vga_read_p3d4(uint32_t port, uint32_t iolen);
void vga_write_p3d5(uint32_t port, uint32_t val, uint32_t iolen);
uint32_t vga_read_p3d5(uint32_t port, uint32_t iolen);
// Input status 1; also the CGA, Tandy and PCjr status port.
uint32_t vga_read_p3da(uint32_t port, uint32_t iolen);
// The CRTC index and data ports, which the accelerator's memory-mapped window also reaches.
void vga_write_p3d4(uint32_t port, uint32_t val, uint32_t iolen);
uint32_t vga_read_p3d4(uint32_t port, uint32_t iolen);
void vga_write_p3d5(uint32_t port, uint32_t val, uint32_t iolen);
uint32_t vga_read_p3d5(uint32_t port, uint32_t iolen);

// ---- The chips and adapters that plug in (their own units: vga_s3.h, vga_tseng.h,
// vga_paradise.h, vga_xga.h).

// The Hercules, CGA, Tandy and PCjr registers; nothing on EGA and VGA machines.
void VGA_SetupOther();

// Palettes and colour models the frontend options set.
extern uint8_t herc_pal;
void Herc_Palette();
void CGA_Composite_Mode(uint32_t mode);
void CGA_Model(bool model);

// ---- The text screen for tools and tests.

// The current text screen as UTF-8 (code page 437 mapped to Unicode), one line per row ending in
// a line feed, columns x rows as the CRTC sets them, trailing blanks kept. False, with out
// cleared, when there is no adapter or the mode is not a text mode.
bool VGA_TextScreenUTF8(std::string& out);
// Appends the character of a byte as the text screen shows it, in the loaded code page, as UTF-8.
void VGA_AppendCharacterUTF8(std::string& out, uint8_t code);
