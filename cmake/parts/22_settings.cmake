# The preset and settings records and files. Their golden fixtures come from
# tests/fixtures/preset_records.py and are checked in.
zr5_test(test_preset_data SOURCES ${ZR5_ROOT}/tests/test_preset_data.cpp LIBS app_core)
if(ZR5_TESTS)
  target_compile_definitions(test_preset_data PRIVATE ZR5_FIXTURES_DIR="${ZR5_ROOT}/tests/fixtures")
endif()
zr5_test(test_settings_files SOURCES ${ZR5_ROOT}/tests/test_settings_files.cpp LIBS app_harness)
if(ZR5_TESTS)
  target_compile_definitions(test_settings_files PRIVATE ZR5_FIXTURES_DIR="${ZR5_ROOT}/tests/fixtures")
endif()
# The platform's atomic whole-file replace that both files are written with.
zr5_test(test_replace_file SOURCES ${ZR5_ROOT}/tests/test_replace_file.cpp LIBS platform_core)
zr5_test(test_preset_legacy SOURCES ${ZR5_ROOT}/tests/test_preset_legacy.cpp LIBS app_harness)
zr5_fuzz(fuzz_legacy_preset SOURCES ${ZR5_ROOT}/tests/fuzz/fuzz_legacy_preset.cpp LIBS app_core platform_core)
zr5_fuzz(fuzz_preset_records SOURCES ${ZR5_ROOT}/tests/fuzz/fuzz_preset_records.cpp LIBS app_core platform_core)
# The whole loaders, header and version dispatch included, on files.
zr5_fuzz(fuzz_settings_file SOURCES ${ZR5_ROOT}/tests/fuzz/fuzz_settings_file.cpp LIBS app_core platform_core)
zr5_fuzz(fuzz_preset_file SOURCES ${ZR5_ROOT}/tests/fuzz/fuzz_preset_file.cpp LIBS app_core platform_core)
