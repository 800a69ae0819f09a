// MPU-401 at 330h/331h with IRQ 9: UART mode passes data bytes to the MIDI layer; intelligent
// mode is the card's playback sequencer with eight tracks, a conductor and a tempo clock.
#include <cstring>
#include <strings.h>

#include "hardware/inout.h"
#include "hardware/pic.h"
#include "machine/setup.h"
#include "sound/midi.h"
#include "sound/mpu401.h"

// Keeps the card's whole state in mpu and works on it from two sides: the port handlers the host
// calls and timed PIC events. In intelligent mode ClockEvent counts each active track down, and
// UpdateTrack plays a due event and sets a request bit. EOIHandler turns one bit into a queued
// byte, for which QueueByte raises the IRQ. The host reads that byte through ReadData, which
// selects the track, and answers with the next event through MPU401_WriteData, and EndOfEvent
// closes the exchange. Countdowns stand still while irq_raised is set, so a request holds the
// sequencer until it is answered.
static const uint32_t kDataPort = 0x330;
static const uint32_t kCommandPort = 0x331;
static const uint32_t kIrq = 9;
static const uint32_t kQueueSize = 32;
static const uint8_t kAck = 0xFE;
static const uint8_t kVersion = 0x15;
static const uint8_t kRevision = 0x01;
static const float kEoiDelayMs = 0.06f;
static const float kResetMs = 14.0f;
static const uint8_t kTimingRequest = 0xF0;  // track countdown while the host is asked
static const uint8_t kStatusBase = 0x3F;
static const uint8_t kStatusNotReady = 0x40;
static const uint8_t kStatusEmpty = 0x80;
// Request bits beyond the eight tracks.
static const uint32_t kReqConductor = 9, kReqAllEnd = 12, kReqClock = 13;

enum MpuMode { M_UART = 0, M_INTELLIGENT = 1 };
// UpdateTrack sends bytes just for T_MIDI_NORM and ends the track on a T_MARK holding FCh; the
// other kinds pass without output. T_OVERFLOW also marks a slot with no event waiting, and
// T_COMMAND is used by the conductor alone.
enum MpuKind { T_OVERFLOW = 0, T_MARK = 1, T_MIDI_SYS = 2, T_MIDI_NORM = 3, T_COMMAND = 4 };

// Outlives the MPU401 object, so the constructor has to set what an earlier card may have left
// behind.
MpuState mpu;
// Bytes of the direct message in progress and how many it takes (0: until F7h).
static uint32_t direct_count = 0, direct_length = 0;

// Declared ahead because Reset cancels events by handler address and because ResetDone and
// WriteCommand refer to each other.
static void ClockEvent(uint32_t);
static void EOIHandler(uint32_t);
static void ResetDone(uint32_t);
static void WriteCommand(uint32_t port, uint32_t val, uint32_t iolen);

// Length of one sequencer tick. The reset values of 120 ticks per beat and 100 beats per minute
// give 60000 / 12000 = 5 ms. Neither factor may be zero: the timebase table and the clamp on
// command E0h see to that.
static float TickMs() { return 60000.0f / static_cast<float>(mpu.ticks_per_beat * mpu.beats_per_minute); }

static void QueueByte(uint8_t data) {
    // Swallows exactly one byte: the acknowledge of a conductor command that ReadData runs on the
    // card's own behalf, which the host never sent and must not see.
    if (mpu.skip_ack) {
        mpu.skip_ack = false;
        return;
    }
    // The interrupt is raised just on the step from empty to non-empty; bytes added behind an
    // unread one bring no further IRQ. In UART mode on a "uart" card the host has to poll the
    // status port.
    if (mpu.queue_count == 0 && mpu.intelligent_type) {
        mpu.irq_raised = true;
        PIC_ActivateIRQ(mpu.irq_line);
    }
    // With 32 bytes waiting, a new byte is dropped and the older ones are kept.
    if (mpu.queue_count < kQueueSize) {
        mpu.out_queue[(mpu.queue_head + mpu.queue_count) % kQueueSize] = data;
        ++mpu.queue_count;
    }
}

