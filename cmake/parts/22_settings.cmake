# The preset and settings records and files. Their golden fixtures come from
# tests/fixtures/preset_records.py and are checked in.
zr5_test(test_preset_data SOURCES ${ZR5_ROOT}/tests/test_preset_data.cpp LIBS app_core)
if(ZR5_TESTS)
  target_compile_definitions(test_preset_data PRIVATE ZR5_FIXTURES_DIR="${ZR5_ROOT}/tests/fixtures")
endif()
