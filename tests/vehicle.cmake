# The ISO 15765 road end to end: canbusd, simulated ECUs, pdufw and peers the project did not
# write (scapy's ISO-TP over python-can's slcan client), each a real process on loopback.
set(VDIAG_TESTS_THREADED ON) # its tests run under ThreadSanitizer too (cmake/Testing.cmake)
add_library(vtest_vehicle STATIC ${CMAKE_CURRENT_LIST_DIR}/vehicle/VehicleRoad.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/vehicle/DriveControlRoad.cpp)
target_include_directories(vtest_vehicle PUBLIC ${CMAKE_CURRENT_LIST_DIR}/vehicle)
target_link_libraries(vtest_vehicle PUBLIC vtest_support testkit simecu_lib canbus_client vcicpsets dprsim
                                           dgrframe)

vdiag_test(vehicle_iso15765_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vehicle/iso15765_road_test.cpp
  LIBS vtest_vehicle
  TIMEOUT 300)
if(TARGET vehicle_iso15765_tests)
  add_dependencies(vehicle_iso15765_tests pdufw canbusd simecu simvci)
endif()

vdiag_test(vehicle_iso15765_error_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vehicle/iso15765_errors_test.cpp
  LIBS vtest_vehicle
  TIMEOUT 120)
if(TARGET vehicle_iso15765_error_tests)
  add_dependencies(vehicle_iso15765_error_tests pdufw canbusd simecu simvci)
endif()

vdiag_test(vehicle_scapy_peer_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vehicle/scapy_peer_test.cpp
  LIBS vtest_vehicle
  TIMEOUT 180)
if(TARGET vehicle_scapy_peer_tests)
  add_dependencies(vehicle_scapy_peer_tests pdufw canbusd simvci)
  target_compile_definitions(vehicle_scapy_peer_tests PRIVATE
    VEHICLE_SCAPY_PEER="${CMAKE_CURRENT_LIST_DIR}/vehicle/uds_scapy_peer.py")
endif()

# The command server beside the engine: simvci, canbusd and pdufw as processes.
vdiag_test(vehicle_command_server_tests BATCH 1
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vehicle/command_server_test.cpp
  LIBS vtest_vehicle
  TIMEOUT 180)
if(TARGET vehicle_command_server_tests)
  add_dependencies(vehicle_command_server_tests pdufw canbusd simvci)
endif()

# CAN monitoring against the buses' own capture, with python-can as a participant.
vdiag_test(vehicle_monitoring_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vehicle/monitoring_road_test.cpp
  LIBS vtest_vehicle
  TIMEOUT 180)
if(TARGET vehicle_monitoring_tests)
  add_dependencies(vehicle_monitoring_tests pdufw canbusd simvci)
  target_compile_definitions(vehicle_monitoring_tests PRIVATE
    VEHICLE_SLCAN_PEER="${CMAKE_CURRENT_LIST_DIR}/vehicle/slcan_frames_peer.py")
endif()

# Raw CAN frames and frame sequences on a paced bus, with python-can as a participant.
vdiag_test(vehicle_raw_can_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vehicle/raw_can_road_test.cpp
  LIBS vtest_vehicle
  TIMEOUT 180)
if(TARGET vehicle_raw_can_tests)
  add_dependencies(vehicle_raw_can_tests pdufw canbusd simvci)
  target_compile_definitions(vehicle_raw_can_tests PRIVATE
    VEHICLE_SLCAN_PEER="${CMAKE_CURRENT_LIST_DIR}/vehicle/slcan_frames_peer.py")
endif()

# The D-PDU API on top of the road: pduhost.so loaded by the test, pdufw, canbusd, simecu.
vdiag_test(vehicle_pduhost_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vehicle/pduhost_road_test.cpp
  LIBS vtest_vehicle vtest_pduhost
  TIMEOUT 300)
if(TARGET vehicle_pduhost_tests)
  add_dependencies(vehicle_pduhost_tests pdufw canbusd simecu simvci pduhost)
  target_compile_definitions(vehicle_pduhost_tests PRIVATE PDUHOST_SO="$<TARGET_FILE:pduhost>"
    VEHICLE_SCAPY_PEER="${CMAKE_CURRENT_LIST_DIR}/vehicle/uds_scapy_peer.py")
  # The bus trace: python-can sends on the bus and reads the trace back.
  target_compile_definitions(vehicle_pduhost_tests PRIVATE
    VEHICLE_SLCAN_PEER="${CMAKE_CURRENT_LIST_DIR}/vehicle/slcan_frames_peer.py"
    VEHICLE_ASC_READER="${CMAKE_CURRENT_LIST_DIR}/vehicle/asc_frames_reader.py")
