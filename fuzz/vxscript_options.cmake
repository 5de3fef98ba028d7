vdiag_fuzzer(fuzz_vxscript_options SOURCES ${CMAKE_CURRENT_LIST_DIR}/vxscript_options_fuzz.cpp
  LIBS vxscriptopts CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/vxscript_options)
