# The settings panel's own frames drawn in part on a real window against the
# same frames drawn whole, as the driver comes and without its sub-buffer copy.
if(ZR5_TESTS)
  zr5_test(test_gl_damage_screens SOURCES ${ZR5_ROOT}/tests/test_gl_damage_screens.cpp
    LIBS screen_support gl_core X11 GL ${CMAKE_DL_LIBS}
    LABELS window
    TIMEOUT 600
    ENV "LIBGL_ALWAYS_SOFTWARE=1")
  get_test_property(test_gl_damage_screens ENVIRONMENT ZR5_GL_SCREENS_ENV)
  add_test(NAME test_gl_damage_screens_no_sub_buffer COMMAND test_gl_damage_screens)
  set_tests_properties(test_gl_damage_screens_no_sub_buffer PROPERTIES LABELS window TIMEOUT 600
    ENVIRONMENT "${ZR5_GL_SCREENS_ENV};ZR5_TEST_HIDE_GLX=GLX_MESA_copy_sub_buffer")
endif()
