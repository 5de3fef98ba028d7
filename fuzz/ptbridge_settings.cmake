vdiag_fuzzer(fuzz_ptbridge_settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/ptbridge_settings_fuzz.cpp
  LIBS ptbridge_core CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/ptbridge_settings)
