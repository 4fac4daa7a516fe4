# The Linux platform layer.
target_sources(platform_core PRIVATE
  ${ZR5_ROOT}/platforms/src/linux_orvik.cpp)
