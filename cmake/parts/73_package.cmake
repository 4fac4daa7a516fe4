# The Debian package made of the test build by tools/package.sh, its
# program started from the package's tree on Xvfb; as root also installed
# into a scratch root by dpkg and removed again.
if(ZR5_TESTS)
  zr5_test(test_package
    SOURCES ${ZR5_ROOT}/tests/test_package.cpp
    LIBS screen_support X11 PNG::PNG
    LABELS window
    TIMEOUT 300
    ENV "ZR5_CONTROL=$<TARGET_FILE:zr5-control>;LIBGL_ALWAYS_SOFTWARE=1;ZR5_ALSA_RING_DIR=${ZR5_ALSA_RING_DIR}")
  # A sanitizer list holds commas, which a generator expression cannot take.
  if(ZR5_SANITIZE)
    set(zr5_package_sanitized 1)
  else()
    set(zr5_package_sanitized 0)
  endif()
  target_compile_definitions(test_package PRIVATE
    ZR5_BUILD_DIR="${CMAKE_BINARY_DIR}" ZR5_SOURCE_DIR="${ZR5_ROOT}" ZR5_VERSION="${PROJECT_VERSION}"
    ZR5_SANITIZED=${zr5_package_sanitized})
  add_dependencies(test_package zr5-control zr5-app zr5-gl zr5_resources alsa_standin_ring)
endif()
