vdiag_fuzzer(fuzz_slave_ini SOURCES ${CMAKE_CURRENT_LIST_DIR}/slave_ini_fuzz.cpp
  LIBS legacysl legacycommon CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/slave_ini)
