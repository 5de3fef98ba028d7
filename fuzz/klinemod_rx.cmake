vdiag_fuzzer(fuzz_klinemod_rx SOURCES ${CMAKE_CURRENT_LIST_DIR}/klinemod_rx_fuzz.cpp
  LIBS klinemod klinesim_virtual CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/klinemod_rx)
target_include_directories(fuzz_klinemod_rx PRIVATE ${PROJECT_SOURCE_DIR}/kernel/klinemod/src)
