# The platform layer's file services and its side of the logger.
target_sources(platform_core PRIVATE
  ${ZR5_ROOT}/platforms/src/linux_files.cpp
  ${ZR5_ROOT}/platforms/src/linux_log.cpp)

zr5_test(test_files SOURCES ${ZR5_ROOT}/tests/test_files.cpp LIBS platform_core)
