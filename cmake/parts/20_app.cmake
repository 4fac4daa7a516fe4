# The application unit.
target_sources(app_core PRIVATE
  ${ZR5_ROOT}/src/app.cpp
  ${ZR5_ROOT}/src/app_setup.cpp
  ${ZR5_ROOT}/src/remote.cpp
  ${ZR5_ROOT}/src/settings/zr5_preset_data.cpp
  ${ZR5_ROOT}/src/settings/zr5_file_read.cpp
  ${ZR5_ROOT}/src/settings/zr5_settings_file.cpp
  ${ZR5_ROOT}/src/settings/zr5_preset_file.cpp
  ${ZR5_ROOT}/src/settings/zr5_preset_file_legacy.cpp)

if(ZR5_TESTS)
  # The application's tests run it on a services table of their own.
  add_library(app_harness STATIC ${ZR5_ROOT}/tests/app_harness.cpp)
  target_include_directories(app_harness PUBLIC ${ZR5_ROOT}/tests)
  target_link_libraries(app_harness PUBLIC app_core platform_core GTest::gtest)
  target_compile_definitions(app_harness PRIVATE ZR5_RESOURCES_DIR="${ZR5_ROOT}/resources")

  zr5_test(test_app_frame SOURCES ${ZR5_ROOT}/tests/test_app_frame.cpp LIBS app_harness LABELS tsan)
endif()

# The first frame over a data directory of many log-named files (benchmark
# only): the log prune's time against the number of files.
if(ZR5_BENCH AND ZR5_TESTS)
  add_executable(bench_log_prune ${ZR5_ROOT}/bench/bench_log_prune.cpp)
  target_link_libraries(bench_log_prune PRIVATE app_harness benchmark::benchmark)
endif()
