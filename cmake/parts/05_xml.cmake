# The XML reader and the colour functions of the base library.
target_sources(halvorn PRIVATE
  ${ZR5_ROOT}/platforms/halvorn/src/orvik_xml.cpp
  ${ZR5_ROOT}/platforms/halvorn/src/orvik_vectors.cpp)

zr5_test(test_xml SOURCES ${ZR5_ROOT}/tests/test_xml.cpp LIBS platform_core)
zr5_test(test_colour SOURCES ${ZR5_ROOT}/tests/test_colour.cpp LIBS platform_core)

if(ZR5_FUZZ)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # The reader is compiled into the target itself so that libFuzzer sees
    # its coverage; the rest of the base library comes from halvorn.
    add_executable(fuzz_xml
      ${ZR5_ROOT}/tests/fuzz/fuzz_xml.cpp
      ${ZR5_ROOT}/platforms/halvorn/src/orvik_xml.cpp)
    target_compile_options(fuzz_xml PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_xml PRIVATE halvorn -fsanitize=fuzzer)
  else()
    message(WARNING "fuzz_xml needs clang (libFuzzer); skipped")
  endif()
endif()
