# The ISO 15765-2 transport against a recording CAN layer and core (neither the real core nor
# the CAN layer is linked), on a manual clock.
vdiag_test(engine_tp_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tp_test.cpp
  LIBS engtp isotp qclchunk vcimsg testkit)
if(TARGET engine_tp_tests)
  # scapy's ISO-TP as a peer the engine did not write
  target_compile_definitions(engine_tp_tests PRIVATE
    TP_SCAPY_PEER="${CMAKE_CURRENT_LIST_DIR}/tp_scapy_peer.py")
endif()
