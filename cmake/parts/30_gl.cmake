# The OpenGL back-end unit.
target_sources(gl_core PRIVATE
  ${ZR5_ROOT}/platforms/src/linux_simple_opengl.cpp)
target_link_libraries(gl_core PUBLIC X11 GL)

if(ZR5_TESTS)
  # The back buffer's record and its events, without a window.
  zr5_test(test_gl_back_buffer SOURCES ${ZR5_ROOT}/tests/test_gl_back_buffer.cpp LIBS gl_core X11 GL)
  zr5_test(test_gl_unit
    SOURCES ${ZR5_ROOT}/tests/test_gl_unit.cpp
    LIBS platform_core X11 ${CMAKE_DL_LIBS}
    LABELS window
    ENV "ZR5_GL_UNIT=$<TARGET_FILE:zr5-gl>;LIBGL_ALWAYS_SOFTWARE=1")
  add_dependencies(test_gl_unit zr5-gl)
endif()
