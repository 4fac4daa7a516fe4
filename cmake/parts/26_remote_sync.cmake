# Remote operations (src/remote.cpp itself is listed with the frame), the
# connection sequence and the control sync.
target_sources(app_core PRIVATE
  ${ZR5_ROOT}/src/midi.cpp
  ${ZR5_ROOT}/src/midi_sync.cpp)

if(ZR5_TESTS)
  zr5_test(test_remote
    SOURCES ${ZR5_ROOT}/tests/test_remote.cpp
    LIBS app_harness)

  zr5_test(test_midi_connection
    SOURCES ${ZR5_ROOT}/tests/test_midi_connection.cpp
    LIBS app_harness)

  # End to end: the handler over the simulated ring, stepped and threaded.
  zr5_test(test_ring_connection
    SOURCES ${ZR5_ROOT}/tests/test_ring_connection.cpp
    LIBS app_harness ring_sim
    LABELS tsan
    ENV "LD_LIBRARY_PATH=${ZR5_ALSA_STANDIN_DIR}")
  add_dependencies(test_ring_connection alsa_standin)
  # The test steps the handler right after each message the frame queues
  # (zr5_midi_add_to_queue by its C++ symbol), and may run the handler
  # thread's work right after a queue check (zr5_midi_queue_has_controller).
  target_link_options(test_ring_connection PRIVATE "LINKER:--wrap=_Z21zr5_midi_add_to_queueP14Zr5MidiHandlerjfi"
    "LINKER:--wrap=_Z29zr5_midi_queue_has_controllerP14Zr5MidiHandlerjj")
endif()
