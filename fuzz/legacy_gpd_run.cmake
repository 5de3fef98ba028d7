vdiag_fuzzer(fuzz_legacy_gpd_run SOURCES ${CMAKE_CURRENT_LIST_DIR}/legacy_gpd_run_fuzz.cpp
  LIBS gpdinterp CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/legacy_gpd_run)
