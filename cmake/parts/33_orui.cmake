# The toolkit, in the application unit.
target_sources(app_core PRIVATE
  ${ZR5_ROOT}/platforms/src/orui.cpp
  ${ZR5_ROOT}/platforms/src/orui_base.cpp
  ${ZR5_ROOT}/platforms/src/orui_layout.cpp
  ${ZR5_ROOT}/platforms/src/orui_style.cpp
  ${ZR5_ROOT}/platforms/src/orui_text.cpp)

zr5_test(test_orui_core SOURCES ${ZR5_ROOT}/tests/test_orui_core.cpp LIBS app_core platform_core)
zr5_test(test_orui_commands SOURCES ${ZR5_ROOT}/tests/test_orui_commands.cpp LIBS app_core platform_core)
zr5_test(test_orui_windows SOURCES ${ZR5_ROOT}/tests/test_orui_windows.cpp LIBS app_core platform_core)
if(ZR5_TESTS)
  zr5_test(test_app_orui SOURCES ${ZR5_ROOT}/tests/test_app_orui.cpp LIBS app_harness)
endif()
zr5_test(test_orui_text SOURCES ${ZR5_ROOT}/tests/test_orui_text.cpp LIBS app_core platform_core)
zr5_fuzz(fuzz_orui_text SOURCES ${ZR5_ROOT}/tests/fuzz/fuzz_orui_text.cpp LIBS app_core platform_core)

# The toolkit's frame against Dear ImGui's on the same panel (benchmark only).
if(ZR5_BENCH)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
  add_executable(bench_toolkit ${ZR5_ROOT}/bench/bench_toolkit.cpp)
  target_include_directories(bench_toolkit PRIVATE ${ZR5_ROOT}/tests)
  target_link_libraries(bench_toolkit PRIVATE app_core platform_core PkgConfig::IMGUI benchmark::benchmark)
endif()

# The toolkit in the program's window: a stand-in application unit running a
# toolkit window, found before the real one through LD_LIBRARY_PATH.
if(ZR5_TESTS)
  add_library(orui_probe SHARED
    ${ZR5_ROOT}/tests/orui_probe/orui_probe.cpp
    ${ZR5_ROOT}/platforms/src/orui.cpp
    ${ZR5_ROOT}/platforms/src/orui_base.cpp
    ${ZR5_ROOT}/platforms/src/orui_layout.cpp
    ${ZR5_ROOT}/platforms/src/orui_style.cpp
    ${ZR5_ROOT}/platforms/src/orui_text.cpp
    ${ZR5_ROOT}/platforms/src/simple_renderer.cpp
    ${ZR5_ROOT}/platforms/src/orvik_font.cpp
    ${ZR5_ROOT}/platforms/src/orui_render.cpp)
  target_include_directories(orui_probe PRIVATE ${ZR5_ROOT}/brannox/tools)
  target_link_libraries(orui_probe PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,halvorn>" -Wl,--no-undefined)
  set_target_properties(orui_probe PROPERTIES
    OUTPUT_NAME zr5-app
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/orui_probe)
  zr5_test(test_orui_window
    SOURCES ${ZR5_ROOT}/tests/test_orui_window.cpp
    LIBS X11 PNG::PNG
    LABELS window
    ENV "ZR5_CONTROL=$<TARGET_FILE:zr5-control>;ZR5_PROBE_DIR=${CMAKE_BINARY_DIR}/orui_probe;LIBGL_ALWAYS_SOFTWARE=1;ZR5_GOLDEN_DIR=${ZR5_ROOT}/tests/golden")
  add_dependencies(test_orui_window zr5-control orui_probe)
endif()
