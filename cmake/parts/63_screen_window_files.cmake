# The connection popup, the preset files and the firmware file on the real
# window, with a zenity stand-in where a dialog program is wanted.
if(ZR5_TESTS)
  zr5_test(test_screen_window_files
    SOURCES ${ZR5_ROOT}/tests/test_screen_window_files.cpp
    LIBS screen_support X11 PNG::PNG
    LABELS window
    SHARDS 5
    ENV "ZR5_CONTROL=$<TARGET_FILE:zr5-control>;LIBGL_ALWAYS_SOFTWARE=1;ZR5_ALSA_RING_DIR=${ZR5_ALSA_RING_DIR};DIALOG_STANDIN=$<TARGET_FILE:dialog_standin>")
  target_compile_definitions(test_screen_window_files PRIVATE ZR5_FIXTURES_DIR="${ZR5_ROOT}/tests/fixtures")
  add_dependencies(test_screen_window_files zr5-control alsa_standin_ring dialog_standin)
endif()
