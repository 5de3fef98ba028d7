vdiag_fuzzer(fuzz_legacy_gbf SOURCES ${CMAKE_CURRENT_LIST_DIR}/legacy_gbf_fuzz.cpp
  LIBS legacydrv CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/legacy_gbf)
