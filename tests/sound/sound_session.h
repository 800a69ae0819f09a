// Runs of the whole core through karvel-headless for the sound devices, and what the tests
// measure in the WAV files it writes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hardware/pic.h"
#include "shell/shell_session.h"

namespace soundtest {

using shelltest::Contains;
using shelltest::FreshDir;
using shelltest::PlaceGuest;
using shelltest::ReadFile;
using shelltest::Result;
using shelltest::RunCore;
using shelltest::WriteFile;

inline uint32_t LE(const std::string& d, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(d[at + i]);
    return v;
}

struct Wav {
    std::string header;  // the first 44 bytes
    uint32_t rate = 0, channels = 0, bits = 0;
    std::vector<int16_t> left, right;
};

// A 44-byte-header PCM WAV file, 16-bit stereo.
inline Wav ReadWav(const std::string& path) {
    Wav w;
    const std::string d = ReadFile(path);
    if (d.size() < 44) return w;
    w.header = d.substr(0, 44);
    w.channels = LE(d, 22, 2);
    w.rate = LE(d, 24, 4);
    w.bits = LE(d, 34, 2);
    for (size_t at = 44; at + 4 <= d.size(); at += 4) {
        w.left.push_back(static_cast<int16_t>(LE(d, at, 2)));
        w.right.push_back(static_cast<int16_t>(LE(d, at + 2, 2)));
    }
    return w;
}

// The first sample from which the signal is louder than level.
inline size_t FirstLoud(const std::vector<int16_t>& s, int level = 1000) {
    size_t i = 0;
    while (i < s.size() && std::abs(s[i]) <= level) ++i;
    return i;
}

// Interpolated positions (in samples) where the signal crosses zero upwards and downwards
// within [from, to).
struct Crossings {
    std::vector<double> up, down;
};
inline Crossings FindCrossings(const std::vector<int16_t>& s, size_t from, size_t to) {
    Crossings c;
    for (size_t i = from + 1; i < to && i < s.size(); ++i) {
        const double a = s[i - 1], b = s[i];
        if ((a < 0) != (b < 0)) {
            const double at = static_cast<double>(i - 1) + a / (a - b);
            (b >= 0 ? c.up : c.down).push_back(at);
        }
    }
    return c;
}

// Period (samples) and duty (the high part) of a square wave from its crossings.
struct Square {
    double period = 0, duty = 0;
    int low = 0, high = 0;  // the plateaus
};
inline Square Measure(const std::vector<int16_t>& s, size_t from, size_t to) {
    Square q;
    const Crossings c = FindCrossings(s, from, to);
    if (c.up.size() < 3 || c.down.size() < 3) return q;
    const size_t n = c.up.size() - 1;
    q.period = (c.up[n] - c.up[0]) / static_cast<double>(n);
    double high = 0;
    size_t periods = 0;
    for (size_t i = 0; i + 1 < c.up.size(); ++i) {
        // The first fall after this rise.
        size_t k = 0;
        while (k < c.down.size() && c.down[k] <= c.up[i]) ++k;
        if (k == c.down.size() || c.down[k] > c.up[i + 1]) continue;
        high += c.down[k] - c.up[i];
        ++periods;
    }
    q.duty = periods ? high / periods / q.period : 0;
    for (size_t i = from; i < to && i < s.size(); ++i) {
        if (s[i] > q.high) q.high = s[i];
        if (s[i] < q.low) q.low = s[i];
    }
    return q;
}

// Period and plateaus of a square that need not cross zero (a chip's output between 0 and a
// level), measured about the middle between its extremes.
inline Square MeasureAboutMiddle(const std::vector<int16_t>& s, size_t from, size_t to) {
    int lo = 0, hi = 0;
    for (size_t i = from; i < to && i < s.size(); ++i) lo = std::min<int>(lo, s[i]), hi = std::max<int>(hi, s[i]);
    std::vector<int16_t> centred;
    for (size_t i = from; i < to && i < s.size(); ++i) centred.push_back(static_cast<int16_t>(2 * s[i] - lo - hi));
    Square q = Measure(centred, 0, centred.size());
    q.low = lo;
    q.high = hi;
    return q;
}

// The millisecond (PIC_Ticks) from first to last at which a channel's handler, asked for a
// millisecond of frames each time, switches its channel off; 0 when it stays on.
template <class Channel, class Handler>
uint32_t SwitchOffTick(Channel* channel, Handler handler, uint32_t first, uint32_t last, uint32_t frames) {
    for (uint32_t ms = first; ms < last; ++ms) {
        PIC_Ticks = ms;
        channel->frames_done = 0;
        channel->frames_needed = frames;
        handler(frames);
        if (!channel->enabled) return ms;
    }
    return 0;
}

// A work folder with drive C: holding the named guest programs, and a configuration whose
// AUTOEXEC runs the given lines from C:.
inline std::string Machine(const std::string& name, const std::vector<std::string>& programs,
                           const std::string& autoexec, const std::string& extra_conf = "") {
    const std::string work = FreshDir(name);
    const std::string c = work + "/c";
    std::system(("mkdir -p '" + c + "'").c_str());
    for (const std::string& p : programs) PlaceGuest(p, c + "/" + p + ".com");
    WriteFile(work + "/GAME.CONF", extra_conf + "[autoexec]\n@echo off\nmount c \"" + c + "\"\nc:\n" + autoexec);
    return work;
}

}  // namespace soundtest

namespace soundtest {

// Runs the core as RunCore does and returns everything the tool printed, its log lines included
// (the MIDI lines "frame N: midi: ..." among them).
inline std::string RunCoreLog(const std::string& work, const std::string& content, int frames,
                              const std::vector<std::string>& options) {
    std::string command = "cd '" + work + "' && ASAN_OPTIONS=detect_leaks=0 " + KARVEL_TEST_RUNNER + " '" +
                          shelltest::HeadlessTool() + "' --frames " + std::to_string(frames);
    for (const std::string& o : options) command += " '" + o + "'";
    command += " '" + content + "' 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[512];
    while (fgets(buf, sizeof(buf), pipe)) out += buf;
    pclose(pipe);
    return out;
}

// The MIDI bytes of the tool's log, each with the frame it was flushed in.
struct MidiByte {
    long frame;
    uint8_t byte;
};
inline std::vector<MidiByte> MidiBytes(const std::string& log) {
    std::vector<MidiByte> bytes;
    size_t at = 0;
    while ((at = log.find("frame ", at)) != std::string::npos) {
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? log.size() : end;
        const size_t tag = line.find(": midi:");
        if (tag == std::string::npos) continue;
        const long frame = std::atol(line.c_str() + 6);
        for (size_t p = tag + 7; p + 2 < line.size() + 1; p += 3)
            bytes.push_back({frame, static_cast<uint8_t>(std::strtoul(line.substr(p + 1, 2).c_str(), nullptr, 16))});
    }
    return bytes;
}

// Files in dir whose names end in ext.
inline std::vector<std::string> FilesEndingIn(const std::string& dir, const std::string& ext) {
    std::vector<std::string> names;
    FILE* pipe = popen(("ls '" + dir + "' 2>/dev/null").c_str(), "r");
    if (!pipe) return names;
    char buf[512];
    while (fgets(buf, sizeof(buf), pipe)) {
        std::string n(buf);
        if (!n.empty() && n.back() == '\n') n.pop_back();
        if (n.size() >= ext.size() && n.compare(n.size() - ext.size(), ext.size(), ext) == 0) names.push_back(n);
    }
    pclose(pipe);
    return names;
}

}  // namespace soundtest
