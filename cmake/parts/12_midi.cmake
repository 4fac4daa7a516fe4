# MIDI ports over ALSA, the MIDI input thread and the device rescans.
target_sources(platform_core PRIVATE
  ${ZR5_ROOT}/platforms/src/linux_midi.cpp)

if(ZR5_TESTS)
  # The stand-in for ALSA's library: libasound.so.2 and libasound.so in a
  # directory of their own, found through LD_LIBRARY_PATH.
  set(ZR5_ALSA_STANDIN_DIR ${CMAKE_BINARY_DIR}/alsa_standin)
  add_library(alsa_standin SHARED ${ZR5_ROOT}/tests/alsa_standin/alsa_standin.cpp)
  set_target_properties(alsa_standin PROPERTIES
    OUTPUT_NAME asound SOVERSION 2
    LIBRARY_OUTPUT_DIRECTORY ${ZR5_ALSA_STANDIN_DIR})

  # Only the versioned name, as an ordinary install has it.
  set(ZR5_ALSA_VERSIONED_DIR ${CMAKE_BINARY_DIR}/alsa_standin_versioned)
  add_custom_command(TARGET alsa_standin POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZR5_ALSA_VERSIONED_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:alsa_standin> ${ZR5_ALSA_VERSIONED_DIR}/libasound.so.2)

  # A library that lacks one of the entry points.
  set(ZR5_ALSA_PARTIAL_DIR ${CMAKE_BINARY_DIR}/alsa_standin_partial)
  add_library(alsa_standin_partial SHARED ${ZR5_ROOT}/tests/alsa_standin/alsa_standin.cpp)
  target_compile_definitions(alsa_standin_partial PRIVATE ALSA_STANDIN_PARTIAL)
  set_target_properties(alsa_standin_partial PROPERTIES
    OUTPUT_NAME asound SOVERSION 2
    LIBRARY_OUTPUT_DIRECTORY ${ZR5_ALSA_PARTIAL_DIR})

  zr5_test(test_midi_ports
    SOURCES ${ZR5_ROOT}/tests/test_midi_ports.cpp
    LIBS platform_core
    ENV "LD_LIBRARY_PATH=${ZR5_ALSA_STANDIN_DIR}")
  add_dependencies(test_midi_ports alsa_standin)

  zr5_test(test_midi_input
    SOURCES ${ZR5_ROOT}/tests/test_midi_input.cpp
    LIBS platform_core
    LABELS tsan
    ENV "LD_LIBRARY_PATH=${ZR5_ALSA_STANDIN_DIR}")
  add_dependencies(test_midi_input alsa_standin)

  zr5_test(test_midi_log
    SOURCES ${ZR5_ROOT}/tests/test_midi_log.cpp
    LIBS platform_core
    LABELS tsan
    ENV "LD_LIBRARY_PATH=${ZR5_ALSA_STANDIN_DIR}")
  add_dependencies(test_midi_log alsa_standin)

  zr5_test(test_midi_fallback
    SOURCES ${ZR5_ROOT}/tests/test_midi_fallback.cpp
    LIBS platform_core
    ENV "LD_LIBRARY_PATH=${ZR5_ALSA_VERSIONED_DIR};ZR5_ALSA_STANDIN_EXPECTED=${ZR5_ALSA_VERSIONED_DIR}")
  add_dependencies(test_midi_fallback alsa_standin)

  zr5_test(test_midi_partial
    SOURCES ${ZR5_ROOT}/tests/test_midi_partial.cpp
    LIBS platform_core
    ENV "LD_LIBRARY_PATH=${ZR5_ALSA_PARTIAL_DIR}")
  add_dependencies(test_midi_partial alsa_standin_partial)

  # The system's own library, which finds no sound cards on these machines.
  zr5_test(test_midi_real
    SOURCES ${ZR5_ROOT}/tests/test_midi_real.cpp
    LIBS platform_core)
endif()
