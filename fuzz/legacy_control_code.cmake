vdiag_fuzzer(fuzz_legacy_control_code
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/legacy_control_code_fuzz.cpp
  LIBS legacydrv CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/legacy_control_code)
