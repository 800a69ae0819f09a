cmake_minimum_required(VERSION 3.18)
# Fails unless the core library exports exactly the virezedo entry points.
#   cmake -DNM=<nm> -DLIB=<core library> -P check_exports.cmake
set(expected
  retro_api_version retro_cheat_reset retro_cheat_set retro_deinit retro_get_memory_data
  retro_get_memory_size retro_get_region retro_get_system_av_info retro_get_system_info retro_init
  retro_load_game retro_load_game_special retro_reset retro_run retro_serialize
  retro_serialize_size retro_set_audio_sample retro_set_audio_sample_batch
  retro_set_controller_port_device retro_set_environment retro_set_input_poll
  retro_set_input_state retro_set_video_refresh retro_unload_game retro_unserialize)

execute_process(COMMAND ${NM} -D --defined-only ${LIB}
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}: ${errors}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(found)
set(stray)
foreach(line ${lines})
  # "<address> <type> <name>"; absolute version entries have no address of ours to check.
  if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ ]+)$")
    set(type ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    if(type STREQUAL "A")
      continue()
    endif()
    list(FIND expected ${name} index)
    if(index EQUAL -1)
      list(APPEND stray ${name})
    else()
      list(APPEND found ${name})
    endif()
  endif()
endforeach()

set(missing ${expected})
if(found)
  list(REMOVE_ITEM missing ${found})
endif()
if(missing OR stray)
  message(FATAL_ERROR "core exports wrong symbols\n  missing: ${missing}\n  not allowed: ${stray}")
endif()
list(LENGTH found count)
message(STATUS "core exports exactly the ${count} entry points")
