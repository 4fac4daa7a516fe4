# The screens: the screen frame and menu bar, the main screen.
target_sources(app_core PRIVATE
  ${ZR5_ROOT}/src/ui/base.cpp
  ${ZR5_ROOT}/src/ui/screen_main.cpp)

if(ZR5_TESTS)
  # The screens driven headless at the real window's size and scales.
  add_library(screen_support STATIC ${ZR5_ROOT}/tests/screen_support.cpp)
  target_link_libraries(screen_support PUBLIC app_harness)

  zr5_test(test_screen_frame SOURCES ${ZR5_ROOT}/tests/test_screen_frame.cpp LIBS screen_support LABELS tsan)

  zr5_test(test_screen_main SOURCES ${ZR5_ROOT}/tests/test_screen_main.cpp LIBS screen_support LABELS tsan)

  # The program on Xvfb, driven by xdotool at the points the driver finds.
  zr5_test(test_screen_window
    SOURCES ${ZR5_ROOT}/tests/test_screen_window.cpp
    LIBS screen_support X11 PNG::PNG
    LABELS window
    SHARDS 6
    ENV "ZR5_CONTROL=$<TARGET_FILE:zr5-control>;LIBGL_ALWAYS_SOFTWARE=1;ZR5_ALSA_RING_DIR=${ZR5_ALSA_RING_DIR}")
  target_compile_definitions(test_screen_window PRIVATE ZR5_FIXTURES_DIR="${ZR5_ROOT}/tests/fixtures")
  add_dependencies(test_screen_window zr5-control alsa_standin_ring)
endif()
