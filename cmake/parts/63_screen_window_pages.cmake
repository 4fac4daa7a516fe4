# The main screen and the settings panel's pages on the real window: the
# program on Xvfb against the simulated ring, what the loudspeakers hold
# checked against the same actions headless, pictures against references.
if(ZR5_TESTS)
  zr5_test(test_screen_window_pages
    SOURCES ${ZR5_ROOT}/tests/test_screen_window_pages.cpp
    LIBS screen_support ring_sim X11 PNG::PNG
    LABELS window
    SHARDS 7
    ENV "ZR5_CONTROL=$<TARGET_FILE:zr5-control>;LIBGL_ALWAYS_SOFTWARE=1;ZR5_ALSA_RING_DIR=${ZR5_ALSA_RING_DIR}")
  target_compile_definitions(test_screen_window_pages PRIVATE ZR5_FIXTURES_DIR="${ZR5_ROOT}/tests/fixtures")
  add_dependencies(test_screen_window_pages zr5-control alsa_standin_ring)
endif()
