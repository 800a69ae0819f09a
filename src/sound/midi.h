// The MIDI layer: the bytes the emulated MIDI interfaces send go to the frontend's MIDI output,
// and as whole messages and SysEx blocks to the selected handler and the MIDI capture.
#pragma once

#include <cstdint>

class Program;
class Section;

class MidiHandler {
public:
    MidiHandler();
    MidiHandler(const MidiHandler&) = delete;
    MidiHandler& operator=(const MidiHandler&) = delete;
    virtual bool Open(const char* config);
    virtual void Close() {}
    virtual void PlayMsg(const uint8_t* message) {}
    virtual void PlaySysex(const uint8_t* data, uint32_t len) {}
    virtual const char* GetName() { return "none"; }
    virtual void ListAll(Program* program) {}
    virtual ~MidiHandler() = default;

    MidiHandler* next;
};

// Writes OSS sequencer records (5, byte, unit, 0) to a character device.
class MidiHandler_oss : public MidiHandler {
public:
    bool Open(const char* config) override;
    void Close() override;
    void PlayMsg(const uint8_t* message) override;
    void PlaySysex(const uint8_t* data, uint32_t len) override;
    const char* GetName() override { return "oss"; }

private:
    int sequencer_fd = -1;
    uint8_t sequencer_unit = 0;
    bool opened = false;
};

// Length of a message by its status byte (0 for data bytes and open-ended ones).
extern const uint8_t MIDI_evt_len[256];

// The only way bytes leave the emulated MIDI interfaces.
void MIDI_RawOutByte(uint8_t byte);
bool MIDI_Available();
// True while a delayed-SysEx gap is still running: the interfaces report "not ready".
bool MIDI_Busy();
// Once per frontend frame, before the frontend's flush: bytes held back by a SysEx gap that has
// passed go out.
void MIDI_FrameFlush();
// MIXER /LISTMIDI.
void MIDI_ListAll(Program* program);
// The selected handler's name, or null (tests).
const char* MIDI_HandlerName();
void MIDI_Init(Section* sec);

// The frontend's MIDI output, implemented by the binding: whether it takes bytes now, and one
// byte delta microseconds after the one before.
bool MIDI_HostOutputEnabled();
void MIDI_HostWrite(uint8_t data, uint32_t delta);