static void ClearQueue() { mpu.queue_head = mpu.queue_count = 0; }

static void AllNotesOff() {
    for (uint8_t status = 0xB0; status < 0xBF; ++status) {
        MIDI_RawOutByte(status);
        MIDI_RawOutByte(0x7B);
        MIDI_RawOutByte(0x00);
    }
}

static void ClearTracks() {
    for (MpuTrack& t : mpu.tracks) {
        t.countdown = 0;
        t.kind = T_OVERFLOW;
    }
    mpu.conductor_track.countdown = 0;
    mpu.conductor_track.kind = T_OVERFLOW;
}

// Leaves a pending ResetDone and the queued bytes alone. The reset command relies on the first,
// since it schedules ResetDone before calling this.
static void Reset() {
    PIC_DeActivateIRQ(mpu.irq_line);
    mpu.current_mode = mpu.intelligent_type ? M_INTELLIGENT : M_UART;
    PIC_RemoveEvents(ClockEvent);
    PIC_RemoveEvents(EOIHandler);
    mpu.track_mask = 0;
    mpu.counter_mask = 0xFF;
    mpu.active_tracks = 0;
    mpu.data_state = -1;
    mpu.ticks_per_beat = 120;
    mpu.beats_per_minute = 100;
    mpu.relative_tempo = 40;
    mpu.tempo_graduation = 0;
    mpu.host_clock_rate = 60;
    mpu.host_clock_count = mpu.host_clock_saved = 0;
    mpu.host_clock_on = false;
    mpu.sending_data = mpu.sending_system = mpu.eoi_pending = mpu.irq_raised = mpu.play_on = false;
    mpu.data_command = 0;
    mpu.conductor_on = mpu.conductor_request = mpu.conductor_enabled = mpu.skip_ack = false;
    mpu.channel_mask = 0xFFFF;
    mpu.request_mask = 0;
    ClearTracks();
}

// ---- Tracks ----

static void UpdateTrack(uint8_t t) {
    MpuTrack& track = mpu.tracks[t];
    // Of the marks, just FCh ends a track. Its request bit goes too, so the host isn't asked for
    // more data on a finished track.
    if (track.kind == T_MARK && track.system_byte == 0xFC) {
        MIDI_RawOutByte(0xFC);
        mpu.request_mask &= ~(1u << t);
        mpu.active_tracks &= static_cast<uint8_t>(~(1u << t));
    } else if (track.kind == T_MIDI_NORM) {
        for (uint8_t i = 0; i < track.byte_count && i < sizeof(track.bytes); ++i) MIDI_RawOutByte(track.bytes[i]);
    }
    if (mpu.active_tracks & (1u << t)) {
        // Bytes are left in place and only the count is cleared, because bytes[0] is the status a
        // later running-status event reuses. The countdown of 240 ticks then applies if the host
        // supplies no timing: at 5 ms a tick, the track asks again after 1.2 seconds.
        track.kind = T_OVERFLOW;
        track.byte_count = 0;
        track.countdown = kTimingRequest;
        mpu.request_mask |= 1u << t;
    } else if (!mpu.conductor_on && mpu.active_tracks == 0) {
        // While the conductor is still on, the end of the last track is not reported here;
        // UpdateConductor reports it when the conductor ends.
        mpu.request_mask |= 1u << kReqAllEnd;
    }
}

// Runs when the conductor's countdown expires, but doesn't execute the stored command: that
// happens in ReadData once the host reads the F9h requested here. A stored FCh ends the conductor,
// and bytes[0] is cleared so the next start doesn't end at once on the old value.
static void UpdateConductor() {
    MpuTrack& c = mpu.conductor_track;
    if (c.bytes[0] == 0xFC) {
        mpu.conductor_on = false;
        c.bytes[0] = 0;
        mpu.request_mask &= ~(1u << kReqConductor);
        if (mpu.active_tracks == 0) mpu.request_mask |= 1u << kReqAllEnd;
    } else {
        c.countdown = kTimingRequest;
        c.byte_count = 0;
        mpu.request_mask |= 1u << kReqConductor;
    }
}

