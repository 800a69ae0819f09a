// The accelerator's drawing engine: lines, rectangle fills, screen-to-screen copies, pattern
// fills and the CPU pixel transfer, drawn pixel by pixel into video memory in the accelerator's
// own format. A pixel offset outside video memory is neither read nor written, so no register
// value can reach host memory beyond the buffer; every loop is bounded by the 12-bit counts.
#include <cstdint>

#include "cpu/paging.h"
#include "machine/logging.h"
#include "machine/support.h"
#include "video/vga_xga.h"

// Command bits.
static const uint32_t kCmdWriteEnable = 0x0001, kCmdDrawEnable = 0x0010;
static const uint32_t kCmdXPositive = 0x0020, kCmdYMajor = 0x0040, kCmdYPositive = 0x0080;

// Mix word: bits 0-3 the function, bits 5-6 the colour source.
enum : uint32_t { kSrcBackColor = 0, kSrcForeColor = 1, kSrcCpuData = 2, kSrcVideoMemory = 3 };
static inline uint32_t MixSource(uint32_t mix) { return (mix >> 5) & 3; }
// Mix selection, pixel control bits 6-7.
static inline uint32_t MixSelect() { return (xga.pixel_control >> 6) & 3; }

static const uint32_t kMixCopySource = 0x67;  // source video memory, function S

// Sign-extends a 14-bit register value.
static inline int32_t Signed14(uint16_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) << 18) >> 18; }

uint32_t XGA_GetMixResult(uint32_t mix, uint32_t src, uint32_t dst) {
    switch (mix & 0x0F) {
    case 0x00: return ~dst;
    case 0x01: return 0;
    case 0x02: return 0xFFFFFFFFu;
    case 0x03: return dst;
    case 0x04: return ~src;
    case 0x05: return src ^ dst;
    case 0x06: return ~(src ^ dst);
    case 0x07: return src;
    case 0x08: return ~(src & dst);
    case 0x09: return ~src | dst;
    case 0x0A: return src | ~dst;
    case 0x0B: return src | dst;
    case 0x0C: return src & dst;
    case 0x0D: return src & ~dst;
    case 0x0E: return ~src & dst;
    default: return ~(src | dst);
    }
}

namespace {

// Pixel access for one command: the format decides the shift and the stored bits; a format the
// accelerator does not know gets size 0, so every read gives 0 and nothing is written.
class Pixels {
public:
    Pixels(const XGA_Surface &s, uint32_t command)
        : vram_(s.vram), size_(s.vram_size), width_(s.width), open_((command & kCmdWriteEnable) && (command & kCmdDrawEnable)),
          left_(xga.scissor_left), top_(xga.scissor_top), right_(xga.scissor_right), bottom_(xga.scissor_bottom) {
        switch (s.format) {
        case XGA_FORMAT_8: shift_ = 0; store_mask_ = 0xFF; break;
        case XGA_FORMAT_15: shift_ = 1; store_mask_ = 0x7FFF; break;
        case XGA_FORMAT_16: shift_ = 1; store_mask_ = 0xFFFF; break;
        case XGA_FORMAT_32: shift_ = 2; store_mask_ = 0xFFFFFFFFu; break;
        default: shift_ = 0; store_mask_ = 0; size_ = 0; break;
        }
        if (!vram_) size_ = 0;
    }

    // Whether any pixel of the command can be written at all.
    bool open() const { return open_ && size_ != 0; }

    // Coordinates that stepped below 0 wrap as unsigned 32-bit values.
    uint32_t Get(uint32_t x, uint32_t y) const {
        const uint32_t off = (y * width_ + x) << shift_;
        if (off >= size_) return 0;
        switch (shift_) {
        case 0: return vram_[off];
        case 1: return host_readw(vram_ + off);
        default: return host_readd(vram_ + off);
        }
    }

    // Through the write gate: command bits 0 and 4, the scissors, the end of video memory.
    void Put(uint32_t x, uint32_t y, uint32_t value) const {
        if (!open_ || x < left_ || x > right_ || y < top_ || y > bottom_) return;
        const uint32_t off = (y * width_ + x) << shift_;
        if (off >= size_) return;
        value &= store_mask_;
        switch (shift_) {
        case 0: vram_[off] = static_cast<uint8_t>(value); break;
        case 1: host_writew(vram_ + off, static_cast<uint16_t>(value)); break;
        default: host_writed(vram_ + off, value); break;
        }
    }

