# The speaker protocol: its vocabulary and text, and the framing of the MIDI
# input ring (platforms/src, linked into the application unit).
target_sources(app_core PRIVATE
  ${ZR5_ROOT}/zr5-base/src/zr5_midi_handler_util.cpp
  ${ZR5_ROOT}/platforms/src/orvik_midi.cpp)

zr5_test(test_zr5_protocol
  SOURCES ${ZR5_ROOT}/tests/test_zr5_protocol.cpp
  LIBS app_core)

# The real doubly mapped ring comes from the platform layer.
zr5_test(test_midi_framing
  SOURCES ${ZR5_ROOT}/tests/test_midi_framing.cpp ${ZR5_ROOT}/platforms/src/orvik_midi.cpp
  LIBS platform_core)
zr5_test(test_midi_framing_thread
  SOURCES ${ZR5_ROOT}/tests/test_midi_framing_thread.cpp ${ZR5_ROOT}/platforms/src/orvik_midi.cpp
  LIBS platform_core
  LABELS tsan)

zr5_fuzz(fuzz_midi_framing
  SOURCES ${ZR5_ROOT}/tests/fuzz/fuzz_midi_framing.cpp ${ZR5_ROOT}/platforms/src/orvik_midi.cpp
  LIBS halvorn)

# The send queue, the model of the loudspeakers and the handler.
target_sources(app_core PRIVATE
  ${ZR5_ROOT}/zr5-base/src/zr5_midi_handler.cpp
  ${ZR5_ROOT}/zr5-base/src/zr5_hardware_remote.cpp
  ${ZR5_ROOT}/zr5-base/src/zr5_midi_handler_queue.cpp
  ${ZR5_ROOT}/zr5-base/src/zr5_level_guard.cpp
  ${ZR5_ROOT}/zr5-base/src/zr5_midi_handler_parsing.cpp
  ${ZR5_ROOT}/zr5-base/src/zr5_midi_handler_sync.cpp)

# The engine's own sources, for tests that drive it without the frame.
set(ZR5_PROTOCOL_SOURCES
  ${ZR5_ROOT}/zr5-base/src/zr5_midi_handler.cpp
  ${ZR5_ROOT}/zr5-base/src/zr5_hardware_remote.cpp
  ${ZR5_ROOT}/zr5-base/src/zr5_midi_handler_util.cpp
  ${ZR5_ROOT}/zr5-base/src/zr5_midi_handler_queue.cpp
  ${ZR5_ROOT}/zr5-base/src/zr5_level_guard.cpp
  ${ZR5_ROOT}/zr5-base/src/zr5_midi_handler_parsing.cpp
  ${ZR5_ROOT}/zr5-base/src/zr5_midi_handler_sync.cpp
  ${ZR5_ROOT}/platforms/src/orvik_midi.cpp
  ${ZR5_ROOT}/tests/zr5_test_platform.cpp)

zr5_test(test_zr5_queue
  SOURCES ${ZR5_ROOT}/tests/test_zr5_queue.cpp ${ZR5_PROTOCOL_SOURCES}
  LIBS platform_core)
zr5_test(test_zr5_queue_thread
  SOURCES ${ZR5_ROOT}/tests/test_zr5_queue_thread.cpp ${ZR5_PROTOCOL_SOURCES}
  LIBS platform_core
  LABELS tsan)
zr5_test(test_zr5_model
  SOURCES ${ZR5_ROOT}/tests/test_zr5_model.cpp ${ZR5_PROTOCOL_SOURCES}
  LIBS platform_core)
zr5_test(test_zr5_routing
  SOURCES ${ZR5_ROOT}/tests/test_zr5_routing.cpp ${ZR5_PROTOCOL_SOURCES}
  LIBS platform_core)

if(ZR5_TESTS)
  zr5_test(test_zr5_handler
    SOURCES ${ZR5_ROOT}/tests/test_zr5_handler.cpp ${ZR5_PROTOCOL_SOURCES}
    LIBS ring_sim platform_core)
endif()
if(ZR5_TESTS)
  zr5_test(test_zr5_handler_thread
    SOURCES ${ZR5_ROOT}/tests/test_zr5_handler_thread.cpp ${ZR5_PROTOCOL_SOURCES}
    LIBS ring_sim platform_core
    LABELS tsan
    ENV "LD_LIBRARY_PATH=${ZR5_ALSA_STANDIN_DIR}")
  add_dependencies(test_zr5_handler_thread alsa_standin)
endif()

zr5_fuzz(fuzz_zr5_handler
  SOURCES ${ZR5_ROOT}/tests/fuzz/fuzz_zr5_handler.cpp
    ${ZR5_ROOT}/zr5-base/src/zr5_midi_handler.cpp
    ${ZR5_ROOT}/zr5-base/src/zr5_hardware_remote.cpp
    ${ZR5_ROOT}/zr5-base/src/zr5_midi_handler_util.cpp
    ${ZR5_ROOT}/zr5-base/src/zr5_midi_handler_queue.cpp
    ${ZR5_ROOT}/zr5-base/src/zr5_level_guard.cpp
  ${ZR5_ROOT}/zr5-base/src/zr5_level_guard.cpp
    ${ZR5_ROOT}/zr5-base/src/zr5_midi_handler_parsing.cpp
    ${ZR5_ROOT}/zr5-base/src/zr5_midi_handler_sync.cpp
    ${ZR5_ROOT}/platforms/src/orvik_midi.cpp
  LIBS halvorn)
