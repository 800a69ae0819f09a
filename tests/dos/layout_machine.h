// The DOS machine the keyboard-layout and code-page tests run on: a host folder as C:, code page
// 437 at the start, and the keyboard interrupt fed with scan codes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "dos/dos_keyboard_layout.h"
#include "dos/dos_machine.h"

namespace kltest {

class LayoutMachine : public ::testing::Test {
protected:
    void SetUp() override {
        dir = dostest::TempDir("karvel_layouts");
        m.SetUp(dir);
        dos.active_codepage = 437;
    }
    void TearDown() override {
        DOS_KeyboardLayout_ShutDown(nullptr);
        m.TearDown();
        dostest::RemoveTempDir(dir);
    }
    void Write(const char* name, const std::vector<uint8_t>& bytes) { dostest::WriteHostFile(dir + "/" + name, bytes); }
    void Remove(const char* name) { std::remove((dir + "/" + name).c_str()); }

    // Feeds scan codes to the keyboard interrupt's handler.
    void Press(const std::vector<uint8_t>& codes) {
        for (uint8_t code : codes) {
            reg_al = code;
            IRQ1_Handler();
        }
    }
    // Empties the BIOS buffer, returning its key words.
    std::vector<uint16_t> Keys() {
        std::vector<uint16_t> keys;
        uint16_t head = mem_readw(0x41A);
        const uint16_t tail = mem_readw(0x41C), start = mem_readw(0x480), end = mem_readw(0x482);
        while (head != tail && keys.size() < 32) {
            keys.push_back(mem_readw(0x400 + head));
            head = static_cast<uint16_t>(head + 2 >= end ? start : head + 2);
        }
        mem_writew(0x41A, tail);
        return keys;
    }

    std::string dir;
    dostest::DosMachine m;
};

}  // namespace kltest
