vdiag_fuzzer(fuzz_legacy_local_commands
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/legacy_local_commands_fuzz.cpp
  LIBS legacydrv CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/legacy_local_commands)
