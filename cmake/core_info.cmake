# What the core tells a frontend about itself. retro_get_system_info (through a generated header)
# and the info file a frontend reads beside the core are both made from these values, so the two
# cannot tell different stories.
set(KARVEL_CORE_NAME "Karvel-QEL")
set(KARVEL_CORE_VERSION "0.1")
set(KARVEL_CORE_EXTENSIONS "exe|com|bat|conf|cue|iso|img")
# Content is opened by the core itself (folders, images beside a .cue), never handed over in memory.
set(KARVEL_CORE_NEEDS_FULLPATH true)
# Without content the machine starts at the DOS prompt.
set(KARVEL_CORE_SUPPORTS_NO_GAME true)
set(KARVEL_CORE_DISPLAY_NAME "DOS (${KARVEL_CORE_NAME})")
set(KARVEL_CORE_AUTHORS "The Karvel developers")
set(KARVEL_CORE_LICENSE "Unspecified")
# Lines of the frontend's note on the core, "|" between them.
set(KARVEL_CORE_NOTES
  "Without content the core starts at the DOS prompt. A program runs with its folder as drive C:.|"
  "With karvel_qel_save_overlay on, what a program writes goes to the frontend's save folder and its own folder stays as it is.|"
  "Captures (right Alt+F5 screenshots, right Alt+F6 sound) go to the folder capture beside the program.|"
  "Typed letters reach DOS only in the frontend's game-focus mode (its setting input_auto_game_focus turns it on by itself).")
string(CONCAT KARVEL_CORE_NOTES ${KARVEL_CORE_NOTES})

configure_file(${CMAKE_SOURCE_DIR}/src/frontend/core_info.h.in ${CMAKE_BINARY_DIR}/generated/frontend/core_info.h
  @ONLY)
set(KARVEL_CORE_INFO_FILE ${CMAKE_BINARY_DIR}/karvel_qel_virezedo.info)
configure_file(${CMAKE_SOURCE_DIR}/cmake/karvel_qel_virezedo.info.in ${KARVEL_CORE_INFO_FILE} @ONLY)
target_include_directories(karvel_frontend PRIVATE ${CMAKE_BINARY_DIR}/generated)

# cmake --install puts the core and its info file where the frontend finds them, and nothing
# else anywhere. A leading ~ is the home of whoever installs, taken when the install runs.
set(KARVEL_CORE_INSTALL_DIR "~/.config/retroarch/cores" CACHE STRING
  "Folder cmake --install puts the core into (the frontend's cores folder)")
set(KARVEL_INFO_INSTALL_DIR "~/.config/retroarch/cores" CACHE STRING
  "Folder cmake --install puts the core's info file into")
# The frontend finds a core's info file by the core's file name without its last "_" part, so
# the info file beside karvel_qel_virezedo.so is read as karvel_qel.info.
string(REGEX REPLACE "_[^_]*$" ".info" KARVEL_INFO_INSTALL_NAME karvel_qel_virezedo)
install(CODE "
  set(KARVEL_INSTALL_CORE \"$<TARGET_FILE:karvel_qel_virezedo>\")
  set(KARVEL_INSTALL_INFO \"${KARVEL_CORE_INFO_FILE}\")
  set(KARVEL_CORE_DIR \"${KARVEL_CORE_INSTALL_DIR}\")
  set(KARVEL_INFO_DIR \"${KARVEL_INFO_INSTALL_DIR}\")
  set(KARVEL_INFO_NAME \"${KARVEL_INFO_INSTALL_NAME}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/install_core.cmake\")
")
