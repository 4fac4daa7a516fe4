# The application unit.
target_sources(app_core PRIVATE
  ${ZR5_ROOT}/src/app.cpp)
