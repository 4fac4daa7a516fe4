# The string builder and the logger's tests (the logger itself is in the
# base library's foundation).
target_sources(halvorn PRIVATE
  ${ZR5_ROOT}/platforms/halvorn/src/orvik_stream.cpp)

zr5_test(test_builder SOURCES ${ZR5_ROOT}/tests/test_builder.cpp LIBS platform_core)
zr5_test(test_logger SOURCES ${ZR5_ROOT}/tests/test_logger.cpp LIBS platform_core LABELS tsan)

if(ZR5_TESTS)
  # A second unit with its own copy of the base library, for lines logged
  # across units while one of them holds the logger's lock.
  add_library(log_unit SHARED ${ZR5_ROOT}/tests/log_unit/log_unit.cpp)
  target_link_libraries(log_unit PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,halvorn>" -Wl,--no-undefined)
  target_link_libraries(test_logger PRIVATE log_unit)
endif()
