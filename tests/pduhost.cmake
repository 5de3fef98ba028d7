# pduhost.so as an application loads it, against a scripted engine on loopback.
set(VDIAG_TESTS_THREADED ON) # its tests run under ThreadSanitizer too (cmake/Testing.cmake)
add_library(vtest_pduhost STATIC ${CMAKE_CURRENT_LIST_DIR}/pduhost/PduHostApi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pduhost/FakeEngine.cpp ${CMAKE_CURRENT_LIST_DIR}/pduhost/DoipRoad.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pduhost/CallbackPairs.cpp)
target_include_directories(vtest_pduhost PUBLIC ${CMAKE_CURRENT_LIST_DIR}/pduhost)
target_link_libraries(vtest_pduhost PUBLIC pduapi_header testkit qclchunk vcimsg vdplatform
  ${CMAKE_DL_LIBS})

vdiag_test(pduhost_engine_link_tests BATCH 1
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pduhost/fake_engine_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/pduhost/module_manager_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/pduhost/engine_module_ops_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/pduhost/resource_table_test.cpp
  LIBS vtest_pduhost
  TIMEOUT 120)
if(TARGET pduhost_engine_link_tests)
  add_dependencies(pduhost_engine_link_tests pduhost)
  target_compile_definitions(pduhost_engine_link_tests PRIVATE PDUHOST_SO="$<TARGET_FILE:pduhost>")
endif()

# The bus trace files and the module's adaptations of primitives against the scripted engine.
vdiag_test(pduhost_bus_trace_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pduhost/bus_trace_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/pduhost/cop_adaptation_test.cpp
  LIBS vtest_pduhost
  TIMEOUT 120)
if(TARGET pduhost_bus_trace_tests)
  add_dependencies(pduhost_bus_trace_tests pduhost)
  target_compile_definitions(pduhost_bus_trace_tests PRIVATE PDUHOST_SO="$<TARGET_FILE:pduhost>")
endif()

# PDUConstruct against the toolkit libraries it finds or misses.
vdiag_test(pduhost_toolkit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pduhost/toolkit_load_test.cpp
  LIBS vtest_pduhost)
if(TARGET pduhost_toolkit_tests)
  add_dependencies(pduhost_toolkit_tests pduhost vxtrace simvxmgr simvxmgr_noputvalue)
  target_compile_definitions(pduhost_toolkit_tests PRIVATE PDUHOST_SO="$<TARGET_FILE:pduhost>"
    VXTRACE_SO="$<TARGET_FILE:vxtrace>" SIM_VXMGR_SO="$<TARGET_FILE:simvxmgr>"
    SIM_VXMGR_NOPUT_SO="$<TARGET_FILE:simvxmgr_noputvalue>")
endif()

# DoIP vehicles through pduhost.so against simulated entities on 127.0.0.x, decoded by tshark.
vdiag_test(pduhost_doip_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pduhost/doip_road_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/pduhost/doip_announcement_test.cpp
  LIBS vtest_pduhost
  TIMEOUT 300)
if(TARGET pduhost_doip_tests)
  add_dependencies(pduhost_doip_tests pduhost simdoip)
  target_compile_definitions(pduhost_doip_tests PRIVATE PDUHOST_SO="$<TARGET_FILE:pduhost>")
endif()

# pduhost.so misused by its application and facing entities that break the protocol; the program
# that leaves with a DoIP link open must exit cleanly.
add_executable(pduhost_exit_child ${CMAKE_CURRENT_LIST_DIR}/pduhost/exit_with_open_link.cpp)
target_link_libraries(pduhost_exit_child PRIVATE vtest_pduhost)
vdiag_test(pduhost_misuse_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pduhost/pduhost_misuse_test.cpp
  LIBS vtest_pduhost doipwire
  TIMEOUT 300)
if(TARGET pduhost_misuse_tests)
  add_dependencies(pduhost_misuse_tests pduhost simdoip pduhost_exit_child)
  target_compile_definitions(pduhost_misuse_tests PRIVATE PDUHOST_SO="$<TARGET_FILE:pduhost>")
endif()
