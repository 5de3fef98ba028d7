vdiag_fuzzer(fuzz_engsim_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/engsim_rules_fuzz.cpp
  LIBS engsim_rules CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/engsim_rules)
