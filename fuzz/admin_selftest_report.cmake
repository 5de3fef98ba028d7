vdiag_fuzzer(fuzz_admin_selftest_report
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/admin_selftest_report_fuzz.cpp
  LIBS guiadmin CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/admin_selftest_report)
