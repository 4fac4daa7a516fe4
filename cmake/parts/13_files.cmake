# The platform layer's file services and its side of the logger.
target_sources(platform_core PRIVATE
  ${ZR5_ROOT}/platforms/src/linux_files.cpp
  ${ZR5_ROOT}/platforms/src/linux_access_list.cpp
  ${ZR5_ROOT}/platforms/src/linux_files_stale.cpp
  ${ZR5_ROOT}/platforms/src/linux_log.cpp)

zr5_test(test_files SOURCES ${ZR5_ROOT}/tests/test_files.cpp LIBS platform_core)

# The real program removes a killed run's temporaries when it starts.
if(ZR5_TESTS)
  zr5_test(test_startup_sweep
    SOURCES ${ZR5_ROOT}/tests/test_startup_sweep.cpp
    LIBS X11
    LABELS window
    ENV "ZR5_CONTROL=$<TARGET_FILE:zr5-control>;LIBGL_ALWAYS_SOFTWARE=1")
  target_include_directories(test_startup_sweep PRIVATE ${ZR5_ROOT}/tests)
  add_dependencies(test_startup_sweep zr5-control zr5-app zr5-gl)
endif()

# The real program attacked as another local user would: its data directory
# swapped after the start or before, an access list, a quit signal while a
# box is open, a knock that would block.
if(ZR5_TESTS)
  zr5_test(test_window_attacks
    SOURCES ${ZR5_ROOT}/tests/test_window_attacks.cpp
    LIBS app_core platform_core X11
    LABELS window
    ENV "ZR5_CONTROL=$<TARGET_FILE:zr5-control>;LIBGL_ALWAYS_SOFTWARE=1")
  target_include_directories(test_window_attacks PRIVATE ${ZR5_ROOT}/tests)
  add_dependencies(test_window_attacks zr5-control zr5-app zr5-gl)
endif()
