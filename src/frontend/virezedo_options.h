// Core options: registration with the frontend and their mapping onto the configuration.
#pragma once

#include <string>

extern bool midi_enable;
extern bool mount_overlay;
extern bool disney_init;

// Registers the core options with the frontend; true once they are registered.
bool register_core_options();
// Reads every option and applies it.
void check_variables();
// Sound Blaster and Gravis UltraSound options onto their sections, before any init function runs.
void core_autoexec();
// One property value through the run-time settings route; with setOnly the modules are not rebuilt.
bool update_karvel_variable(bool setOnly, const std::string& section, const std::string& property,
                            const std::string& value);
bool compare_karvel_variable(const std::string& section, const std::string& property, const std::string& value);
