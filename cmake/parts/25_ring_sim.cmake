# The simulated ring of loudspeakers: a test instrument, never shipped.
if(ZR5_TESTS)
  add_library(ring_sim STATIC ${ZR5_ROOT}/tests/ring_sim/ring_sim.cpp)
  target_include_directories(ring_sim PUBLIC ${ZR5_ROOT}/tests)
  target_link_libraries(ring_sim PUBLIC pthread)

  zr5_test(test_ring_sim
    SOURCES ${ZR5_ROOT}/tests/test_ring_sim.cpp
    LIBS ring_sim platform_core
    LABELS tsan
    ENV "LD_LIBRARY_PATH=${ZR5_ALSA_STANDIN_DIR}")
  add_dependencies(test_ring_sim alsa_standin)
endif()
