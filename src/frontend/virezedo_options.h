// Core options: registration with the frontend and their mapping onto the configuration.
#pragma once

#include <cstdint>
#include <string>

#include "platform/virezedo.h"
#include "sound/disney.h"

struct CPU_CycleSetting;

extern bool midi_enable;
extern bool mount_overlay;

// Option state kept between passes.
extern bool options_enabled;
extern bool advanced_options_shown;
extern int32_t cycles_coarse_count;
extern int32_t cycles_coarse_step;
extern int32_t cycles_fine_count;
extern int32_t cycles_fine_step;
extern int32_t cycles_limit_percent;
extern bool cycles_changed;

// The English option table (ends with an all-null record) and the tables per frontend language
// (entry 0 the English one; no translations).
constexpr uint32_t OPTION_COUNT = 43;
constexpr uint32_t OPTION_LANGUAGES = 37;
extern retro_core_option_definition option_defs_us[OPTION_COUNT + 1];
extern retro_core_option_definition* const option_defs_intl[OPTION_LANGUAGES];

// Registers the core options with the frontend; true once they are registered.
bool register_core_options();
// Reads every option and applies it.
void check_variables();
// Sound Blaster and Gravis UltraSound options onto their sections, before any init function runs.
void core_autoexec();
bool check_blaster_variables(bool setOnly);
bool check_gus_variables(bool setOnly);
// One property value through the run-time settings route; with setOnly the modules are not rebuilt.
bool update_karvel_variable(bool setOnly, const std::string& section, const std::string& property,
                            const std::string& value);
bool compare_karvel_variable(const std::string& section, const std::string& property, const std::string& value);
// The cycles setting for a cycles mode ("fixed", "max", any other text "auto") from the
// cycles components.
CPU_CycleSetting compose_cycles(const std::string& mode);
