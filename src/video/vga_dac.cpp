// The VGA DAC (3C6h-3C9h): 256 colours of 6 bits a component, the pixel mask and the read and
// write index state machine. Every colour change goes at once to the renderer's palette and to
// the RGB565 table of the 16-bit drawing paths.
#include "hardware/inout.h"
#include "machine/karvel.h"
#include "video/render.h"
#include "video/scalers/scaler_line.h"
#include "video/vga.h"

// Holds the colour table and passes changes on to what is drawn. The ports fill an entry one
// component at a time, and the third write sends it through VGA_DAC_SendColor, which keeps the
// 16-bit table, the 32-bit table and the render palette in step. A render slot gets its entry in
// one of two ways: from its own number, or, for the first 16 slots, from the attribute
// controller's choice in combine; the pixel mask applies to both. Components widen from 6 to 8
// bits by repeating their top two bits, so 3Fh becomes FFh.
static inline uint8_t VGA_DAC_To8(uint8_t c) { return static_cast<uint8_t>(((c << 2) | (c >> 4)) & 0xFF); }

// Red and blue lose their lowest bit and green keeps all six: 3Fh in all three gives F800h + 07E0h
// + 001Fh = FFFFh.
static inline uint16_t VGA_DAC_To565(const VGA_RGBEntry& e) {
    return static_cast<uint16_t>(((e.red & 0x3E) << 10) | ((e.green & 0x3F) << 5) | ((e.blue & 0x3F) >> 1));
}

// Render slot s shows DAC entry e.
static void VGA_DAC_SendColor(uint32_t slot, uint32_t entry) {
    const VGA_RGBEntry& e = vga.dac.rgb[entry & 0xFF];
    vga.dac.xlat16[slot & 0xFF] = VGA_DAC_To565(e);
    // Made from the 16-bit value stored just above, so the order matters.
    vga.dac.xlat32[slot & 0xFF] = ScalerOutput<32>::Convert<16>(vga.dac.xlat16[slot & 0xFF], nullptr);
    RENDER_SetPal(static_cast<uint8_t>(slot), VGA_DAC_To8(e.red), VGA_DAC_To8(e.green), VGA_DAC_To8(e.blue));
}

// The DAC shows itself in the 256-colour modes; elsewhere the attribute slots choose.
static inline bool VGA_DAC_ShowsDirect() {
    return vga.mode == VGAMODE_LIN8 ||
           (vga.mode == VGAMODE_VGA && !(machine == MACHINE_VGA && svgaCard == SVGA_CHIP_NONE));
}

// The pixel mask applies to the DAC index the attribute controller chose.
static void VGA_DAC_UpdateCombined(uint32_t entry) {
    // Several attribute slots may name the same entry, so the search does not stop at the first.
    // With mask 0Fh, a slot holding 14h shows entry 4.
    for (uint32_t i = 0; i < 16; i++)
        if ((vga.dac.combine[i] & vga.dac.pel_mask) == entry) VGA_DAC_SendColor(i, entry);
}

void VGA_DAC_CombineColor(uint8_t attr, uint8_t pal) {
    attr &= 0x0F;
    // Stored even when the slot is not shown now, since a later mask write or colour change reads
    // it.
    vga.dac.combine[attr] = pal;
    if (VGA_DAC_ShowsDirect()) return;
    VGA_DAC_SendColor(attr, pal & vga.dac.pel_mask);
}

void VGA_DAC_SetEntry(uint32_t entry, uint8_t red, uint8_t green, uint8_t blue) {
    entry &= 0xFF;
    vga.dac.rgb[entry] = VGA_RGBEntry{red, green, blue};
    VGA_DAC_UpdateCombined(entry);
}

static void write_p3c6(uint32_t port, uint32_t val, uint32_t iolen) {
    if (vga.dac.pel_mask == (val & 0xFF)) return;
    vga.dac.pel_mask = static_cast<uint8_t>(val);
    // The first 16 slots follow combine unless the DAC shows directly; the others show their own
    // number under the mask, so with mask 0Fh slot 23h shows entry 3.
    const uint32_t first = VGA_DAC_ShowsDirect() ? 0 : 16;
    for (uint32_t i = 0; i < first; i++) VGA_DAC_SendColor(i, vga.dac.combine[i] & vga.dac.pel_mask);
    for (uint32_t i = first; i < 256; i++) VGA_DAC_SendColor(i, i & vga.dac.pel_mask);
}

