# Run by cmake --install: copies the built core and its info file into their folders.
# KARVEL_INSTALL_CORE and KARVEL_INSTALL_INFO name the built files, KARVEL_CORE_DIR and
# KARVEL_INFO_DIR the folders (a leading ~ meaning $HOME), KARVEL_INFO_NAME the info file's name
# there.
function(karvel_home_folder var)
  set(dir "${${var}}")
  if(dir MATCHES "^~(/|$)")
    if("$ENV{HOME}" STREQUAL "")
      message(FATAL_ERROR "HOME is not set, so ${dir} names no folder: configure with the folder in full")
    endif()
    string(REGEX REPLACE "^~" "$ENV{HOME}" dir "${dir}")
  endif()
  set(${var} "${dir}" PARENT_SCOPE)
endfunction()

karvel_home_folder(KARVEL_CORE_DIR)
karvel_home_folder(KARVEL_INFO_DIR)
foreach(built IN ITEMS "${KARVEL_INSTALL_CORE}" "${KARVEL_INSTALL_INFO}")
  if(NOT EXISTS "${built}")
    message(FATAL_ERROR "${built} is not built yet: build first (cmake --build)")
  endif()
endforeach()
file(INSTALL "${KARVEL_INSTALL_CORE}" DESTINATION "${KARVEL_CORE_DIR}" USE_SOURCE_PERMISSIONS)
file(INSTALL "${KARVEL_INSTALL_INFO}" DESTINATION "${KARVEL_INFO_DIR}" RENAME "${KARVEL_INFO_NAME}")
