# File groups and directory listings; child programs, the native file
# dialogs and the web opener.
target_sources(platform_core PRIVATE
  ${ZR5_ROOT}/platforms/src/linux_files_groups.cpp
  ${ZR5_ROOT}/platforms/src/linux_process.cpp
  ${ZR5_ROOT}/platforms/src/linux_process_environment.cpp)

if(ZR5_TESTS)
  zr5_test(test_file_groups SOURCES ${ZR5_ROOT}/tests/test_file_groups.cpp LIBS platform_core)

  # Answers as zenity, kdialog, xdg-open or which, by the name it runs under.
  add_executable(dialog_standin ${ZR5_ROOT}/tests/dialog_standin.cpp)
  zr5_test(test_process
    SOURCES ${ZR5_ROOT}/tests/test_process.cpp
    LIBS platform_core
    ENV "DIALOG_STANDIN=$<TARGET_FILE:dialog_standin>"
        "LSAN_OPTIONS=suppressions=${ZR5_ROOT}/tests/lsan_locpath.supp:print_suppressions=0")
  add_dependencies(test_process dialog_standin)

  # The real zenity on an Xvfb display of its own, driven with xdotool.
  zr5_test(test_process_window
    SOURCES ${ZR5_ROOT}/tests/test_process_window.cpp
    LIBS platform_core X11
    LABELS window)
endif()
