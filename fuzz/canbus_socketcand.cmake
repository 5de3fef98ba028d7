vdiag_fuzzer(fuzz_canbus_socketcand SOURCES ${CMAKE_CURRENT_LIST_DIR}/canbus_socketcand_fuzz.cpp
  LIBS canbus_text CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/canbus_socketcand)
