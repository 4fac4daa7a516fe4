# The Linux platform layer.
target_sources(platform_core PRIVATE
  ${ZR5_ROOT}/platforms/src/linux_orvik.cpp
  ${ZR5_ROOT}/platforms/src/linux_orvik_threads.cpp
  ${ZR5_ROOT}/platforms/src/linux_orvik_startup.cpp
  ${ZR5_ROOT}/platforms/src/linux_path_trust.cpp
  ${ZR5_ROOT}/platforms/src/linux_single_instance.cpp
  ${ZR5_ROOT}/platforms/src/linux_orvik_input.cpp
  ${ZR5_ROOT}/platforms/src/linux_orvik_main_loop.cpp
  ${ZR5_ROOT}/platforms/src/linux_orvik_workarea.cpp)
target_link_libraries(platform_core PUBLIC X11)

if(ZR5_TESTS)
  zr5_test(test_platform_threads
    SOURCES ${ZR5_ROOT}/tests/test_platform_threads.cpp
    LIBS platform_core
    LABELS tsan)

  zr5_test(test_platform_startup
    SOURCES ${ZR5_ROOT}/tests/test_platform_startup.cpp
    LIBS platform_core)

  zr5_test(test_platform_input
    SOURCES ${ZR5_ROOT}/tests/test_platform_input.cpp
    LIBS platform_core)

  # The program as another X client sees it, on an Xvfb display of its own.
  zr5_test(test_window
    SOURCES ${ZR5_ROOT}/tests/test_window.cpp
    LIBS gl_core X11
    LABELS window
    ENV "ZR5_CONTROL=$<TARGET_FILE:zr5-control>;LIBGL_ALWAYS_SOFTWARE=1")
  add_dependencies(test_window zr5-control)
endif()

if(ZR5_TESTS)
  # A stand-in application that records each frame's input; it is found
  # before the real one through LD_LIBRARY_PATH.
  add_library(app_probe SHARED ${ZR5_ROOT}/tests/app_probe/app_probe.cpp)
  target_link_libraries(app_probe PRIVATE halvorn)
  set_target_properties(app_probe PROPERTIES
    OUTPUT_NAME zr5-app
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app_probe)

  zr5_test(test_window_loop
    SOURCES ${ZR5_ROOT}/tests/test_window_loop.cpp
    LIBS X11
    LABELS window
    ENV "ZR5_CONTROL=$<TARGET_FILE:zr5-control>;ZR5_PROBE_DIR=${CMAKE_BINARY_DIR}/app_probe;LIBGL_ALWAYS_SOFTWARE=1")
  add_dependencies(test_window_loop zr5-control app_probe)
endif()
