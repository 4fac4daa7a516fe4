# The connection popup.
target_sources(app_core PRIVATE
  ${ZR5_ROOT}/src/ui/screen_connection.cpp)

if(ZR5_TESTS)
  zr5_test(test_screen_connection SOURCES ${ZR5_ROOT}/tests/test_screen_connection.cpp LIBS screen_support)
endif()

# The popup's processor time against the synced program's (runs the built
# program on Xvfb against the simulated ring).
if(ZR5_BENCH AND ZR5_TESTS)
  add_executable(bench_popup_cpu ${ZR5_ROOT}/bench/bench_popup_cpu.cpp)
  target_include_directories(bench_popup_cpu PRIVATE ${ZR5_ROOT}/tests)
  target_link_libraries(bench_popup_cpu PRIVATE platform_core GTest::gtest X11 benchmark::benchmark)
  target_compile_definitions(bench_popup_cpu PRIVATE
    ZR5_CONTROL_PATH="$<TARGET_FILE:zr5-control>" ZR5_ALSA_RING_DIR="${ZR5_ALSA_RING_DIR}")
  add_dependencies(bench_popup_cpu zr5-control alsa_standin_ring)
endif()

# Dragging the listening level's slider: frames drawn where they changed
# against frames drawn whole (the benchmark build's ZR5_WHOLE_FRAMES), the
# built program on Xvfb against the simulated ring, driven by xdotool at the
# points the screens give headless.
if(ZR5_BENCH AND ZR5_TESTS)
  add_executable(bench_drag_cpu ${ZR5_ROOT}/bench/bench_drag_cpu.cpp)
  target_include_directories(bench_drag_cpu PRIVATE ${ZR5_ROOT}/tests)
  target_link_libraries(bench_drag_cpu PRIVATE screen_support GTest::gtest X11 benchmark::benchmark)
  target_compile_definitions(bench_drag_cpu PRIVATE
    ZR5_CONTROL_PATH="$<TARGET_FILE:zr5-control>" ZR5_ALSA_RING_DIR="${ZR5_ALSA_RING_DIR}")
  add_dependencies(bench_drag_cpu zr5-control alsa_standin_ring)
endif()