static void EOIHandler(uint32_t) {
    mpu.eoi_pending = false;
    // An event with timing 0 is played here without waiting for a tick. Doing it before the
    // request test lets the track's new request go out in the same call.
    if (mpu.immediate) {
        mpu.immediate = false;
        if (mpu.conductor_request)
            UpdateConductor();
        else
            UpdateTrack(mpu.track);
    }
    if (mpu.request_mask == 0) {
        mpu.irq_raised = false;
        return;
    }
    // The mask is nonzero here, so the search ends. The lowest bit goes first: tracks, then
    // conductor, then end of all tracks, then host clock. The byte is F0h plus the bit, so track 2
    // gives F2h, the conductor F9h and the end of all tracks FCh.
    uint32_t i = 0;
    while (!(mpu.request_mask & (1u << i))) ++i;
    // Cleared before QueueByte, which sets it again when it raises the IRQ for the new byte.
    mpu.irq_raised = false;
    QueueByte(static_cast<uint8_t>(0xF0 + i));
    mpu.request_mask &= ~(1u << i);
}

// Ends the host's answer to a request. An event with timing 0 is played a moment later through the
// delayed EOIHandler; otherwise the handler runs now, unless a delayed call is already on its way
// and will do the work.
static void EndOfEvent() {
    if (mpu.immediate) {
        mpu.eoi_pending = true;
        PIC_AddEvent(EOIHandler, kEoiDelayMs);
    } else if (!mpu.eoi_pending) {
        EOIHandler(0);
    }
}

static void ClockEvent(uint32_t) {
    if (mpu.current_mode == M_UART) return;
    if (!mpu.irq_raised) {
        if (mpu.play_on) {
            for (uint8_t t = 0; t < 8; ++t) {
                if (!(mpu.active_tracks & (1u << t))) continue;
                // A timing of 5 plays on the fifth tick counted, when the countdown goes from 1 to
                // 0. Several tracks may fall due in one tick; each leaves its own request bit, and
                // they are served one exchange at a time.
                if (--mpu.tracks[t].countdown <= 0) UpdateTrack(t);
            }
            if (mpu.conductor_on && --mpu.conductor_track.countdown <= 0) UpdateConductor();
        }
        // The reset rate of 60 ticks at 120 ticks per beat asks for FDh twice per beat.
        if (mpu.host_clock_on && ++mpu.host_clock_count >= mpu.host_clock_rate) {
            mpu.request_mask |= 1u << kReqClock;
            mpu.host_clock_count = 0;
        }
        if (!mpu.irq_raised && mpu.request_mask) EOIHandler(0);
    }
    // Reschedules itself even while counting is held, and recomputes the delay, so a new tempo or
    // timebase applies from the next tick scheduled. The return in UART mode skips this and
    // thereby ends the chain.
    PIC_AddEvent(ClockEvent, TickMs());
}

static void ResetDone(uint32_t) {
    // Both fields are cleared before the command is replayed; with resetting still set,
    // WriteCommand would only defer it again.
    mpu.resetting = false;
    if (mpu.deferred_command) {
        const uint32_t command = mpu.deferred_command - 1;
        mpu.deferred_command = 0;
        WriteCommand(kCommandPort, command, 1);
    }
}

// ---- Ports ----

static uint32_t ReadStatus(uint32_t, uint32_t) {
    uint8_t status = kStatusBase;
    // Not ready while a command waits out a reset, or while the MIDI layer holds bytes back.
    if (mpu.deferred_command || MIDI_Busy()) status |= kStatusNotReady;
    // The two upper bits are set for "no": an idle, ready card reads BFh, and one with a byte
    // waiting reads 3Fh.
    if (!mpu.queue_count) status |= kStatusEmpty;
    return status;
}

