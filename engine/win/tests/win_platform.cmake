# The PC engine's platform with the core in the test process: its control codes, tables and
# limits without a device.
vdiag_test(engine_win_code_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/codes_test.cpp
  LIBS engwin engcore
  TEST_PREFIX engine_win.)
