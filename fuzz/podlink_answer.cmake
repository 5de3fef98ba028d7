vdiag_fuzzer(fuzz_podlink_answer SOURCES ${CMAKE_CURRENT_LIST_DIR}/podlink_answer_fuzz.cpp
  LIBS podlink_core CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/podlink_answer)
