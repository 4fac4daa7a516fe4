# The render group, its pushes and the packed font, in the application unit.
target_sources(app_core PRIVATE
  ${ZR5_ROOT}/platforms/src/simple_renderer.cpp
  ${ZR5_ROOT}/platforms/src/orvik_font.cpp)

zr5_test(test_render_group SOURCES ${ZR5_ROOT}/tests/test_render_group.cpp LIBS app_core platform_core)
zr5_test(test_packed_font SOURCES ${ZR5_ROOT}/tests/test_packed_font.cpp LIBS app_core platform_core ZLIB::ZLIB)
zr5_fuzz(fuzz_oaff SOURCES ${ZR5_ROOT}/tests/fuzz/fuzz_oaff.cpp LIBS app_core platform_core)
