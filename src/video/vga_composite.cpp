// The CGA's composite colour: the colour a composite monitor shows for each carrier phase and
// dot pattern of the CGA's video signal, from the colour select, the mode register, the CGA
// model (early or late) and the user's hue shift. The composite line converter draws with the
// 160 render palette entries computed here.
#include <cmath>

#include "machine/hotkeys.h"
#include "machine/karvel.h"
#include "machine/logging.h"
#include "machine/support.h"
#include "video/render.h"
#include "video/vga.h"
#include "video/vga_other.h"

static const double kTau = 6.28318531;
static const double kHueStepDegrees = 5.0;

// Chroma delay of each colour (colour AND 7), in degrees.
static const double chroma_pixel_delays[8] = {
    0, 45.10227272727273, 57.34431818181818, 50.90113636363636,
    57.34431818181818, 50.90113636363636, 57.34431818181818, 50.90113636363636,
};

// Base phase of the chroma waveform of colour bits 1-6, in degrees.
static const double kChromaPhase[6] = {270, 124.69090909090909, 180, 0, 304.6909090909091, 90};

struct CompositeModel {
    double chroma_weight;  // b
    double saturation;     // s
    double level[16];      // L[c]
};

static const CompositeModel kEarlyModel = {
    0.72, 0.6, {0, 0, 0, 0, 0, 0, 0, 0, 0.28, 0.28, 0.28, 0.28, 0.28, 0.28, 0.28, 0.28}};
static const CompositeModel kLateModel = {
    0.29, 0.7, {0, 0.07, 0.22, 0.29, 0.10, 0.17, 0.32, 0.39, 0.32, 0.39, 0.54, 0.61, 0.42, 0.49, 0.64, 0.71}};

// Render palette base of each carrier phase's patterns.
static const uint8_t kPhaseBase[4] = {0x70, 0xC0, 0x30, 0x80};

bool cga_late_model = false;
uint8_t cga16_color_select = 0;
double composite_hue_shift = 0.0;

static inline double Clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

static inline uint8_t ToByte(double linear) {
    const double v = linear < 0.0 ? 0.0 : std::pow(linear, 0.45454545454545453) * 255.0;
    const double t = std::trunc(v);
    return static_cast<uint8_t>(t < 0.0 ? 0 : (t > 255.0 ? 255 : t));
}

