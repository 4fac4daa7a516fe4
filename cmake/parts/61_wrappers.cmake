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
