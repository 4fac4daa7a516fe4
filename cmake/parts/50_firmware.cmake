# Firmware update: packages, the Intel HEX reader, the bootloader talk and
# the update flows, all in the application unit.
target_sources(app_core PRIVATE
  ${ZR5_ROOT}/brannox/src/orvik_intelhex.cpp
  ${ZR5_ROOT}/brannox/src/orvik_boottalk.cpp
  ${ZR5_ROOT}/brannox/src/orvik_bootload.cpp
  ${ZR5_ROOT}/brannox/tools/firmware_packaging.cpp
  ${ZR5_ROOT}/src/firmware/firmware_util.cpp
  ${ZR5_ROOT}/src/firmware/firmware_standard.cpp
  ${ZR5_ROOT}/src/firmware/firmware_legacy.cpp
  ${ZR5_ROOT}/src/firmware/firmware_recovery.cpp)
target_include_directories(app_core PUBLIC ${ZR5_ROOT}/brannox/tools)

# The two resource packages (made by tools/make_firmware.py, kept in the
# project) go into the resources directory beside the executable.
set(ZR5_RESOURCE_FILES zr5-firmware-built-in.dat zr5-bootloader-fixup.dat)
set(ZR5_RESOURCE_OUTPUTS)
foreach(name ${ZR5_RESOURCE_FILES})
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/bin/resources/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin/resources
    COMMAND ${CMAKE_COMMAND} -E copy ${ZR5_ROOT}/resources/${name} ${CMAKE_BINARY_DIR}/bin/resources/${name}
    DEPENDS ${ZR5_ROOT}/resources/${name})
  list(APPEND ZR5_RESOURCE_OUTPUTS ${CMAKE_BINARY_DIR}/bin/resources/${name})
endforeach()
add_custom_target(zr5_resources ALL DEPENDS ${ZR5_RESOURCE_OUTPUTS})
add_dependencies(app_core zr5_resources)

if(ZR5_TESTS OR ZR5_FUZZ)
  find_package(ZLIB REQUIRED)
endif()
set(ZR5_FIRMWARE_TEST_ENV
  "ZR5_MAKE_FIRMWARE=${ZR5_ROOT}/tools/make_firmware.py;ZR5_RESOURCES=${ZR5_ROOT}/resources")

zr5_test(test_intelhex SOURCES ${ZR5_ROOT}/tests/test_intelhex.cpp
  LIBS app_core platform_core ENV "${ZR5_FIRMWARE_TEST_ENV}")
zr5_test(test_fw_package SOURCES ${ZR5_ROOT}/tests/test_fw_package.cpp
  LIBS app_core platform_core ZLIB::ZLIB ENV "${ZR5_FIRMWARE_TEST_ENV}")

# The simulated loudspeaker of the update tests (never shipped).
if(ZR5_TESTS)
  add_library(boot_sim STATIC ${ZR5_ROOT}/tests/boot_sim/boot_sim.cpp)
  target_include_directories(boot_sim PUBLIC ${ZR5_ROOT}/tests)
  target_link_libraries(boot_sim PUBLIC ring_sim halvorn GTest::gtest ZLIB::ZLIB)
endif()
zr5_test(test_boottalk SOURCES ${ZR5_ROOT}/tests/test_boottalk.cpp
  LIBS app_core boot_sim platform_core)
# The transport through the platform's ports, input thread and the ring.
zr5_test(test_boottalk_ring SOURCES ${ZR5_ROOT}/tests/test_boottalk_ring.cpp
  LIBS app_core boot_sim platform_core
  LABELS tsan
  ENV "LD_LIBRARY_PATH=${ZR5_ALSA_STANDIN_DIR}")
if(ZR5_TESTS)
  add_dependencies(test_boottalk_ring alsa_standin)
endif()

zr5_fuzz(fuzz_intelhex SOURCES ${ZR5_ROOT}/tests/fuzz/fuzz_intelhex.cpp LIBS app_core platform_core)
zr5_fuzz(fuzz_fwpackage SOURCES ${ZR5_ROOT}/tests/fuzz/fuzz_fwpackage.cpp LIBS app_core platform_core)

zr5_test(test_fw_startup SOURCES ${ZR5_ROOT}/tests/test_fw_startup.cpp
  LIBS app_harness ENV "${ZR5_FIRMWARE_TEST_ENV}")

zr5_test(test_bootload SOURCES ${ZR5_ROOT}/tests/test_bootload.cpp
  LIBS app_core boot_sim platform_core)

zr5_test(test_update_flows SOURCES ${ZR5_ROOT}/tests/test_update_flows.cpp
  LIBS app_harness boot_sim ring_sim)

zr5_test(test_update_realtime SOURCES ${ZR5_ROOT}/tests/test_update_realtime.cpp
  LIBS app_harness boot_sim
  LABELS tsan
  ENV "LD_LIBRARY_PATH=${ZR5_ALSA_STANDIN_DIR}")
if(ZR5_TESTS)
  add_dependencies(test_update_realtime alsa_standin)
endif()

# A standard update's time on the wire against its bytes (needs the tests'
# simulated loudspeaker).
if(ZR5_BENCH AND TARGET boot_sim)
  add_executable(bench_update ${ZR5_ROOT}/bench/bench_update.cpp)
  target_include_directories(bench_update PRIVATE ${ZR5_ROOT}/tests)
  target_link_libraries(bench_update PRIVATE app_core boot_sim platform_core benchmark::benchmark)
endif()
zr5_fuzz(fuzz_bootreply SOURCES ${ZR5_ROOT}/tests/fuzz/fuzz_bootreply.cpp LIBS app_core platform_core)

# The Intel HEX reader on the worst texts it accepts at the package limit.
if(ZR5_BENCH)
  add_executable(bench_hex ${ZR5_ROOT}/bench/bench_hex.cpp)
  target_include_directories(bench_hex PRIVATE ${ZR5_ROOT}/tests)
  target_link_libraries(bench_hex PRIVATE app_core platform_core benchmark::benchmark)
endif()
