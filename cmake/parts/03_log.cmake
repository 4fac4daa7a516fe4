# The string builder (the logger itself is in the base library's foundation).
target_sources(halvorn PRIVATE
  ${ZR5_ROOT}/platforms/halvorn/src/orvik_stream.cpp)