endif()

# TP 1.6 end to end: pdufw against simecu in TP 1.6 mode on a paced canbusd.
vdiag_test(vehicle_tp16_tests BATCH 1
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vehicle/tp16_road_test.cpp
  LIBS vtest_vehicle
  TIMEOUT 180)
if(TARGET vehicle_tp16_tests)
  add_dependencies(vehicle_tp16_tests pdufw canbusd simecu simvci)
endif()
# TP 2.0: pdufw against simecu --tp20 on a paced canbusd; scapy's KWP2000 layer reads the
# service data.
vdiag_test(vehicle_tp20_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vehicle/tp20_road_test.cpp
  LIBS vtest_vehicle
  TIMEOUT 300)
if(TARGET vehicle_tp20_tests)
  add_dependencies(vehicle_tp20_tests pdufw canbusd simecu simvci)
  target_compile_definitions(vehicle_tp20_tests PRIVATE
    KWP_SCAPY_DECODER="${CMAKE_CURRENT_LIST_DIR}/vehicle/kwp_scapy_decode.py")
endif()

# K-Line and KW1281 links: klined, klineecu, kw1281ecu and pdufw as processes.
vdiag_test(vehicle_kline_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vehicle/kline_road_test.cpp
  LIBS vtest_vehicle
  TIMEOUT 240)
if(TARGET vehicle_kline_tests)
  add_dependencies(vehicle_kline_tests pdufw canbusd simvci klined klineecu kw1281ecu)
endif()

# The J2534 bridge as the Podlink variant over pduhost.so on the whole road.
vdiag_test(vehicle_bridge_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vehicle/bridge_road_test.cpp
  LIBS vtest_vehicle pduapi_header ${CMAKE_DL_LIBS}
  TIMEOUT 180)
