vdiag_fuzzer(fuzz_dgrctrlx_cmd SOURCES ${CMAKE_CURRENT_LIST_DIR}/dgrctrlx_cmd_fuzz.cpp
  LIBS engdgrctrlx CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/dgrctrlx_cmd)