static void WriteCommand(uint32_t, uint32_t val, uint32_t) {
    if (mpu.current_mode == M_UART && val != 0xFF) return;
    if (mpu.resetting) {
        // A command sent during a reset is held for ResetDone, stored plus one so that command 0
        // differs from "none". One slot exists, so a later command replaces an earlier one.
        // Another FFh with nothing held restarts the reset time instead.
        if (mpu.deferred_command || val != 0xFF) {
            mpu.deferred_command = val + 1;
            return;
        }
        PIC_RemoveEvents(ResetDone);
    }
    // Two independent bit pairs: bits 0-1 choose the MIDI stop, start or continue byte, bits 2-3
    // stop or start playback. 0Ah therefore sends FAh and starts playing, and 05h sends FCh and
    // stops.
    if (val <= 0x2F) {
        switch (val & 3) {
            case 1:
                MIDI_RawOutByte(0xFC);
                mpu.host_clock_saved = mpu.host_clock_count;
                break;
            case 2:
                MIDI_RawOutByte(0xFA);
                mpu.host_clock_count = mpu.host_clock_saved = 0;
                break;
            case 3:
                MIDI_RawOutByte(0xFB);
                mpu.host_clock_count = mpu.host_clock_saved;
                break;
        }
        switch (val & 0xC) {
            case 4:
                // Playback and the host clock share one ClockEvent chain. It is cancelled just
                // when the other user is off, and added just when neither was on; a second chain
                // would double the tempo.
                if (mpu.play_on && !mpu.host_clock_on) PIC_RemoveEvents(ClockEvent);
                mpu.play_on = false;
                AllNotesOff();
                break;
            case 8:
                if (!mpu.play_on && !mpu.host_clock_on) PIC_AddEvent(ClockEvent, TickMs());
                // Dropping unread bytes leaves the queue empty, so the acknowledge queued below
                // raises a fresh IRQ.
                ClearQueue();
                mpu.play_on = true;
                break;
        }
    } else if (val >= 0xA0 && val <= 0xA7) {
        // A track whose counter_mask bit is clear gets the acknowledge alone, without a counter
        // byte.
        if (mpu.counter_mask & (1u << (val & 7))) QueueByte(static_cast<uint8_t>(mpu.tracks[val & 7].countdown));
    } else if (val >= 0xC2 && val <= 0xC8) {
        static const uint8_t kTimebases[] = {48, 72, 96, 120, 144, 168, 192};
        // C5h picks index 3, 120 ticks per beat.
        mpu.ticks_per_beat = kTimebases[val - 0xC2];
    } else if (val >= 0xD0 && val <= 0xD7) {
        mpu.previous_track = mpu.track;
        // The track is borrowed for one direct message; MPU401_WriteData puts previous_track back
        // when the message is complete or refused.
        mpu.track = val & 7;
        mpu.sending_data = true;
        mpu.sending_system = false;
        mpu.first_send_byte = true;
    } else {
        switch (val) {
            case 0x3F:
                // Still acknowledged, but from here on every command except FFh is ignored.
                mpu.current_mode = M_UART;
                break;
            case 0x8E: mpu.conductor_enabled = false; break;
            case 0x8F: mpu.conductor_enabled = true; break;
            case 0x94:
                if (mpu.host_clock_on && !mpu.play_on) PIC_RemoveEvents(ClockEvent);
                mpu.host_clock_on = false;
                break;
            case 0x95:
                if (!mpu.host_clock_on && !mpu.play_on) PIC_AddEvent(ClockEvent, TickMs());
                mpu.host_clock_on = true;
                break;
            case 0xAB: QueueByte(kAck); QueueByte(0); return;
            case 0xAC: QueueByte(kAck); QueueByte(kVersion); return;
            case 0xAD: QueueByte(kAck); QueueByte(kRevision); return;
            case 0xAF: QueueByte(kAck); QueueByte(mpu.beats_per_minute); return;
            case 0xB1: mpu.relative_tempo = 40; break;
            case 0xB8:
            case 0xB9:
                AllNotesOff();
                ClearTracks();
                mpu.conductor_on = mpu.conductor_enabled;
                if (!mpu.conductor_on) mpu.conductor_request = false;
                mpu.request_mask = 0;
                mpu.active_tracks = mpu.track_mask;
                // Holds the countdowns until the host has read the acknowledge: ReadData passes
                // FEh to EndOfEvent, and EOIHandler, finding no request, releases the clock.
                mpu.irq_raised = true;
                break;
            case 0xDF:
                mpu.sending_data = false;
                mpu.sending_system = true;
                mpu.first_send_byte = true;
                break;
            case 0xE0: case 0xE1: case 0xE2: case 0xE4: case 0xE6: case 0xE7:
            case 0xEC: case 0xED: case 0xEE: case 0xEF:
                // The command takes effect when its operand arrives at the data port.
                mpu.data_command = val;
                break;
            case 0xFF: {
                // Read before Reset overwrites the mode. A reset out of UART mode gives no
                // acknowledge.
                const bool was_uart = mpu.current_mode == M_UART;
                PIC_AddEvent(ResetDone, kResetMs);
                mpu.resetting = true;
                Reset();
                if (was_uart) return;
                break;
            }
            default: break;
        }
    }
    QueueByte(kAck);
}