static uint32_t read_p3c6(uint32_t port, uint32_t iolen) { return vga.dac.pel_mask; }

static void write_p3c7(uint32_t port, uint32_t val, uint32_t iolen) {
    vga.dac.read_index = static_cast<uint8_t>(val);
    // Both indexes wrap in a byte: writing FFh leaves the write index at 0.
    vga.dac.write_index = static_cast<uint8_t>(val + 1);
    vga.dac.pel_index = 0;
    vga.dac.state = 0;
}

static uint32_t read_p3c7(uint32_t port, uint32_t iolen) { return vga.dac.state == 0 ? 3 : 0; }

static void write_p3c8(uint32_t port, uint32_t val, uint32_t iolen) {
    vga.dac.write_index = static_cast<uint8_t>(val);
    vga.dac.read_index = static_cast<uint8_t>(val - 1);
    vga.dac.pel_index = 0;
    vga.dac.state = 1;
}

static uint32_t read_p3c8(uint32_t port, uint32_t iolen) { return vga.dac.write_index; }

static void write_p3c9(uint32_t port, uint32_t val, uint32_t iolen) {
    VGA_Dac& dac = vga.dac;
    const uint8_t v = val & 0x3F;
    const uint32_t w = dac.write_index;
    switch (dac.pel_index) {
    case 0:
        dac.rgb[w].red = v;
        dac.pel_index = 1;
        return;
    case 1:
        dac.rgb[w].green = v;
        dac.pel_index = 2;
        return;
    default: break;
    }
    // Blue completes the colour. Red and green only changed the table, so no half-written colour
    // reaches the screen.
    dac.rgb[w].blue = v;
    if (vga.mode == VGAMODE_VGA || vga.mode == VGAMODE_LIN8) {
        VGA_DAC_SendColor(w, w & dac.pel_mask);
        // Slots that mask down to w show it too: with mask 0Fh and w = 3, these are 13h, 23h and
        // so on to F3h. Masking never raises a number, so only higher slots need a look.
        if (dac.pel_mask != 0xFF && (w & dac.pel_mask) == w && w != 255) {
            for (uint32_t i = w + 1; i < 256; i++)
                if ((i & dac.pel_mask) == w) VGA_DAC_SendColor(i, w);
        }
    } else {
        VGA_DAC_UpdateCombined(w);
    }
    dac.write_index = static_cast<uint8_t>(w + 1);
    dac.pel_index = 0;
}

static uint32_t read_p3c9(uint32_t port, uint32_t iolen) {
    VGA_Dac& dac = vga.dac;
    // The reference is bound before read_index moves on, so the blue read still returns the old
    // entry.
    const VGA_RGBEntry& e = dac.rgb[dac.read_index];
    switch (dac.pel_index) {
    case 0:
        dac.pel_index = 1;
        return e.red;
    case 1:
        dac.pel_index = 2;
        return e.green;
    default:
        dac.pel_index = 0;
        dac.read_index++;
        return e.blue;
    }
}

void VGA_SetupDAC() {
    // Set on all machines, because VGA_DAC_CombineColor applies the mask too; the ports exist only
    // on a VGA.
    vga.dac.pel_mask = 0xFF;
    vga.dac.pel_index = 0;
    vga.dac.state = 0;
    vga.dac.write_index = 0;
    vga.dac.read_index = 0;
    if (machine != MACHINE_VGA) return;
    IO_RegisterWriteHandler(0x3C6, write_p3c6, IO_WIDTH_BYTE);
    IO_RegisterReadHandler(0x3C6, read_p3c6, IO_WIDTH_BYTE);
    IO_RegisterWriteHandler(0x3C7, write_p3c7, IO_WIDTH_BYTE);
    IO_RegisterReadHandler(0x3C7, read_p3c7, IO_WIDTH_BYTE);
    IO_RegisterWriteHandler(0x3C8, write_p3c8, IO_WIDTH_BYTE);
    IO_RegisterReadHandler(0x3C8, read_p3c8, IO_WIDTH_BYTE);
    IO_RegisterWriteHandler(0x3C9, write_p3c9, IO_WIDTH_BYTE);
    IO_RegisterReadHandler(0x3C9, read_p3c9, IO_WIDTH_BYTE);
}
