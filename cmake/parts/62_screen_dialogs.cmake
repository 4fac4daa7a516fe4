# The confirmations, the About window, the Advanced and Firmware pages, the
# firmware update panel and preset open and save.
target_sources(app_core PRIVATE
  ${ZR5_ROOT}/src/ui/screen_dialogs.cpp
  ${ZR5_ROOT}/src/ui/screen_advanced.cpp
  ${ZR5_ROOT}/src/ui/screen_firmware.cpp
  ${ZR5_ROOT}/src/ui/screen_presets.cpp)
# The About window shows the project's version.
set_property(SOURCE ${ZR5_ROOT}/src/ui/screen_dialogs.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  ZR5_VERSION_MAJOR=${PROJECT_VERSION_MAJOR} ZR5_VERSION_MINOR=${PROJECT_VERSION_MINOR}
  ZR5_VERSION_BUILD=${PROJECT_VERSION_PATCH})

if(ZR5_TESTS)
  zr5_test(test_screen_dialogs SOURCES ${ZR5_ROOT}/tests/test_screen_dialogs.cpp LIBS screen_support ring_sim LABELS tsan)
  zr5_test(test_screen_firmware SOURCES ${ZR5_ROOT}/tests/test_screen_firmware.cpp LIBS screen_support boot_sim)
endif()
