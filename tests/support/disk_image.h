// Hard-disk images for tests and benchmarks, written without a partitioning tool.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace guesttest {

// A master boot record with one partition entry (type 06h) and the signature.
inline bool WritePartitionTable(const std::string& image, uint32_t start, uint32_t count) {
    FILE* f = fopen(image.c_str(), "rb+");
    if (!f) return false;
    uint8_t entry[16] = {0x00, 0, 0, 0, 0x06, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        entry[8 + i] = static_cast<uint8_t>(start >> (8 * i));
        entry[12 + i] = static_cast<uint8_t>(count >> (8 * i));
    }
    const uint8_t signature[2] = {0x55, 0xAA};
    bool ok = fseek(f, 0x1BE, SEEK_SET) == 0 && fwrite(entry, 1, 16, f) == 16 && fseek(f, 0x1FE, SEEK_SET) == 0 &&
              fwrite(signature, 1, 2, f) == 2;
    return fclose(f) == 0 && ok;
}

}  // namespace guesttest