static uint32_t ReadData(uint32_t, uint32_t) {
    // An empty queue reads as FEh, the same value as an acknowledge, and in intelligent mode is
    // handled like one below.
    uint8_t data = kAck;
    if (mpu.queue_count) {
        data = mpu.out_queue[mpu.queue_head];
        mpu.queue_head = (mpu.queue_head + 1) % kQueueSize;
        --mpu.queue_count;
    }
    if (!mpu.intelligent_type) return data;
    // Taking the last byte lowers the line, but irq_raised stays set until EOIHandler runs, so the
    // clock keeps waiting for the host's answer.
    if (mpu.queue_count == 0) PIC_DeActivateIRQ(mpu.irq_line);
    if (data >= 0xF0 && data <= 0xF7) {
        mpu.track = data & 7;
        mpu.data_state = 0;
        mpu.conductor_request = false;
    } else if (data >= 0xFC && data <= 0xFE) {
        // These bytes ask the host for no data, so the exchange closes at once and the next
        // request can go out.
        mpu.data_state = -1;
        EndOfEvent();
    } else if (data == 0xF9) {
        mpu.conductor_request = true;
        mpu.data_state = 0;
        MpuTrack& c = mpu.conductor_track;
        // The conductor command given in answer to the last F9h is executed now. Its second byte
        // is passed on just if the command asked for one; otherwise it would be taken as the
        // timing byte of the next event. Setting the kind back to T_OVERFLOW afterwards keeps the
        // command from running twice.
        if (c.kind != T_OVERFLOW) {
            mpu.skip_ack = true;
            WriteCommand(kCommandPort, c.bytes[0], 1);
            if (mpu.data_command) MPU401_WriteData(kDataPort, c.bytes[1], 1);
        }
        c.kind = T_OVERFLOW;
    }
    return data;
}

static void SendDirect(uint8_t b) { MIDI_RawOutByte(b); }

