# The command lines of the tools in tools/ and of the README's commands; in a
# benchmark build also tools/bench.sh on one fast benchmark of this build.
if(ZR5_BENCH)
  set(ZR5_TOOLS_BENCH_ENV "ZR5_BENCH_BUILD_DIR=${CMAKE_BINARY_DIR}")
endif()
zr5_test(test_tool_options SOURCES ${ZR5_ROOT}/tests/test_tool_options.cpp
  ENV "ZR5_SOURCE_DIR=${ZR5_ROOT}" ${ZR5_TOOLS_BENCH_ENV})
if(ZR5_BENCH AND TARGET test_tool_options)
  add_dependencies(test_tool_options bench_float)
endif()