void update_cga16_color() {
    const CompositeModel& model = cga_late_model ? kLateModel : kEarlyModel;
    const double b = model.chroma_weight;
    const uint8_t select = cga16_color_select;
    const uint8_t mode = vga.gate_array.mode_control;
    const uint32_t c = select & 0x0F;

    // Hue adjustment: colour select 8 has no chroma of its own to centre on.
    double hue;
    if (c == 8) {
        hue = -7.731818181818181;
    } else {
        const uint32_t k = c ? c : 15;
        hue = (b * chroma_pixel_delays[k & 7] + model.level[k] * 19.973863636363635) / (b + model.level[k]) -
              27.705681818181816;
    }

    double wave[8][4];
    for (uint32_t p = 0; p < 4; p++) {
        wave[0][p] = 0.0;
        wave[7][p] = 1.0;
        for (uint32_t r = 1; r <= 6; r++) {
            const double t = p * 0.25 + (hue + kChromaPhase[r - 1]) / 360.0;
            wave[r][p] = 0.4928409090909091 + 0.6362977969227187 * std::sin(t * kTau) +
                         0.014313353359571861 * std::cos(t * kTau) + 0.0006436246355529065 * std::sin(2 * t * kTau);
        }
    }

    const bool alt_palette = (select & 0x20) || (mode & 0x04);
    uint32_t pal[4] = {c, alt_palette ? 3u : 2u, ((select & 0x20) && !(mode & 0x04)) ? 5u : 4u, alt_palette ? 7u : 6u};
    if (select & 0x10)
        for (uint32_t i = 1; i < 4; i++) pal[i] += 8;
    const bool burst = !(mode & 0x04);
    const bool hires = (mode & 0x10) != 0;
    const double origin = (hue - 57.0 - composite_hue_shift) * kTau / 360.0;

    for (uint32_t x = 0; x < 4; x++) {
        double sn[4], cs[4];
        for (uint32_t j = 0; j < 4; j++) {
            const double angle = origin + (x + j) * kTau * 0.25;
            sn[j] = std::sin(angle);
            cs[j] = std::cos(angle);
        }
        const uint32_t count = (x & 1) ? 64 : 16;
        for (uint32_t v = 0; v < count; v++) {
            uint32_t col[4];
            if (!hires) {
                if (x & 1) {
                    col[0] = pal[(v >> 4) & 3];
                    col[1] = col[2] = pal[(v >> 2) & 3];
                    col[3] = pal[v & 3];
                } else {
                    col[0] = col[1] = pal[(v >> 2) & 3];
                    col[2] = col[3] = pal[v & 3];
                }
            } else {
                const uint32_t m = (x & 1) ? 2 : 1;
                for (uint32_t j = 0; j < 4; j++) col[j] = ((v >> (3 - j)) & m) ? c : 0;
            }
            double y[4];
            for (uint32_t j = 0; j < 4; j++) {
                const uint32_t bits = col[j] & 7;
                const uint32_t r = bits == 0 ? 0 : (burst ? bits : 7);
                y[j] = model.level[col[j]] + b * wave[r][(x + j) & 3];
            }
            const double Y = Clamp(0.25 * (y[0] + y[1] + y[2] + y[3]), 0.0, 1.0);
            double I = 0.0, Q = 0.0;
            if (burst) {
                const double s = model.saturation;
                I = Clamp(s * 0.25 * (2 * y[0] * cs[0] + 2 * y[1] * cs[1] + 2 * y[2] * cs[2] + 2 * y[3] * cs[3]), -0.5957,
                          0.5957);
                Q = Clamp(s * 0.25 * (2 * y[0] * sn[0] + 2 * y[1] * sn[1] + 2 * y[2] * sn[2] + 2 * y[3] * sn[3]), -0.5226,
                          0.5226);
            }
            const double R = std::pow(Clamp((Y + 0.9563 * I + 0.621 * Q - 0.075) / 0.925, 0.0, 1.0), 2.2);
            const double G = std::pow(Clamp((Y - 0.2721 * I - 0.6474 * Q - 0.075) / 0.925, 0.0, 1.0), 2.2);
            const double B = std::pow(Clamp((Y - 1.1069 * I + 1.7046 * Q - 0.075) / 0.925, 0.0, 1.0), 2.2);
            const uint8_t red = ToByte(1.5073 * R - 0.3725 * G - 0.0832 * B);
            const uint8_t green = ToByte(-0.0275 * R + 0.935 * G + 0.067 * B);
            const uint8_t blue = ToByte(-0.0272 * R - 0.0401 * G + 1.1677 * B);
            RENDER_SetPal(static_cast<uint8_t>(kPhaseBase[x] + v), red, green, blue);
        }
    }
}

void CGA_Model(bool late) {
    cga_late_model = late;
    update_cga16_color();
}

// Hot keys outlive the machine that registered them; these act only on a CGA.
void IncreaseHue(bool pressed) {
    if (!pressed || machine != MACHINE_CGA) return;
    composite_hue_shift += kHueStepDegrees;
    update_cga16_color();
    LOG(Vga, Debug, "Hue at %f", composite_hue_shift);
}

void DecreaseHue(bool pressed) {
    if (!pressed || machine != MACHINE_CGA) return;
    // F11 with right Ctrl is "inchue"; the mapper lets the plain F11 key fire with it too.
    if (MAPPER_ModifierValue() >= 2) return;
    composite_hue_shift -= kHueStepDegrees;
    update_cga16_color();
    LOG(Vga, Debug, "Hue at %f", composite_hue_shift);
}

void CGAModel(bool pressed) {
    if (!pressed || machine != MACHINE_CGA) return;
    cga_late_model = !cga_late_model;
    update_cga16_color();
    LOG(Vga, Debug, "%s model CGA selected", cga_late_model ? "Late" : "Early");
}
