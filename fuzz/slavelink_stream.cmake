vdiag_fuzzer(fuzz_slavelink_stream
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/slavelink_stream_fuzz.cpp
  LIBS legacysl legacydrv CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/slavelink_stream)
