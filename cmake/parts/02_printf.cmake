# The printf dialect, part of the base library.
target_sources(halvorn PRIVATE
  ${ZR5_ROOT}/platforms/halvorn/src/orvik_strings_format.cpp)

zr5_test(test_printf SOURCES ${ZR5_ROOT}/tests/test_printf.cpp LIBS platform_core)

if(ZR5_BENCH)
  add_executable(bench_printf ${ZR5_ROOT}/bench/bench_printf.cpp)
  target_link_libraries(bench_printf PRIVATE platform_core benchmark::benchmark)
endif()
