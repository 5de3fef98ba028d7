vdiag_fuzzer(fuzz_tkcommon_xml SOURCES ${CMAKE_CURRENT_LIST_DIR}/tkcommon_xml_fuzz.cpp
  LIBS tkcommon CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/tkcommon_xml)