if(TARGET vehicle_bridge_tests)
  add_dependencies(vehicle_bridge_tests pdufw canbusd simecu simvci pduhost ptbridge j2534_vin)
  target_include_directories(vehicle_bridge_tests PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_compile_definitions(vehicle_bridge_tests PRIVATE PDUHOST_SO="$<TARGET_FILE:pduhost>"
    PTBRIDGE_SO="$<TARGET_FILE:ptbridge>" J2534_VIN="$<TARGET_FILE:j2534_vin>")
endif()

# The EFLO, TRX4410 and toolkit Podlink modules against a real pdufw, the Zephra module against
# the pdufw_win it starts.
vdiag_test(vehicle_engine_modules_tests BATCH 1
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vehicle/engine_modules_road_test.cpp
  LIBS vtest_vehicle vtest_pduhost minizip
  TIMEOUT 300)
if(TARGET vehicle_engine_modules_tests)
  add_dependencies(vehicle_engine_modules_tests pdufw pdufw_win dprfw simiopower
    simfirmware_files canbusd simvci pduhost vxtrace simvxmgr simtrxlocator
    simtrxlocator_nostatus simioguard)
  target_compile_definitions(vehicle_engine_modules_tests PRIVATE
    PDUHOST_SO="$<TARGET_FILE:pduhost>" VXTRACE_SO="$<TARGET_FILE:vxtrace>"
    SIM_VXMGR_SO="$<TARGET_FILE:simvxmgr>" SIM_TRXLOCATOR_SO="$<TARGET_FILE:simtrxlocator>"
    SIM_TRXLOCATOR_NOSTATUS_SO="$<TARGET_FILE:simtrxlocator_nostatus>"
    IOGUARD_SO="$<TARGET_FILE:simioguard>")
endif()

# The bridge's own DoIP client on the road: the module from pdufw first, then simdoip directly,
# through the 04.04 exports and through the 02.02 shim.
vdiag_test(vehicle_bridge_doip_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vehicle/bridge_doip_road_test.cpp
  LIBS vtest_vehicle ${CMAKE_DL_LIBS}
  TIMEOUT 180)
if(TARGET vehicle_bridge_doip_tests)
  add_dependencies(vehicle_bridge_doip_tests pdufw canbusd simecu simvci simdoip pduhost ptbridge
    ptbridge_0202 j2534_vin)
  target_include_directories(vehicle_bridge_doip_tests PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_compile_definitions(vehicle_bridge_doip_tests PRIVATE PDUHOST_SO="$<TARGET_FILE:pduhost>"
    PTBRIDGE_SO="$<TARGET_FILE:ptbridge>" PTBRIDGE_0202_SO="$<TARGET_FILE:ptbridge_0202>"
    J2534_VIN="$<TARGET_FILE:j2534_vin>")
endif()

# Drive control against the simulated brake-and-drive control unit on a paced bus.
vdiag_test(vehicle_drive_control_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vehicle/drive_control_road_test.cpp
  LIBS vtest_vehicle dgrframe
  TIMEOUT 180)
if(TARGET vehicle_drive_control_tests)
  add_dependencies(vehicle_drive_control_tests pdufw canbusd simvci dgrunit)
endif()

# The main road through the toolkit: the example application on pduhost.so with vxmgr.so beside
# it, simvci found by discovery and starting pdufw, canbusd and simecu.
vdiag_test(vehicle_toolkit_road_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vehicle/toolkit_road_test.cpp
  LIBS vtest_vehicle minizip
  TIMEOUT 300)
if(TARGET vehicle_toolkit_road_tests)
  add_dependencies(vehicle_toolkit_road_tests pdufw canbusd simecu simvci pduhost vxmgr Podlink
    vxtrace pdu_vin_example)
  target_include_directories(vehicle_toolkit_road_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/toolkit/server/tests)
  target_compile_definitions(vehicle_toolkit_road_tests PRIVATE PDUHOST_SO="$<TARGET_FILE:pduhost>")
endif()

# The PC engine pdufw_win on the road: its start on the simulated Quasar (dprfw from its boot
# ROM) with the firmware file of the simulated firmware's maker, the starts that fail, the VIN,
# readings, tester present and the end on SIGTERM.
vdiag_test(vehicle_win_engine_tests BATCH 1
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vehicle/win_engine_road_test.cpp
  LIBS vtest_vehicle simfirmware
  TIMEOUT 600
  TEST_PREFIX engine_win.road.)
if(TARGET vehicle_win_engine_tests)
  add_dependencies(vehicle_win_engine_tests pdufw_win dprfw canbusd simecu simiopower
    simfirmware_files)
endif()

# The whole road of the PC engine from an application: pduhost.so's Zephra module starting
# pdufw_win from its own folder, the example application, python-can on the socketcand front.
vdiag_test(vehicle_win_engine_application_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vehicle/win_engine_application_test.cpp
  LIBS vtest_vehicle vtest_pduhost
  TIMEOUT 600
  TEST_PREFIX engine_win.road.)
if(TARGET vehicle_win_engine_application_tests)
  add_dependencies(vehicle_win_engine_application_tests pdufw_win dprfw canbusd simecu
    simiopower simfirmware_files pduhost pdu_vin_example)
  target_compile_definitions(vehicle_win_engine_application_tests PRIVATE
    PDUHOST_SO="$<TARGET_FILE:pduhost>"
    SOCKETCAND_PEER="${PROJECT_SOURCE_DIR}/engine/win/tests/socketcand_frames_peer.py")
endif()

# pdufw_win with no Vireo device: the Quasar over IP through the real toolkit (simvci running
# simturbine, its slave on canbusd), the VIN from simecu.
vdiag_test(vehicle_win_engine_ip_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vehicle/win_engine_ip_road_test.cpp
  LIBS vtest_vehicle turbinesim
  TIMEOUT 600
  TEST_PREFIX engine_win.road.quasar_ip.)
if(TARGET vehicle_win_engine_ip_tests)
  add_dependencies(vehicle_win_engine_ip_tests pdufw_win canbusd simecu simturbine simvxmgr fwpack
    vxmgr Podlink vxtrace simvci)
  target_include_directories(vehicle_win_engine_ip_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/tests/legacy ${PROJECT_SOURCE_DIR}/toolkit/server/tests)
  target_compile_definitions(vehicle_win_engine_ip_tests PRIVATE VXMGR_DIR="${CMAKE_BINARY_DIR}/lib")
endif()
