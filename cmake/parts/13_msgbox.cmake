# The message windows and the display scale of the platform layer.
target_sources(platform_core PRIVATE
  ${ZR5_ROOT}/platforms/src/linux_orvik_message.cpp
  ${ZR5_ROOT}/platforms/src/linux_orvik_scale.cpp)

# Both run their own Xvfb server.
zr5_test(test_msgbox SOURCES ${ZR5_ROOT}/tests/test_msgbox.cpp LIBS platform_core LABELS window)
zr5_test(test_display_scale SOURCES ${ZR5_ROOT}/tests/test_display_scale.cpp LIBS platform_core LABELS window)
