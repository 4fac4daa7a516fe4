# The whole program against a simulated ring: the ALSA stand-in with the
# ring simulator inside it (libasound.so.2 of its own directory).
if(ZR5_TESTS)
  set(ZR5_ALSA_RING_DIR ${CMAKE_BINARY_DIR}/alsa_standin_ring)
  add_library(alsa_standin_ring SHARED
    ${ZR5_ROOT}/tests/alsa_standin/alsa_standin.cpp
    ${ZR5_ROOT}/tests/ring_host/ring_host.cpp
    ${ZR5_ROOT}/tests/boot_sim/boot_sim.cpp)
  # Inside the program there is no running test to fail: a bricked
  # loudspeaker shows in the record.
  target_compile_definitions(alsa_standin_ring PRIVATE BOOT_SIM_NO_GTEST)
  find_package(ZLIB REQUIRED)
  target_link_libraries(alsa_standin_ring PRIVATE ring_sim ZLIB::ZLIB pthread)
  set_target_properties(alsa_standin_ring PROPERTIES
    OUTPUT_NAME asound SOVERSION 2
    LIBRARY_OUTPUT_DIRECTORY ${ZR5_ALSA_RING_DIR})
endif()
