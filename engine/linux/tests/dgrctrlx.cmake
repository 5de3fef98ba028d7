# Drive control on its own: the commands and the CAN exchange against a recording CAN layer.
vdiag_test(engine_linux_dgrctrlx_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dgrctrlx_test.cpp
  LIBS engdgrctrlx)
