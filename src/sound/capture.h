// Capture files: the mixer output as WAV, the MIDI stream as a standard MIDI file, numbered
// files in the capture directory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class Section;

// Capture switches.
constexpr uint32_t CAPTURE_WAVE = 0x01;
constexpr uint32_t CAPTURE_MIDI = 0x04;
constexpr uint32_t CAPTURE_IMAGE = 0x08;
constexpr uint32_t CAPTURE_VIDEO = 0x10;
extern uint32_t CaptureState;

// A fresh numbered file "<program>_NNN<extension>" in the capture directory, open for writing;
// null (with the reason shown) when there is none.
FILE* OpenCaptureFile(const char* type, const char* extension);
// The name part a program name gives a capture file: lower case letters and digits, "_" for
// every other byte, so that no guest-chosen name leaves the directory.
std::string CAPTURE_FilePrefix(const std::string& program);

void CAPTURE_AddWave(uint32_t rate, uint32_t frames, const int16_t* data);
void CAPTURE_AddMidi(bool sysex, uint32_t len, const uint8_t* data);
// A picture of XRGB8888 pixels as a fresh numbered PNG; false when none was written.
bool CAPTURE_WritePicture(const uint32_t* pixels, uint32_t width, uint32_t height, uint32_t pitch);
void CAPTURE_ScreenshotEvent(bool pressed);
void CAPTURE_WaveEvent(bool pressed);
void CAPTURE_MidiEvent(bool pressed);
void CAPTURE_VideoStart();
void CAPTURE_VideoStop();
void CAPTURE_AddImage(uint32_t width, uint32_t height, uint32_t bpp, uint32_t pitch, uint32_t flags, float fps,
                      const uint8_t* data, const uint8_t* pal);

void HARDWARE_Init(Section* sec);
