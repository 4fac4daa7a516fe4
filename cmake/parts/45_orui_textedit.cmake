# The toolkit's text editing engine.
# The engine alone, over the stand-in font measure of textedit_support.h.
zr5_test(test_textedit
  SOURCES ${ZR5_ROOT}/tests/test_textedit.cpp ${ZR5_ROOT}/platforms/src/orui_textedit.cpp
  LIBS platform_core)
zr5_fuzz(fuzz_textedit
  SOURCES ${ZR5_ROOT}/tests/fuzz/fuzz_textedit.cpp ${ZR5_ROOT}/platforms/src/orui_textedit.cpp
  LIBS halvorn)
