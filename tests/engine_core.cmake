# The engine core on the simulation platform: driven in-process on a virtual clock, and as the
# pdufw_sim program over loopback.
vdiag_test(engine_core_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_core/EngineFixture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/engine_core/link_commands_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/engine_core/primitive_flow_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/engine_core/response_flow_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/engine_core/engine_process_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/engine_core/protocol_table_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/engine_core/raw_can_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/engine_core/tp20_flow_test.cpp
  LIBS vtest_support testkit engsim engrawcan engtp20 engcore
  TIMEOUT 300)
if(TARGET engine_core_e2e_tests)
  add_dependencies(engine_core_e2e_tests pdufw_sim)
endif()

# The TP 1.6 module against the simulated TP 1.6 unit, both stepped on one virtual clock.
vdiag_test(engine_tp16_ecu_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_core/tp16_ecu_test.cpp
  LIBS engtp16 simecu_lib)
if(TARGET engine_tp16_ecu_tests)
  target_include_directories(engine_tp16_ecu_tests PRIVATE ${PROJECT_SOURCE_DIR}/engine/core/tests)
endif()
