// What the picture's three parts share: the line converters that turn video memory into source
// lines, the display set-up that picks one for the mode, and the frame timer that calls it a
// line at a time.
#pragma once

#include <cstdint>

// Video memory from vidstart as the renderer's source line; line is the scan line in the row.
using VGA_LineConverter = uint8_t* (*)(uint32_t vidstart, uint32_t line);
// The converter of the mode set up.
extern VGA_LineConverter draw_line_converter;

// The line a converter builds (and a blank line is drawn from).
extern uint8_t TempLine[];
// The mask of a text cell's font bits by its blink attribute bit: [1] blanks blinking text.
extern uint32_t FontMask[2];

// Drops the text lines kept from earlier frames: the set-up starts the next frame afresh.
void VGA_ForgetTextLines();

uint8_t* VGA_Draw_1BPP_Line(uint32_t vidstart, uint32_t line);
uint8_t* VGA_Draw_2BPP_Line(uint32_t vidstart, uint32_t line);
uint8_t* VGA_Draw_2BPPHiRes_Line(uint32_t vidstart, uint32_t line);
uint8_t* VGA_Draw_4BPP_Line(uint32_t vidstart, uint32_t line);
uint8_t* VGA_Draw_4BPP_Line_Double(uint32_t vidstart, uint32_t line);
uint8_t* VGA_Draw_CGA16_Line(uint32_t vidstart, uint32_t line);
uint8_t* VGA_Draw_Linear_Line(uint32_t vidstart, uint32_t line);
uint8_t* VGA_Draw_Xlat16_Linear_Line(uint32_t vidstart, uint32_t line);
uint8_t* VGA_TEXT_Draw_Line(uint32_t vidstart, uint32_t line);
uint8_t* VGA_TEXT_Xlat16_Draw_Line(uint32_t vidstart, uint32_t line);
uint8_t* VGA_TEXT_Herc_Draw_Line(uint32_t vidstart, uint32_t line);
uint8_t* VGA_Draw_VGA_Line_HWMouse(uint32_t vidstart, uint32_t line);
uint8_t* VGA_Draw_LIN16_Line_HWMouse(uint32_t vidstart, uint32_t line);
uint8_t* VGA_Draw_LIN32_Line_HWMouse(uint32_t vidstart, uint32_t line);

// The frame timer's events, taken off the queue by the set-up when the timing changes.
void VGA_RemoveLineEvents();
void VGA_RemoveFrameEvents();
// Without a mode the frame timer keeps the frontend's frames coming at a fixed rate.
void VGA_StartIdleFrames();
