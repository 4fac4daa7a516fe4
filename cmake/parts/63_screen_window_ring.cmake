# The level guard on the real window: the program on Xvfb against the
# simulated ring, the ring changed under the user's clicks and drags.
if(ZR5_TESTS)
  zr5_test(test_screen_window_ring
    SOURCES ${ZR5_ROOT}/tests/test_screen_window_ring.cpp
    LIBS screen_support ring_sim X11 PNG::PNG
    LABELS window
    SHARDS 2
    TIMEOUT 240
    ENV "ZR5_CONTROL=$<TARGET_FILE:zr5-control>;LIBGL_ALWAYS_SOFTWARE=1;ZR5_ALSA_RING_DIR=${ZR5_ALSA_RING_DIR}")
  add_dependencies(test_screen_window_ring zr5-control alsa_standin_ring)
endif()
