# The whole program against a simulated ring, driven by xdotool under
# openbox: the user's steps end to end.
if(ZR5_TESTS)
  zr5_test(test_acceptance
    SOURCES ${ZR5_ROOT}/tests/test_acceptance.cpp
    LIBS screen_support X11
    LABELS window
    TIMEOUT 300
    ENV "ZR5_CONTROL=$<TARGET_FILE:zr5-control>;LIBGL_ALWAYS_SOFTWARE=1;ZR5_ALSA_RING_DIR=${ZR5_ALSA_RING_DIR}")
  add_dependencies(test_acceptance zr5-control alsa_standin_ring)
endif()
