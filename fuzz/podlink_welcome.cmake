vdiag_fuzzer(fuzz_podlink_welcome SOURCES ${CMAKE_CURRENT_LIST_DIR}/podlink_welcome_fuzz.cpp
  LIBS podlink_core CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/podlink_welcome)
