# The run command's trial against the simulated ring, on the test build
# itself (nothing is built again), and the program's start-up sweep.
if(ZR5_TESTS)
  zr5_test(test_run_simulated
    SOURCES ${ZR5_ROOT}/tests/test_run_simulated.cpp
    LIBS screen_support X11 PNG::PNG
    LABELS window
    ENV "ZR5_CONTROL=$<TARGET_FILE:zr5-control>;LIBGL_ALWAYS_SOFTWARE=1")
  target_compile_definitions(test_run_simulated PRIVATE ZR5_RUN_SH="${ZR5_ROOT}/tools/run.sh"
    ZR5_BUILD_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(test_run_simulated zr5-control zr5-app zr5-gl alsa_standin_ring)
endif()