    // Reads the destination, mixes and writes back.
    void Mix(uint32_t x, uint32_t y, uint32_t mix, uint32_t src) const { Put(x, y, XGA_GetMixResult(mix, src, Get(x, y))); }

private:
    uint8_t *vram_;
    uint32_t size_;
    uint32_t width_;
    uint32_t shift_ = 0;
    uint32_t store_mask_ = 0;
    bool open_;
    uint32_t left_, top_, right_, bottom_;
};

// The source value of a line or fill pixel: the colour registers; CPU data and video memory carry
// no value here, so the previous pixel's value stays, which for the first pixel is 0.
uint32_t LineSource(uint32_t mix, uint32_t previous) {
    switch (MixSource(mix)) {
    case kSrcBackColor: return xga.back_color;
    case kSrcForeColor: return xga.fore_color;
    default: return previous;
    }
}

int32_t StepX(uint32_t command) { return (command & kCmdXPositive) ? 1 : -1; }
int32_t StepY(uint32_t command) { return (command & kCmdYPositive) ? 1 : -1; }

}  // namespace

void XGA_DrawLineVector(const XGA_Surface &s, uint32_t command) {
    static const int8_t kStep[8][2] = {{1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    const Pixels px(s, command);
    const uint32_t dir = (command >> 5) & 7;
    const int32_t dx = kStep[dir][0], dy = kStep[dir][1];
    const uint32_t count = xga.major_count + 1u;
    int32_t x = xga.cur_x, y = xga.cur_y;
    if (MixSelect() != 0) {
        LOG(Vga, Debug, "XGA: DrawLine: Needs mixmode %x", MixSelect());
    } else {
        if (MixSource(xga.fore_mix) == kSrcVideoMemory) LOG(Vga, Debug, "XGA: DrawRect: Wants data from srcdata");
        if (px.open()) {
            const uint32_t src = LineSource(xga.fore_mix, 0);
            for (uint32_t i = 0; i < count; ++i) px.Mix(static_cast<uint32_t>(x + dx * static_cast<int32_t>(i)),
                                                       static_cast<uint32_t>(y + dy * static_cast<int32_t>(i)), xga.fore_mix, src);
        }
    }
    x += dx * static_cast<int32_t>(count);
    y += dy * static_cast<int32_t>(count);
    xga.cur_y = static_cast<uint16_t>(y);
    xga.cur_x = static_cast<uint16_t>(x - 1);
}

void XGA_DrawLineBresenham(const XGA_Surface &s, uint32_t command) {
    const Pixels px(s, command);
    const int32_t sx = StepX(command), sy = StepY(command);
    const bool y_major = (command & kCmdYMajor) != 0;
    const int32_t diagonal = Signed14(xga.dest_x);
    const int32_t axial = Signed14(xga.dest_y) & ~1;
    const int32_t decrement = (axial - diagonal) & ~1;
    int32_t error = Signed14(xga.error_term);
    int32_t x = xga.cur_x, y = xga.cur_y;
    const bool draw = MixSelect() == 0 && px.open();
    if (MixSelect() != 0) LOG(Vga, Debug, "XGA: DrawLine: Needs mixmode %x", MixSelect());
    else if (MixSource(xga.fore_mix) == kSrcCpuData) LOG(Vga, Debug, "XGA: DrawRect: Wants data from PIX_TRANS register");
    const uint32_t src = LineSource(xga.fore_mix, 0);
    for (uint32_t i = 0; i <= xga.major_count; ++i) {
        if (draw) px.Mix(static_cast<uint32_t>(x), static_cast<uint32_t>(y), xga.fore_mix, src);
        // Minor steps while the error term is positive. A positive decrement takes the steps in
        // one go; one that is 0 or negative would never bring the term down, so such a line takes
        // at most one minor step per pixel and never more minor steps than its length.
        int32_t steps = 0;
        if (error > 0) {
            if (decrement > 0) {
                steps = (error + decrement - 1) / decrement;
                error -= steps * decrement;
            } else {
                steps = 1;
                error -= decrement;
            }
        }
        error += axial;
        if (y_major) {
            x += sx * steps;
            y += sy;
        } else {
            y += sy * steps;
            x += sx;
        }
    }
    xga.cur_x = static_cast<uint16_t>(x);
    xga.cur_y = static_cast<uint16_t>(y);
}

void XGA_DrawRectangle(const XGA_Surface &s, uint32_t command) {
    const Pixels px(s, command);
    const int32_t sx = StepX(command), sy = StepY(command);
    const uint32_t cols = xga.major_count + 1u, rows = xga.minor_count + 1u;
    const int32_t x0 = xga.cur_x, y0 = xga.cur_y;
    if (MixSelect() != 0) {
        LOG(Vga, Debug, "XGA: DrawRect: Needs mixmode %x", MixSelect());
    } else {
        if (MixSource(xga.fore_mix) == kSrcCpuData) LOG(Vga, Debug, "XGA: DrawRect: Wants data from PIX_TRANS register");
        if (MixSource(xga.fore_mix) == kSrcVideoMemory) LOG(Vga, Debug, "XGA: DrawRect: Wants data from srcdata");
        if (px.open()) {
            const uint32_t src = LineSource(xga.fore_mix, 0);
            const uint32_t mix = xga.fore_mix;
            for (uint32_t r = 0; r < rows; ++r) {
                const uint32_t y = static_cast<uint32_t>(y0 + sy * static_cast<int32_t>(r));
                for (uint32_t c = 0; c < cols; ++c) px.Mix(static_cast<uint32_t>(x0 + sx * static_cast<int32_t>(c)), y, mix, src);
            }
        }
    }
    xga.cur_y = static_cast<uint16_t>(y0 + sy * static_cast<int32_t>(rows));
    xga.cur_x = static_cast<uint16_t>(x0 + sx * static_cast<int32_t>(cols));
}

namespace {

// Source value of a copy or pattern pixel: CPU data carries none, so the previous value stays.
uint32_t CopySource(uint32_t mix, uint32_t pixel, uint32_t previous) {
    switch (MixSource(mix)) {
    case kSrcBackColor: return xga.back_color;
    case kSrcForeColor: return xga.fore_color;
    case kSrcVideoMemory: return pixel;
    default: return previous;
    }
}

// The mix word for a whole copy or pattern command; selection 3 chooses per pixel instead.
uint32_t CommandMix(const char *pixtrans_msg, const char *unknown_msg) {
    switch (MixSelect()) {
    case 0: return xga.fore_mix;
    case 2: LOG(Vga, Debug, "%s", pixtrans_msg); return kMixCopySource;
    case 1: LOG(Vga, Debug, "%s", unknown_msg); return kMixCopySource;
    default: return 0;
    }
}

}  // namespace

void XGA_BlitRect(const XGA_Surface &s, uint32_t command) {
    const Pixels px(s, command);
    if (!px.open()) return;
    const int32_t sx = StepX(command), sy = StepY(command);
    const uint32_t cols = xga.major_count + 1u, rows = xga.minor_count + 1u;
    const bool per_pixel = MixSelect() == 3;
    const uint32_t mix = CommandMix("XGA: DrawPattern: Mixselect data from PIX_TRANS register", "XGA: BlitRect: Unknown mix select register");
    const uint32_t src_x = xga.cur_x, src_y = xga.cur_y, dst_x = xga.dest_x, dst_y = xga.dest_y;
    const uint32_t fore = xga.fore_color, back = xga.back_color;
    uint32_t src = 0;
    // Each pixel is read and written before the next is read, so overlapping areas copy in the
    // order the step directions give.
    for (uint32_t r = 0; r < rows; ++r) {
        const uint32_t ro = static_cast<uint32_t>(sy * static_cast<int32_t>(r));
        for (uint32_t c = 0; c < cols; ++c) {
            const uint32_t co = static_cast<uint32_t>(sx * static_cast<int32_t>(c));
            const uint32_t pixel = px.Get(src_x + co, src_y + ro);
            const uint32_t x = dst_x + co, y = dst_y + ro;
            uint32_t m = mix;
            if (per_pixel) {
                if (pixel == fore) m = xga.fore_mix;
                else if (pixel == back) m = xga.back_mix;
                else {
                    px.Put(x, y, pixel);
                    continue;
                }
            }
            src = CopySource(m, pixel, src);
            px.Mix(x, y, m, src);
        }
    }
}

void XGA_DrawPattern(const XGA_Surface &s, uint32_t command) {
    const Pixels px(s, command);
    if (!px.open()) return;
    const int32_t sx = StepX(command), sy = StepY(command);
    const uint32_t cols = xga.major_count + 1u, rows = xga.minor_count + 1u;
    const bool per_pixel = MixSelect() == 3;
    const uint32_t mix = CommandMix("XGA: DrawPattern: Mixselect data from PIX_TRANS register", "XGA: DrawPattern: Unknown mix select register");
    const uint32_t pat_x = xga.cur_x, pat_y = xga.cur_y, dst_x = xga.dest_x, dst_y = xga.dest_y;
    uint32_t src = 0;
    for (uint32_t r = 0; r < rows; ++r) {
        const uint32_t y = dst_y + static_cast<uint32_t>(sy * static_cast<int32_t>(r));
        for (uint32_t c = 0; c < cols; ++c) {
            const uint32_t x = dst_x + static_cast<uint32_t>(sx * static_cast<int32_t>(c));
            const uint32_t pixel = px.Get(pat_x + (x & 7), pat_y + (y & 7));
            const uint32_t m = per_pixel ? (pixel ? xga.fore_mix : xga.back_mix) : mix;
            src = CopySource(m, pixel, src);
            px.Mix(x, y, m, src);
        }
    }
}

// ---- pixel transfer ----

namespace {

// Moves the transfer to the next row when the pixel just drawn ended one; true then.
bool CheckX() {
    auto &t = xga.transfer;
    if (t.newline) {
        t.newline = false;
        return false;
    }
    const uint32_t x = t.cur_x, e = t.end_x;
    bool row_end;
    if (x < 0x800) row_end = x > e;
    else if (e >= 0x800) row_end = x == e;
    else row_end = ((0x1000 - x) & 0xFFFF) == e;
    if (!row_end) return false;
    t.cur_x = t.start_x;
    t.newline = true;
    t.cur_y = (t.cur_y + 1) & 0x0FFF;
    if (!(t.cur_y & 0x0800) && t.cur_y > t.end_y) t.waiting = false;
    return true;
}

// Draws one pixel at the transfer position and advances it.
bool DrawWaitSub(const Pixels &px, uint32_t mix, uint32_t src) {
    auto &t = xga.transfer;
    px.Mix(t.cur_x, t.cur_y, mix, src);
    t.cur_x = (t.cur_x + 1) & 0x0FFF;
    return CheckX();
}

// Colour data: the display mode and bus width recorded with the command decide how the value is
// cut into pixels.
void DrawWaitColor(const Pixels &px, uint32_t val, uint32_t len) {
    auto &t = xga.transfer;
    const uint32_t mix = xga.fore_mix;
    if (MixSource(mix) != kSrcCpuData) {
        LOG(Vga, Debug, "XGA: unsupported drawwait operation");
        return;
    }
    switch (t.format) {
    case 0x05:
    case 0x26:
    case 0x27:
    case 0x48:
        DrawWaitSub(px, mix, val);
        break;
    case 0x25:
        for (uint32_t i = 0; i < len && i < 4; ++i)
            if (DrawWaitSub(px, mix, (val >> (8 * i)) & 0xFF)) break;
        break;
    case 0x45:
        for (uint32_t i = 0; i < 4; ++i) DrawWaitSub(px, mix, (val >> (8 * i)) & 0xFF);
        break;
    case 0x46:
    case 0x47:
        if (!DrawWaitSub(px, mix, val & 0xFFFF)) DrawWaitSub(px, mix, val >> 16);
        break;
    case 0x28:
        if (len == 4) {
            DrawWaitSub(px, mix, val);
        } else if (t.data_bytes == 2) {
            DrawWaitSub(px, mix, t.data | (val << 16));
            t.data = 0;
            t.data_bytes = 0;
        } else {
            t.data = val;
            t.data_bytes = 2;
        }
        break;
    default:
        LOG(Vga, Debug, "XGA: unsupported bpp / datawidth combination %x", t.format);
        break;
    }
}

uint32_t MonoSource(uint32_t mix) {
    switch (MixSource(mix)) {
    case kSrcForeColor: return xga.fore_color;
    case kSrcBackColor: return xga.back_color;
    default: LOG(Vga, Debug, "XGA: DrawBlitWait: Unsupported src %x", MixSource(mix)); return 0;
    }
}

// Monochrome data: each bit picks the foreground or background mix, bytes from the lowest up,
// bits from the most significant down.
void DrawWaitMono(const Pixels &px, uint32_t val, uint32_t len) {
    auto &t = xga.transfer;
    uint32_t chunks, chunk_bits;
    switch ((t.format >> 5) & 3) {
    case 0: chunks = 1; chunk_bits = 8; break;
    case 3: chunks = 4; chunk_bits = 8; break;
    default: chunks = len == 4 ? 2 : 1; chunk_bits = 16; break;
    }
    for (uint32_t k = 0; k < chunks; ++k) {
        t.newline = false;
        const uint32_t base = k * chunk_bits;
        for (uint32_t i = 0; i < chunk_bits; ++i) {
            // Bit i of the chunk in screen order: byte i / 8 of the chunk, from its bit 7 down.
            const uint32_t bit = base + (i & ~7u) + (7 - (i & 7));
            const uint32_t mix = ((val >> bit) & 1) ? xga.fore_mix : xga.back_mix;
            DrawWaitSub(px, mix, MonoSource(mix));
            if (t.cur_y < 0x800 && t.cur_y >= t.end_y) {
                t.waiting = false;
                return;
            }
            if (t.newline) break;
        }
    }
}

}  // namespace

void XGA_DrawWait(const XGA_Surface &s, uint32_t val, uint32_t len) {
    auto &t = xga.transfer;
    if (!t.waiting) return;
    if (t.kind != 2) LOG(Vga, Debug, "XGA: Unhandled draw command %x", t.kind);
    // The gate tests the current command: the one that set up the transfer unless another has
    // been written since.
    const Pixels px(s, xga.command);
    switch (MixSelect()) {
    case 0: DrawWaitColor(px, val, len); break;
    case 2: DrawWaitMono(px, val, len); break;
    default: LOG(Vga, Debug, "XGA: DrawBlitWait: Unhandled mixmode: %d", MixSelect()); break;
    }
}
