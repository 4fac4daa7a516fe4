# The command lines of the tools in tools/.
zr5_test(test_tool_options SOURCES ${ZR5_ROOT}/tests/test_tool_options.cpp ENV "ZR5_SOURCE_DIR=${ZR5_ROOT}")
