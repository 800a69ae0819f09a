// A registered configuration whose render section a test sets and applies, with the frontend
// binding's video output behind the renderer, and frames drawn as the adapter draws them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frontend/gfx.h"
#include "frontend/virezedo.h"
#include "machine/karvel.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "video/render.h"

class RenderFixture : public ::testing::Test {
protected:
    using Line = std::vector<uint8_t>;

    void SetUp() override {
        static const char* const args[] = {"karvel"};
        cmdline = std::make_unique<CommandLine>(1, args);
        config = std::make_unique<Config>(cmdline.get());
        control = config.get();
        KARVEL_Init();
        core_timing = 0;
        karvel_initialiazed = false;
        karvel_frontbuffer_uploaded = false;
        RENDER_Init(Section());
        // From now on the machine counts as built: later runs are setting changes.
        karvel_initialiazed = true;
    }
    void TearDown() override {
        karvel_initialiazed = false;
        config.reset();
        control = nullptr;
    }
    Section_prop* Section() { return static_cast<Section_prop*>(control->GetSection("render")); }
    void Set(const std::string& line) {
        Section()->HandleInputline(line);
        RENDER_Init(Section());
    }
    // One frame as the adapter draws it; false when the renderer refused it.
    bool Frame(const std::vector<Line>& lines) {
        if (!RENDER_StartUpdate()) return false;
        for (const Line& l : lines) RENDER_DrawLine(l.data());
        RENDER_EndUpdate(false);
        return true;
    }
    std::vector<uint16_t> Runs() const {
        return std::vector<uint16_t>(Scaler_ChangedLines, Scaler_ChangedLines + Scaler_ChangedLineIndex + 1);
    }

    std::unique_ptr<CommandLine> cmdline;
    std::unique_ptr<Config> config;
};
