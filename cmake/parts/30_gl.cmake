# The OpenGL back-end unit.
target_sources(gl_core PRIVATE
  ${ZR5_ROOT}/platforms/src/linux_simple_opengl.cpp)
target_link_libraries(gl_core PUBLIC X11 GL)
