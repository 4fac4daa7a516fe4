# Shortest floating-point printing, part of the base library.
target_sources(halvorn PRIVATE
  ${ZR5_ROOT}/platforms/halvorn/pellick/src/float_dragonbox.cpp)