// Tries the possible receivers in a fixed order: a command's operand, a direct track message, a
// direct system message, then the conductor or track event being answered. An earlier one takes
// the byte whole, so a direct message can be sent while an event is awaited.
void MPU401_WriteData(uint32_t, uint32_t value, uint32_t) {
    const uint8_t val = static_cast<uint8_t>(value);
    if (mpu.current_mode == M_UART) {
        MIDI_RawOutByte(val);
        return;
    }
    if (mpu.data_command) {
        switch (mpu.data_command) {
            // The clamp to 4-250 keeps TickMs from dividing by zero.
            case 0xE0: mpu.beats_per_minute = val < 4 ? 4 : val > 250 ? 250 : val; break;
            case 0xE7: mpu.host_clock_rate = val >> 2; break;
            case 0xEC: mpu.track_mask = val; break;
            case 0xED: mpu.counter_mask = val; break;
            case 0xEE: mpu.channel_mask = static_cast<uint16_t>((mpu.channel_mask & 0xFF00) | val); break;
            case 0xEF: mpu.channel_mask = static_cast<uint16_t>((mpu.channel_mask & 0x00FF) | (val << 8)); break;
            default: break;
        }
        // Cleared also for commands without a case above, such as E1h, so their operand is
        // consumed and not mistaken for event data.
        mpu.data_command = 0;
        return;
    }
    if (mpu.sending_data) {
        MpuTrack& t = mpu.tracks[mpu.track];
        if (mpu.first_send_byte) {
            mpu.first_send_byte = false;
            direct_count = 0;
            if (val >= 0xF0) {
                mpu.sending_data = false;
                mpu.track = mpu.previous_track;
                return;
            }
            if (val >= 0x80) {
                t.bytes[0] = val;
                // Lengths include the status byte: 90h 3Ch 40h is complete at 3, C0h 05h at 2.
                direct_length = (val >= 0xC0 && val <= 0xDF) ? 2 : 3;
            } else {
                // Running status: the first byte is already data, so the track's stored status is
                // sent ahead of it and counted.
                SendDirect(t.bytes[0]);
                direct_count = 1;
            }
        }
        if (direct_count < direct_length) {
            SendDirect(val);
            ++direct_count;
        }
        if (direct_count >= direct_length) {
            mpu.sending_data = false;
            mpu.track = mpu.previous_track;
        }
        return;
    }
    if (mpu.sending_system) {
        if (val == 0xF7) {
            SendDirect(val);
            mpu.sending_system = false;
            return;
        }
        if (mpu.first_send_byte) {
            mpu.first_send_byte = false;
            direct_count = 0;
            // F2h takes two data bytes, F3h one and F6h none. Any other first byte leaves the
            // length open.
            direct_length = val == 0xF2 ? 3 : val == 0xF3 ? 2 : val == 0xF6 ? 1 : 0;
        }
        if (direct_length == 0 || direct_count < direct_length) {
            SendDirect(val);
            ++direct_count;
        }
        if (direct_length && direct_count >= direct_length) mpu.sending_system = false;
        return;
    }
    // Once an event's bytes are in, further data bytes wait for the next request: nothing is
    // stored past the event's 8 bytes.
    if (mpu.conductor_request) {
        MpuTrack& c = mpu.conductor_track;
        switch (mpu.data_state) {
            case 0:
                c.byte_count = 0;
                // F0h and above in place of a timing means no command; the countdown keeps the 240
                // ticks set by UpdateConductor.
                if (val < 0xF0) {
                    c.countdown = val;
                    mpu.data_state = 1;
                    mpu.immediate = val == 0;
                } else {
                    mpu.data_state = -1;
                    EndOfEvent();
                }
                break;
            case 1:
                // F8h and F9h carry nothing to execute, so the slot stays empty and ReadData skips
                // it.
                c.kind = (val == 0xF8 || val == 0xF9) ? T_OVERFLOW : T_COMMAND;
                c.bytes[c.byte_count++] = val;
                // Commands E0h-EFh are stored with an operand, which state 2 collects.
                if (val >= 0xE0 && val <= 0xEF) {
                    mpu.data_state = 2;
                } else {
                    mpu.data_state = -1;
                    EndOfEvent();
                }
                break;
            case 2:
                c.bytes[c.byte_count++] = val;
                mpu.data_state = -1;
                EndOfEvent();
                break;
            default: break;
        }
        return;
    }
    MpuTrack& t = mpu.tracks[mpu.track];
    switch (mpu.data_state) {
        case 0:
            if (val < 0xF0) {
                // A new event starts empty, also when the request came as the answer to a command
                // and the track has not played (and emptied) the last one.
                t.byte_count = 0;
                mpu.data_state = 1;
                mpu.immediate = val == 0;
                t.countdown = val;
            } else {
                mpu.data_state = -1;
                EndOfEvent();
            }
            break;
        case 1: {
            // Counts the bytes of the event, status included. 90h 3Ch 40h stores at 0, 1 and 2 and
            // ends at n = 3. A following 3Eh 40h has no status byte, so n jumps to 2, 3Eh goes to
            // index 1 over the old note, and the event again ends at 3 using the kept
            // message_length.
            uint8_t n = ++t.byte_count;
            uint8_t length = t.message_length;
            if (n == 1) {
                if (val >= 0xF0) {
                    t.kind = val >= 0xF8 ? T_MARK : T_MIDI_SYS;
                    t.system_byte = val;
                    length = 1;
                } else if (val >= 0x80) {
                    t.kind = T_MIDI_NORM;
                    length = t.message_length = (val >= 0xC0 && val <= 0xDF) ? 2 : 3;
                } else {
                    // Running status: the stored status byte stays first.
                    t.byte_count = n = 2;
                    t.kind = T_MIDI_NORM;
                    length = t.message_length;
                }
            } else if (t.kind != T_MIDI_NORM) {
                length = 1;
            }
            // System bytes and marks are kept in system_byte, not in bytes[0], where they would
            // destroy the running status for the track's next event.
            if (!(n == 1 && val >= 0xF0) && n <= sizeof(t.bytes)) t.bytes[n - 1] = val;
            if (n >= length) {
                mpu.data_state = -1;
                EndOfEvent();
            }
            break;
        }
        default: break;
    }
}

