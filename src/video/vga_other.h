// The pre-EGA adapters (Hercules, CGA, Tandy, PCjr) and the CGA's composite colour model: what
// the two units share, and what tests and tools look at.
#pragma once

#include <cstdint>

// Composite output: 0 auto (640-dot graphics with the colour burst on), 1 always, 2 never.
extern uint8_t cga_comp;

// The composite colour model's inputs.
extern bool cga_late_model;
extern uint8_t cga16_color_select;
extern double composite_hue_shift;  // degrees

// Recomputes the 160 composite entries of the render palette (30h-3Fh, 70h-FFh).
void update_cga16_color();

// Hot-key handlers; each acts on the press only.
void IncreaseHue(bool pressed);
void DecreaseHue(bool pressed);
void CGAModel(bool pressed);
