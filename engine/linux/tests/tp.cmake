# The ISO 15765-2 transport against a recording CAN layer and core (neither the real core nor
# the CAN layer is linked), on a manual clock.
vdiag_test(engine_tp_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tp_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../tp.cpp
  LIBS vcicpsets vdplatform testkit)
if(TARGET engine_tp_tests)
  target_include_directories(engine_tp_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/.. ${PROJECT_SOURCE_DIR}/engine/core)
  # scapy's ISO-TP as a peer the engine did not write
  target_compile_definitions(engine_tp_tests PRIVATE
    TP_SCAPY_PEER="${CMAKE_CURRENT_LIST_DIR}/tp_scapy_peer.py")
endif()
