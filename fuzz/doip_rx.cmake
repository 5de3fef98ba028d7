vdiag_fuzzer(fuzz_doip_rx SOURCES ${CMAKE_CURRENT_LIST_DIR}/doip_rx_fuzz.cpp LIBS pdudoip
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/doip_rx)
