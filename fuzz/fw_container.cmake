vdiag_fuzzer(fuzz_fw_container SOURCES ${CMAKE_CURRENT_LIST_DIR}/fw_container_fuzz.cpp
  LIBS legacyfw CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/fw_container)
