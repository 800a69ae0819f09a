// MPU-401 MIDI interface: UART and intelligent mode.
#pragma once

#include <cstdint>

class Section;

struct MpuTrack {
    int32_t countdown;  // ticks until the event is due
    uint8_t bytes[8];
    uint8_t system_byte;
    uint8_t byte_count;
    uint8_t message_length;  // of the last MIDI message, for running status
    uint8_t kind;            // 0 empty, 1 mark, 2 system message, 3 MIDI message, 4 command
};

struct MpuState {
    bool intelligent_type;
    uint32_t current_mode;  // 0 UART, 1 intelligent
    uint32_t irq_line;
    uint8_t out_queue[32];
    uint32_t queue_head, queue_count;
    MpuTrack tracks[8];
    MpuTrack conductor_track;
    bool conductor_on, conductor_request, conductor_enabled;
    bool skip_ack;
    bool play_on;
    bool resetting;
    bool sending_data, sending_system, first_send_byte;
    bool irq_raised;
    bool immediate;
    bool eoi_pending;
    int32_t data_state;  // -1 nothing expected, 0 timing byte, 1 first byte, 2 second command byte
    uint32_t data_command;
    uint32_t deferred_command;  // command + 1 received during a reset
    uint8_t track_mask, counter_mask, active_tracks;
    uint16_t channel_mask;
    uint16_t request_mask;  // bit i asks for request byte F0h + i
    uint8_t track, previous_track;
    uint8_t ticks_per_beat, beats_per_minute;
    uint8_t relative_tempo, tempo_graduation;
    uint8_t host_clock_rate, host_clock_count, host_clock_saved;
    bool host_clock_on;
};

extern MpuState mpu;

void MPU401_WriteData(uint32_t port, uint32_t val, uint32_t iolen);
uint32_t MPU401_ReadData(uint32_t port, uint32_t iolen);
void MPU401_WriteCommand(uint32_t port, uint32_t val, uint32_t iolen);
uint32_t MPU401_ReadStatus(uint32_t port, uint32_t iolen);
void MPU401_Init(Section* sec);
