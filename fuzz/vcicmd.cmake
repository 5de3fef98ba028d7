vdiag_fuzzer(fuzz_vcicmd SOURCES ${CMAKE_CURRENT_LIST_DIR}/vcicmd_fuzz.cpp LIBS vcicmd
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/vcicmd)
