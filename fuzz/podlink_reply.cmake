vdiag_fuzzer(fuzz_podlink_reply SOURCES ${CMAKE_CURRENT_LIST_DIR}/podlink_reply_fuzz.cpp
  LIBS podlink_core CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/podlink_reply)
