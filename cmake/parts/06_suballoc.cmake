# The sub-allocator, the paths built in it and number parsing, all part of
# the base library.
target_sources(halvorn PRIVATE
  ${ZR5_ROOT}/platforms/halvorn/src/orvik_suballoc.cpp
  ${ZR5_ROOT}/platforms/halvorn/src/orvik_strings_parse.cpp
  ${ZR5_ROOT}/platforms/src/orvik_platform_strings.cpp)

zr5_test(test_suballoc SOURCES ${ZR5_ROOT}/tests/test_suballoc.cpp LIBS platform_core)
zr5_test(test_parse SOURCES ${ZR5_ROOT}/tests/test_parse.cpp LIBS platform_core)

if(ZR5_BENCH)
  add_executable(bench_parse ${ZR5_ROOT}/bench/bench_parse.cpp)
  target_link_libraries(bench_parse PRIVATE halvorn benchmark::benchmark)
endif()

zr5_fuzz(fuzz_parse
  SOURCES ${ZR5_ROOT}/tests/fuzz/fuzz_parse.cpp ${ZR5_ROOT}/platforms/halvorn/src/orvik_strings_parse.cpp
  LIBS halvorn)
