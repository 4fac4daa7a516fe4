# The whole program against a simulated ring: the ALSA stand-in with the
# ring simulator inside it (libasound.so.2 of its own directory).
if(ZR5_TESTS)
  set(ZR5_ALSA_RING_DIR ${CMAKE_BINARY_DIR}/alsa_standin_ring)
  add_library(alsa_standin_ring SHARED
    ${ZR5_ROOT}/tests/alsa_standin/alsa_standin.cpp
    ${ZR5_ROOT}/tests/ring_host/ring_host.cpp)
  target_link_libraries(alsa_standin_ring PRIVATE ring_sim pthread)
  set_target_properties(alsa_standin_ring PROPERTIES
    OUTPUT_NAME asound SOVERSION 2
    LIBRARY_OUTPUT_DIRECTORY ${ZR5_ALSA_RING_DIR})
endif()
