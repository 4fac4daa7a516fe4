# The base library's foundation: types, memory arenas, strings, the logger.
target_sources(halvorn PRIVATE
  ${ZR5_ROOT}/platforms/halvorn/src/orvik_memory.cpp
  ${ZR5_ROOT}/platforms/halvorn/src/orvik_strings.cpp
  ${ZR5_ROOT}/platforms/halvorn/src/orvik_log.cpp)

zr5_test(test_memory SOURCES ${ZR5_ROOT}/tests/test_memory.cpp LIBS platform_core LABELS tsan)
zr5_test(test_strings SOURCES ${ZR5_ROOT}/tests/test_strings.cpp LIBS platform_core)
