# The application's own widgets: sliders over a MIDI byte, groups, tree
# nodes, dividers.
target_sources(app_core PRIVATE
  ${ZR5_ROOT}/src/ui/wrappers.cpp)

if(ZR5_TESTS)
  zr5_test(test_wrappers SOURCES ${ZR5_ROOT}/tests/test_wrappers.cpp LIBS app_harness)
endif()

# The settings panel and its pages.
target_sources(app_core PRIVATE
  ${ZR5_ROOT}/src/ui/screen_settings.cpp)
if(ZR5_TESTS)
  zr5_test(test_screen_settings SOURCES ${ZR5_ROOT}/tests/test_screen_settings.cpp LIBS screen_support)
endif()
if(ZR5_TESTS)
  zr5_test(test_screen_settings_ring SOURCES ${ZR5_ROOT}/tests/test_screen_settings_ring.cpp LIBS screen_support ring_sim)
endif()

# The same widgets in the program's real window: the toolkit's stand-in
# application unit draws them over the application's styles.
if(ZR5_TESTS)
  target_sources(orui_probe PRIVATE
    ${ZR5_ROOT}/src/ui/wrappers.cpp
    ${ZR5_ROOT}/src/app_setup.cpp)
endif()
if(ZR5_TESTS)
  zr5_test(test_orui_window_controls
    SOURCES ${ZR5_ROOT}/tests/test_orui_window_controls.cpp
    LIBS X11 PNG::PNG
    LABELS window
    SHARDS 2
    ENV "ZR5_CONTROL=$<TARGET_FILE:zr5-control>;ZR5_PROBE_DIR=${CMAKE_BINARY_DIR}/orui_probe;ZR5_FIXTURES=${ZR5_ROOT}/tests/fixtures;LIBGL_ALWAYS_SOFTWARE=1")
  add_dependencies(test_orui_window_controls zr5-control orui_probe)
endif()

if(ZR5_TESTS)
  # Every text of the screens shows whole or shortened, never cut by a side.
  zr5_test(test_screen_fit SOURCES ${ZR5_ROOT}/tests/test_screen_fit.cpp LIBS screen_support)
endif()

if(ZR5_TESTS)
  # Large scales on small screens scroll the screens and keep their words.
  zr5_test(test_screen_small SOURCES ${ZR5_ROOT}/tests/test_screen_small.cpp LIBS screen_support)
endif()