uint32_t MPU401_ReadData(uint32_t port, uint32_t iolen) { return ReadData(port, iolen); }
uint32_t MPU401_ReadStatus(uint32_t port, uint32_t iolen) { return ReadStatus(port, iolen); }
void MPU401_WriteCommand(uint32_t port, uint32_t val, uint32_t iolen) { WriteCommand(port, val, iolen); }

// ---- The module ----

class MPU401 : public Module_base {
public:
    explicit MPU401(Section* configuration) : Module_base(configuration) {
        Section_prop* section = static_cast<Section_prop*>(configuration);
        const char* s = section->Get_string("mpu401");
        // With no ports installed and installed still false, the destructor has nothing to undo.
        if (!strcasecmp(s, "none") || !strcasecmp(s, "off") || !strcasecmp(s, "false") || !MIDI_Available()) return;
        installed = true;
        writeHandler[0].Install(kDataPort, &MPU401_WriteData, IO_WIDTH_BYTE);
        writeHandler[1].Install(kCommandPort, &MPU401_WriteCommand, IO_WIDTH_BYTE);
        readHandler[0].Install(kDataPort, &MPU401_ReadData, IO_WIDTH_BYTE);
        readHandler[1].Install(kCommandPort, &MPU401_ReadStatus, IO_WIDTH_BYTE);
        mpu.irq_line = kIrq;
        ClearQueue();
        mpu.current_mode = M_UART;
        // Every other setting, not just one particular word, selects the intelligent card.
        mpu.intelligent_type = strcasecmp(s, "uart") != 0;
        mpu.resetting = false;
        mpu.deferred_command = 0;
        // A "uart" card leaves the IRQ masked and skips Reset; the fields set above are enough for
        // it.
        if (!mpu.intelligent_type) return;
        PIC_SetIRQMask(mpu.irq_line, false);
        Reset();
    }
    ~MPU401() override {
        if (!installed) return;
        // The card's timed events go with it: a card built again as "uart" or "none" sends nothing
        // the old one had scheduled.
        PIC_RemoveEvents(ClockEvent);
        PIC_RemoveEvents(EOIHandler);
        PIC_RemoveEvents(ResetDone);
        mpu.resetting = false;
        mpu.deferred_command = 0;
        // Mirrors the constructor, which unmasked the line for the intelligent card alone.
        if (mpu.intelligent_type) PIC_SetIRQMask(mpu.irq_line, true);
    }

private:
    IO_ReadHandleObject readHandler[2];
    IO_WriteHandleObject writeHandler[2];
    bool installed = false;
};

// Sole owner of the module: MPU401_Init creates it, and the section's destroy function deletes it
// and clears the pointer.
static MPU401* test = nullptr;

static void MPU401_Destroy(Section*) {
    delete test;
    test = nullptr;
}

void MPU401_Init(Section* sec) {
    test = new MPU401(sec);
    sec->AddDestroyFunction(&MPU401_Destroy, true);
}
