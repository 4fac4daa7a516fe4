# The screens: the screen frame and menu bar.
target_sources(app_core PRIVATE
  ${ZR5_ROOT}/src/ui/base.cpp)

if(ZR5_TESTS)
  # The screens driven headless at the real window's size and scales.
  add_library(screen_support STATIC ${ZR5_ROOT}/tests/screen_support.cpp)
  target_link_libraries(screen_support PUBLIC app_harness)

  zr5_test(test_screen_frame SOURCES ${ZR5_ROOT}/tests/test_screen_frame.cpp LIBS screen_support LABELS tsan)
endif()
