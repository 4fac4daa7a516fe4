# File groups and directory listings; child programs, the native file
# dialogs and the web opener.
target_sources(platform_core PRIVATE
  ${ZR5_ROOT}/platforms/src/linux_files_groups.cpp
  ${ZR5_ROOT}/platforms/src/linux_process.cpp)

if(ZR5_TESTS)
  zr5_test(test_file_groups SOURCES ${ZR5_ROOT}/tests/test_file_groups.cpp LIBS platform_core)
endif()
