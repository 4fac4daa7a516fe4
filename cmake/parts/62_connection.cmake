# The connection popup.
target_sources(app_core PRIVATE
  ${ZR5_ROOT}/src/ui/screen_connection.cpp)

if(ZR5_TESTS)
  zr5_test(test_screen_connection SOURCES ${ZR5_ROOT}/tests/test_screen_connection.cpp LIBS screen_support)
endif()

# The popup's processor time against the synced program's (runs the built
# program on Xvfb against the simulated ring).
zr5_program_bench(bench_popup_cpu LIBS platform_core)

# Dragging the listening level's slider: frames drawn where they changed
# against frames drawn whole (the benchmark build's ZR5_WHOLE_FRAMES), the
# built program on Xvfb against the simulated ring, driven by xdotool at the
# points the screens give headless.
zr5_program_bench(bench_drag_cpu LIBS screen_support)

# The reference of bench/ring_idle.sh's memory: a bare OpenGL 3.3 core
# window that only clears and swaps.
if(ZR5_BENCH)
  add_executable(bare_gl_window ${ZR5_ROOT}/bench/bare_gl_window.cpp)
  target_link_libraries(bare_gl_window PRIVATE X11 GL)
endif()
