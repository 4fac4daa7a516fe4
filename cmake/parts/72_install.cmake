# The install, its desktop entry and the uninstall, from the test build: the
# installed program runs on Xvfb with the build folder and the sources hidden.
if(ZR5_TESTS)
  zr5_test(test_install
    SOURCES ${ZR5_ROOT}/tests/test_install.cpp
    LIBS screen_support X11 PNG::PNG
    LABELS window
    TIMEOUT 300
    ENV "ZR5_CONTROL=$<TARGET_FILE:zr5-control>;LIBGL_ALWAYS_SOFTWARE=1;ZR5_ALSA_RING_DIR=${ZR5_ALSA_RING_DIR}")
  target_compile_definitions(test_install PRIVATE
    ZR5_BUILD_DIR="${CMAKE_BINARY_DIR}" ZR5_SOURCE_DIR="${ZR5_ROOT}" ZR5_CMAKE="${CMAKE_COMMAND}"
    ZR5_INSTALL_BINDIR="${CMAKE_INSTALL_BINDIR}" ZR5_INSTALL_DATADIR="${CMAKE_INSTALL_DATADIR}"
    ZR5_INSTALL_LIBDIR="${ZR5_INSTALL_LIBDIR}" ZR5_INSTALL_RESOURCES="${ZR5_INSTALL_RESOURCES}"
    ZR5_INSTALL_APPLICATIONS="${ZR5_INSTALL_APPLICATIONS}" ZR5_INSTALL_HICOLOR="${ZR5_INSTALL_HICOLOR}")
  if(ZR5_SANITIZE)
    target_compile_definitions(test_install PRIVATE ZR5_SANITIZED)
  endif()
  add_dependencies(test_install zr5-control zr5-app zr5-gl zr5_resources alsa_standin_ring)
endif()
