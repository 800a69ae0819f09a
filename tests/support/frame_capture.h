// The frames a test machine hands its frontend, for tests that check the picture:
//
//   video_cb = CaptureFrame;     // in the fixture's set-up
//   ResetCapture();              // before the first frame the test looks at
//
// presented holds the last frame (0RGB, width x height), presented_frames counts every call,
// frames the core dropped (no data) included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace guesttest {

inline std::vector<uint32_t> presented;
inline uint32_t presented_width = 0, presented_height = 0, presented_frames = 0;

inline void CaptureFrame(const void *data, unsigned width, unsigned height, size_t pitch) {
    presented_frames++;
    if (!data) return;
    presented_width = width;
    presented_height = height;
    presented.assign(width * height, 0);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            presented[y * width + x] = static_cast<const uint32_t *>(data)[y * (pitch / 4) + x] & 0xFFFFFF;
}

inline void ResetCapture() {
    presented.clear();
    presented_width = presented_height = 0;
    presented_frames = 0;
}

}  // namespace guesttest
