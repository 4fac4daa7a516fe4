# The whole program against a simulated ring, driven by xdotool under
# openbox: the user's steps end to end, four sequences side by side.
if(ZR5_TESTS)
  find_package(PNG REQUIRED)
  zr5_test(test_acceptance
    SOURCES ${ZR5_ROOT}/tests/test_acceptance.cpp
    LIBS screen_support X11 PNG::PNG
    LABELS window
    TIMEOUT 300
    SHARDS 5
    ENV "ZR5_CONTROL=$<TARGET_FILE:zr5-control>;LIBGL_ALWAYS_SOFTWARE=1;ZR5_ALSA_RING_DIR=${ZR5_ALSA_RING_DIR};DIALOG_STANDIN=$<TARGET_FILE:dialog_standin>")
  target_compile_definitions(test_acceptance PRIVATE ZR5_FIXTURES_DIR="${ZR5_ROOT}/tests/fixtures"
    ZR5_RESOURCES_DIR="${ZR5_ROOT}/resources")
  add_dependencies(test_acceptance zr5-control alsa_standin_ring dialog_standin)
endif()
