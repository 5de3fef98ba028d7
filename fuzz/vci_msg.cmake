vdiag_fuzzer(fuzz_vci_msg SOURCES ${CMAKE_CURRENT_LIST_DIR}/vci_msg_fuzz.cpp LIBS vcimsg
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/vci_msg)
