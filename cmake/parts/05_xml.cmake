# The XML reader and the colour functions of the base library.
target_sources(halvorn PRIVATE
  ${ZR5_ROOT}/platforms/halvorn/src/orvik_xml.cpp
  ${ZR5_ROOT}/platforms/halvorn/src/orvik_vectors.cpp)

zr5_test(test_xml SOURCES ${ZR5_ROOT}/tests/test_xml.cpp LIBS platform_core)
zr5_test(test_colour SOURCES ${ZR5_ROOT}/tests/test_colour.cpp LIBS platform_core)

# The reader is compiled into the target itself so that libFuzzer sees its
# coverage; the rest of the base library comes from halvorn.
zr5_fuzz(fuzz_xml
  SOURCES ${ZR5_ROOT}/tests/fuzz/fuzz_xml.cpp ${ZR5_ROOT}/platforms/halvorn/src/orvik_xml.cpp
  LIBS halvorn)
