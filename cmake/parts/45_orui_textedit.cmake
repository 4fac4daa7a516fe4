# The toolkit's text editing engine, text box, dropdown and file dialogs, in
# the application unit.
target_sources(app_core PRIVATE
  ${ZR5_ROOT}/platforms/src/orui_textedit.cpp
  ${ZR5_ROOT}/platforms/src/orui_textbox.cpp
  ${ZR5_ROOT}/platforms/src/orui_dropdown.cpp
  ${ZR5_ROOT}/platforms/src/orui_file_dialog.cpp)

# The engine alone, over the stand-in font measure of textedit_support.h.
zr5_test(test_textedit
  SOURCES ${ZR5_ROOT}/tests/test_textedit.cpp ${ZR5_ROOT}/platforms/src/orui_textedit.cpp
  LIBS platform_core)
zr5_fuzz(fuzz_textedit
  SOURCES ${ZR5_ROOT}/tests/fuzz/fuzz_textedit.cpp ${ZR5_ROOT}/platforms/src/orui_textedit.cpp
  LIBS halvorn)

# The controls through the toolkit harness.
zr5_test(test_orui_textbox SOURCES ${ZR5_ROOT}/tests/test_orui_textbox.cpp LIBS app_core platform_core)
zr5_test(test_orui_dropdown SOURCES ${ZR5_ROOT}/tests/test_orui_dropdown.cpp LIBS app_core platform_core)
if(ZR5_TESTS)
  # The platform's dialogs through the stand-in program as zenity and kdialog.
  zr5_test(test_orui_file_dialog
    SOURCES ${ZR5_ROOT}/tests/test_orui_file_dialog.cpp
    LIBS app_core platform_core
    ENV "DIALOG_STANDIN=$<TARGET_FILE:dialog_standin>")
  add_dependencies(test_orui_file_dialog dialog_standin)
endif()

if(ZR5_BENCH)
  add_executable(bench_orui_controls ${ZR5_ROOT}/bench/bench_orui_controls.cpp)
  target_include_directories(bench_orui_controls PRIVATE ${ZR5_ROOT}/tests)
  target_link_libraries(bench_orui_controls PRIVATE app_core platform_core benchmark::benchmark)
endif()
