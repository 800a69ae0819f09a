// Raw OPL capture: every FM register write with its timing, as code/value pairs in a ".kro"
// file; recording starts with the first note and a pause of over 30 seconds ends the file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "sound/adlib.h"

namespace Adlib {

class Capture {
public:
    // Over the module's register cache, which it reads to skip unchanged writes and to save the
    // starting state.
    Capture(const uint8_t* cache, OPL_Mode mode);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    // Called before the cache takes the value; false only when a file could not be opened.
    bool DoWrite(uint32_t reg, uint8_t val);
    bool Recording() const { return handle != nullptr; }

private:
    void MakeTables();
    void ClearBuf();
    void AddBuf(uint8_t raw, uint8_t val);
    void AddWrite(uint32_t reg, uint8_t val);
    void WriteCache();
    void CloseFile();

    uint8_t ToReg[127];
    uint8_t RawUsed = 0;
    uint8_t ToRaw[256];
    uint8_t delay256 = 0;
    uint8_t delayShift8 = 0;
    struct {
        uint32_t milliseconds = 0;
        uint8_t hardware = 0;
        uint32_t pairs = 0;
    } header;
    FILE* handle = nullptr;
    uint32_t lastTicks = 0;
    uint8_t buf[1024];
    uint32_t bufUsed = 0;
    const uint8_t* cache;
    OPL_Mode mode;
};

}  // namespace Adlib
