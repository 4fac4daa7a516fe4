# Byte and bit streams, CRC-32, DEFLATE with its zlib and gzip wrappers, PNG.
# zlib, libdeflate and libpng serve only the tests, benchmarks and fuzz
# targets as reference decoders and fixture makers; the units never link them.
target_sources(halvorn PRIVATE
  ${ZR5_ROOT}/platforms/halvorn/src/orvik_stream_bits.cpp
  ${ZR5_ROOT}/platforms/halvorn/src/orvik_crc32.cpp
  ${ZR5_ROOT}/platforms/halvorn/src/orvik_inflate.cpp
  ${ZR5_ROOT}/platforms/halvorn/src/orvik_png.cpp)

# The window icons (drawn and embedded by tools/make_icons.py).
target_sources(platform_core PRIVATE
  ${ZR5_ROOT}/platforms/src/linux_icons.cpp
  ${ZR5_ROOT}/platforms/src/linux_icons_data.cpp)

if(ZR5_TESTS OR ZR5_BENCH OR ZR5_FUZZ)
  find_package(ZLIB REQUIRED)
  find_package(PNG REQUIRED)
  find_library(ZR5_LIBDEFLATE deflate REQUIRED)
endif()

zr5_test(test_inflate SOURCES ${ZR5_ROOT}/tests/test_inflate.cpp
  LIBS platform_core ZLIB::ZLIB ${ZR5_LIBDEFLATE} LABELS tsan)
zr5_test(test_png SOURCES ${ZR5_ROOT}/tests/test_png.cpp
  LIBS platform_core PNG::PNG ZLIB::ZLIB)

if(ZR5_BENCH)
  add_executable(bench_inflate ${ZR5_ROOT}/bench/bench_inflate.cpp)
  target_include_directories(bench_inflate PRIVATE ${ZR5_ROOT}/tests)
  target_link_libraries(bench_inflate PRIVATE platform_core ZLIB::ZLIB ${ZR5_LIBDEFLATE} benchmark::benchmark)
endif()

foreach(name inflate zlib gzip png)
  zr5_fuzz(fuzz_${name} SOURCES ${ZR5_ROOT}/tests/fuzz/fuzz_${name}.cpp LIBS platform_core ZLIB::ZLIB)
endforeach()
