vdiag_fuzzer(fuzz_tkcommon_ini_value SOURCES ${CMAKE_CURRENT_LIST_DIR}/tkcommon_ini_value_fuzz.cpp
  LIBS tkcommon CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/tkcommon_ini_value)
