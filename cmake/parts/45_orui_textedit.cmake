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

# The text boxes in the program's window: a stand-in application unit with a
# single-line box of capacity 24 and a multi-line one of 1024, found before
# the real one through LD_LIBRARY_PATH; xdotool types and xclip trades the
# clipboard with it.
if(ZR5_TESTS)
  add_library(textbox_probe SHARED
    ${ZR5_ROOT}/tests/textbox_probe/textbox_probe.cpp
    ${ZR5_ROOT}/platforms/src/orui.cpp
    ${ZR5_ROOT}/platforms/src/orui_base.cpp
    ${ZR5_ROOT}/platforms/src/orui_layout.cpp
    ${ZR5_ROOT}/platforms/src/orui_style.cpp
    ${ZR5_ROOT}/platforms/src/orui_text.cpp
    ${ZR5_ROOT}/platforms/src/orui_textedit.cpp
    ${ZR5_ROOT}/platforms/src/orui_textbox.cpp
    ${ZR5_ROOT}/platforms/src/simple_renderer.cpp
    ${ZR5_ROOT}/platforms/src/orvik_font.cpp)
  target_include_directories(textbox_probe PRIVATE ${ZR5_ROOT}/brannox/tools)
  target_link_libraries(textbox_probe PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,halvorn>" -Wl,--no-undefined)
  set_target_properties(textbox_probe PROPERTIES
    OUTPUT_NAME zr5-app
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/textbox_probe)
  zr5_test(test_orui_textbox_window
    SOURCES ${ZR5_ROOT}/tests/test_orui_textbox_window.cpp
    LIBS X11
    LABELS window
    ENV "ZR5_CONTROL=$<TARGET_FILE:zr5-control>;ZR5_PROBE_DIR=${CMAKE_BINARY_DIR}/textbox_probe;LIBGL_ALWAYS_SOFTWARE=1")
  add_dependencies(test_orui_textbox_window zr5-control textbox_probe)
endif()

# Reference images of the text box and the dialogs' own windows, drawn by a
# stand-in application through the OpenGL back-end under Xvfb.
if(ZR5_TESTS)
  find_package(PNG REQUIRED)
  add_library(orui_picture_probe SHARED
    ${ZR5_ROOT}/tests/orui_picture_probe/orui_picture_probe.cpp
    ${ZR5_ROOT}/platforms/src/orui.cpp
    ${ZR5_ROOT}/platforms/src/orui_base.cpp
    ${ZR5_ROOT}/platforms/src/orui_layout.cpp
    ${ZR5_ROOT}/platforms/src/orui_style.cpp
    ${ZR5_ROOT}/platforms/src/orui_text.cpp
    ${ZR5_ROOT}/platforms/src/orui_render.cpp
    ${ZR5_ROOT}/platforms/src/orui_textedit.cpp
    ${ZR5_ROOT}/platforms/src/orui_textbox.cpp
    ${ZR5_ROOT}/platforms/src/orui_file_dialog.cpp
    ${ZR5_ROOT}/platforms/src/simple_renderer.cpp
    ${ZR5_ROOT}/platforms/src/orvik_font.cpp)
  target_include_directories(orui_picture_probe PRIVATE ${ZR5_ROOT}/brannox/tools)
  target_link_libraries(orui_picture_probe PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,halvorn>" -Wl,--no-undefined)
  set_target_properties(orui_picture_probe PROPERTIES
    OUTPUT_NAME zr5-app
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/orui_picture_probe)
  zr5_test(test_orui_pictures
    SOURCES ${ZR5_ROOT}/tests/test_orui_pictures.cpp
    LIBS X11 PNG::PNG
    LABELS window
    ENV "ZR5_CONTROL=$<TARGET_FILE:zr5-control>;ZR5_PROBE_DIR=${CMAKE_BINARY_DIR}/orui_picture_probe;ZR5_FIXTURES=${ZR5_ROOT}/tests/fixtures;LIBGL_ALWAYS_SOFTWARE=1")
  add_dependencies(test_orui_pictures zr5-control orui_picture_probe)
endif()
