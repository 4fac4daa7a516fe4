# The render group, its pushes and the packed font, in the application unit.
target_sources(app_core PRIVATE
  ${ZR5_ROOT}/platforms/src/simple_renderer.cpp
  ${ZR5_ROOT}/platforms/src/orvik_font.cpp
  ${ZR5_ROOT}/platforms/src/orui_render.cpp)

zr5_test(test_render_group SOURCES ${ZR5_ROOT}/tests/test_render_group.cpp LIBS app_core platform_core)
zr5_test(test_packed_font SOURCES ${ZR5_ROOT}/tests/test_packed_font.cpp LIBS app_core platform_core ZLIB::ZLIB)
zr5_fuzz(fuzz_oaff SOURCES ${ZR5_ROOT}/tests/fuzz/fuzz_oaff.cpp LIBS app_core platform_core)

# The interface font, made at build time from Debian's DejaVu Sans and Font
# Awesome 4.7 (tools/packages.txt) and embedded in the platform unit.
find_package(Freetype REQUIRED)
find_package(ZLIB REQUIRED)
set(ZR5_FONT_TEXT /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf CACHE FILEPATH "Text font of the interface")
set(ZR5_FONT_ICONS /usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf CACHE FILEPATH "Icon font of the interface")
add_executable(make_font ${ZR5_ROOT}/tools/make_font.cpp)
target_link_libraries(make_font PRIVATE Freetype::Freetype ZLIB::ZLIB)
set(ZR5_FONT_GZ ${CMAKE_BINARY_DIR}/generated/interface_font.oaff.gz)
set(ZR5_FONT_CPP ${CMAKE_BINARY_DIR}/generated/linux_font_data.cpp)
add_custom_command(
  OUTPUT ${ZR5_FONT_GZ} ${ZR5_FONT_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND make_font ${ZR5_FONT_TEXT} ${ZR5_FONT_ICONS} ${ZR5_FONT_GZ} ${ZR5_FONT_CPP}
  DEPENDS make_font ${ZR5_FONT_TEXT} ${ZR5_FONT_ICONS}
  COMMENT "Making the interface font"
  VERBATIM)
target_sources(platform_core PRIVATE ${ZR5_FONT_CPP})

zr5_test(test_interface_font SOURCES ${ZR5_ROOT}/tests/test_interface_font.cpp
  LIBS app_core platform_core Freetype::Freetype)
if(TARGET test_interface_font)
  target_compile_definitions(test_interface_font PRIVATE
    ZR5_FONT_TEXT="${ZR5_FONT_TEXT}" ZR5_FONT_ICONS="${ZR5_FONT_ICONS}" ZR5_MAKE_FONT="$<TARGET_FILE:make_font>")
  add_dependencies(test_interface_font make_font)
endif()

# The OpenGL frame under Xvfb with Mesa's software OpenGL, read back before
# the swap; the second run takes the sRGB framebuffer extensions away so the
# shaders encode (Mesa would then lower its version below 3.3 unless told to
# keep it). Both get the window tests' environment.
zr5_test(test_gl_frame SOURCES ${ZR5_ROOT}/tests/test_gl_frame.cpp
  LIBS gl_core app_core platform_core X11 GL
  LABELS window
  ENV "LIBGL_ALWAYS_SOFTWARE=1")
if(TARGET test_gl_frame)
  target_link_libraries(test_gl_frame PRIVATE ZLIB::ZLIB)
  target_compile_definitions(test_gl_frame PRIVATE ZR5_TEST_FIXTURES="${ZR5_ROOT}/tests/fixtures")
  get_test_property(test_gl_frame ENVIRONMENT ZR5_GL_TEST_ENV)
  get_test_property(test_gl_frame TIMEOUT ZR5_GL_TEST_TIMEOUT)
  add_test(NAME test_gl_frame_shader_srgb COMMAND test_gl_frame)
  set_tests_properties(test_gl_frame_shader_srgb PROPERTIES LABELS window TIMEOUT ${ZR5_GL_TEST_TIMEOUT}
    ENVIRONMENT "${ZR5_GL_TEST_ENV};MESA_GL_VERSION_OVERRIDE=3.3FC;MESA_GLSL_VERSION_OVERRIDE=330;MESA_EXTENSION_OVERRIDE=-GL_EXT_framebuffer_sRGB -GL_ARB_framebuffer_sRGB -GL_EXT_texture_sRGB_decode")
endif()

# Frames drawn in part on a real window against the same state drawn whole,
# as the driver comes and with its sub-buffer copy taken out of the GLX
# extension string.
zr5_test(test_gl_damage SOURCES ${ZR5_ROOT}/tests/test_gl_damage.cpp
  LIBS gl_core app_core platform_core X11 GL ${CMAKE_DL_LIBS}
  LABELS window
  TIMEOUT 600
  ENV "LIBGL_ALWAYS_SOFTWARE=1")
if(TARGET test_gl_damage)
  get_test_property(test_gl_damage ENVIRONMENT ZR5_GL_DAMAGE_ENV)
  get_test_property(test_gl_damage TIMEOUT ZR5_GL_DAMAGE_TIMEOUT)
  add_test(NAME test_gl_damage_no_sub_buffer COMMAND test_gl_damage)
  set_tests_properties(test_gl_damage_no_sub_buffer PROPERTIES LABELS window TIMEOUT ${ZR5_GL_DAMAGE_TIMEOUT}
    ENVIRONMENT "${ZR5_GL_DAMAGE_ENV};ZR5_TEST_HIDE_GLX=GLX_MESA_copy_sub_buffer")
endif()

zr5_test(test_orui_render SOURCES ${ZR5_ROOT}/tests/test_orui_render.cpp LIBS app_core platform_core)

if(ZR5_BENCH)
  add_executable(bench_gl_frame ${ZR5_ROOT}/bench/bench_gl_frame.cpp)
  target_include_directories(bench_gl_frame PRIVATE ${ZR5_ROOT}/tests)
  target_link_libraries(bench_gl_frame PRIVATE gl_core app_core platform_core X11 GL benchmark::benchmark)
endif()
zr5_fuzz(fuzz_orui_walk SOURCES ${ZR5_ROOT}/tests/fuzz/fuzz_orui_walk.cpp LIBS app_core platform_core)
