# The connection popup.
target_sources(app_core PRIVATE
  ${ZR5_ROOT}/src/ui/screen_connection.cpp)

if(ZR5_TESTS)
  zr5_test(test_screen_connection SOURCES ${ZR5_ROOT}/tests/test_screen_connection.cpp LIBS screen_support)
endif()
