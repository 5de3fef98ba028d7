vdiag_fuzzer(fuzz_canbus_slcan SOURCES ${CMAKE_CURRENT_LIST_DIR}/canbus_slcan_fuzz.cpp
  LIBS canbus_text CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/canbus_slcan)
