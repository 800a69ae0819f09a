// Tests that run karvel-headless: a run of the tool, and the pictures it writes read back as
// 0RGB pixels.
// The test executable compiles stb_image's implementation once (STB_IMAGE_IMPLEMENTATION and
// STBI_ONLY_PNG before including this header in one file).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <stb_image.h>

namespace guesttest {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // XRGB
};

// An empty picture when the file is missing or no PNG.
inline Picture ReadPng(const std::string& path) {
    Picture p;
    int channels = 0;
    unsigned char* data = stbi_load(path.c_str(), &p.width, &p.height, &channels, 3);
    if (!data) return Picture();
    p.pixels.resize(static_cast<size_t>(p.width) * p.height);
    for (size_t i = 0; i < p.pixels.size(); i++)
        p.pixels[i] = (uint32_t(data[3 * i]) << 16) | (uint32_t(data[3 * i + 1]) << 8) | data[3 * i + 2];
    stbi_image_free(data);
    return p;
}

// Runs the tool for frames frames with these further arguments, its output kept in log; true
// when it ran them all. The machine is still running when the frontend goes, which abandons
// what it holds.
inline bool RunHeadless(const std::string& tool, const std::string& args, int frames, const std::string& log) {
    const std::string command = "ASAN_OPTIONS=detect_leaks=0 '" + tool + "' --quiet --frames " + std::to_string(frames) +
                                " " + args + " > '" + log + "' 2>&1";
    if (std::system(command.c_str()) != 0) return false;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str().find("frames=" + std::to_string(frames) + " ") != std::string::npos;
}

}  // namespace guesttest
