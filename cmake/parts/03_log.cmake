# The string builder and the logger's tests (the logger itself is in the
# base library's foundation).
target_sources(halvorn PRIVATE
  ${ZR5_ROOT}/platforms/halvorn/src/orvik_stream.cpp)

zr5_test(test_builder SOURCES ${ZR5_ROOT}/tests/test_builder.cpp LIBS platform_core)
zr5_test(test_logger SOURCES ${ZR5_ROOT}/tests/test_logger.cpp LIBS platform_core LABELS tsan)
