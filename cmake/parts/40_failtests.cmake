if(ZR5_TESTS)
  # A library preloaded into the program that fails one chosen call of its
  # start-up and counts the buffer swaps.
  add_library(failure_shim SHARED ${ZR5_ROOT}/tests/failure_shim.cpp)
  target_link_libraries(failure_shim PRIVATE ${CMAKE_DL_LIBS})
  set_target_properties(failure_shim PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/failure_shim)

  zr5_test(test_window_failures
    SOURCES ${ZR5_ROOT}/tests/test_window_failures.cpp
    LIBS X11
    LABELS window
    ENV "ZR5_CONTROL=$<TARGET_FILE:zr5-control>;ZR5_PROBE_DIR=${CMAKE_BINARY_DIR}/app_probe;ZR5_FAILURE_SHIM=$<TARGET_FILE:failure_shim>;LIBGL_ALWAYS_SOFTWARE=1")
  add_dependencies(test_window_failures zr5-control app_probe failure_shim)
endif()
