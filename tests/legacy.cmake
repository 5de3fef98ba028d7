set(VDIAG_TESTS_THREADED ON) # its tests run under ThreadSanitizer too (cmake/Testing.cmake)
# The legacy layer's firmware files and flash-monitor protocol against the simulated firmware's
# maker and the simulated flash monitor.
vdiag_test(legacy_fw_road_tests SOURCES legacy/firmware_files_road_test.cpp
  LIBS legacyfw legacycommon simfirmware testkit TEST_PREFIX legacy_fw.road.)
vdiag_test(flashmon_road_tests SOURCES legacy/flash_monitor_road_test.cpp
  LIBS legacyfw flashmonsim simfirmware vdplatform testkit TEST_PREFIX flashmon.road.)
if(TARGET legacy_fw_road_tests)
  add_dependencies(legacy_fw_road_tests simfirmware_files)
  target_compile_definitions(legacy_fw_road_tests PRIVATE
    FIRMWARE_DIR="${CMAKE_BINARY_DIR}/firmware")
endif()

# The bus-token arbiter with a card's token area: a simulated board (dprfw) through the driver
# stand-in and the DPR access layer, local-slave devices beside it, many host threads at once.
vdiag_test(token_card_road_tests SOURCES legacy/token_card_road_test.cpp
  LIBS legacydpr windrv dprsim testkit TEST_PREFIX token_card.road.)
if(TARGET token_card_road_tests)
  add_dependencies(token_card_road_tests dprfw)
  target_include_directories(token_card_road_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/legacy/driverapi/tests)
endif()

# The legacy layer's DPR card drivers against simulated boards (dprfw processes) through the
# driver stand-in, with a second process of the PC at the driver (dpr_driver_peer).
add_executable(dpr_driver_peer legacy/dpr_driver_peer.cpp)
target_link_libraries(dpr_driver_peer PRIVATE legacydpr windrv vdplatform)
vdiag_test(dpr_driver_road_tests
  SOURCES legacy/dpr_driver_road_test.cpp legacy/dpr_card_slots_road_test.cpp
  LIBS legacydpr windrv dprsim testkit TEST_PREFIX dpr_driver.road.)
if(TARGET dpr_driver_road_tests)
  add_dependencies(dpr_driver_road_tests dprfw dpr_driver_peer)
  target_include_directories(dpr_driver_road_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/legacy/driverapi/tests)
endif()

# The Falcon card's access table, ISA board probe and crosspoint JTAG and multiplexer against the
# driver stand-in's ISA card and simulated crosspoint chips (dprfw boards for the memory), and the
# PCI variant against simulated PCI boards.
vdiag_test(falcon_access_road_tests
  SOURCES legacy/falcon_access_table_test.cpp legacy/falcon_isa_probe_test.cpp
    legacy/falcon_xp_jtag_test.cpp legacy/falcon_xp_mux_test.cpp
  LIBS legacydpr windrv dprsim testkit TEST_PREFIX falcon_access.road.)
if(TARGET falcon_access_road_tests)
  add_dependencies(falcon_access_road_tests dprfw)
  target_include_directories(falcon_access_road_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/legacy/driverapi/tests)
endif()

# The Falcon card (letter C) through the driver stand-in's PCI and ISA boards with dprfw slaves:
# the driver chosen, the slaves found, their boot, the card services.
vdiag_test(falcon_card_road_tests SOURCES legacy/falcon_card_test.cpp
  LIBS legacydpr windrv dprsim simfirmware testkit TEST_PREFIX falcon_card.road. THREADED)
if(TARGET falcon_card_road_tests)
  add_dependencies(falcon_card_road_tests dprfw)
  target_include_directories(falcon_card_road_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/legacy/driverapi/tests)
endif()

# The TL mode of the DPR back-end against dprfw's TL slave (and canbusd for its monitors).
vdiag_test(dpr_tl_road_tests
  SOURCES legacy/dpr_tl_startup_road_test.cpp legacy/dpr_tl_mailbox_road_test.cpp
    legacy/dpr_tl_monitor_road_test.cpp
  LIBS legacydpr windrv dprsim canbus_client testkit TEST_PREFIX dpr_tl.road.)
if(TARGET dpr_tl_road_tests)
  add_dependencies(dpr_tl_road_tests dprfw canbusd)
  target_include_directories(dpr_tl_road_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/legacy/driverapi/tests)
endif()

# The runtime mode of the DPR back-end (the remote slave) against dprfw's CS firmware: the slave
# dialog and the slave services, and the dialog's local-slave form against the TL slave.
vdiag_test(dpr_dialog_road_tests
  SOURCES legacy/dpr_dialog_road_test.cpp legacy/dpr_services_road_test.cpp
  LIBS legacydpr windrv dprsim testkit TEST_PREFIX dpr_dialog.road.)
if(TARGET dpr_dialog_road_tests)
  add_dependencies(dpr_dialog_road_tests dprfw)
  target_include_directories(dpr_dialog_road_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/legacy/driverapi/tests)
endif()

# The bus monitors and the status and control words of a remote slave against dprfw's CS
# firmware, its CAN controllers on canbusd, python-can on canbusd's socketcand front.
vdiag_test(dpr_monitors_road_tests
  SOURCES legacy/dpr_monitors_road_test.cpp legacy/dpr_status_road_test.cpp
  LIBS legacydpr windrv dprsim testkit TEST_PREFIX dpr_monitors.road.)
if(TARGET dpr_monitors_road_tests)
  add_dependencies(dpr_monitors_road_tests dprfw canbusd)
  target_include_directories(dpr_monitors_road_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/legacy/driverapi/tests)
  target_compile_definitions(dpr_monitors_road_tests PRIVATE
    PEER_SOCKETCAND="${CMAKE_CURRENT_LIST_DIR}/legacy/socketcand_frames_peer.py")
endif()

# The slave-link back-end of the legacy layer against the simulated slave firmware behind the
# loop transfer thread (also the slave-link benchmark's transport).
if(VDIAG_TESTS OR VDIAG_BENCH)
  add_library(slloop_support STATIC legacy/support/sl_loop_transfer.cpp)
  target_include_directories(slloop_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/legacy)
  target_link_libraries(slloop_support PUBLIC legacysl slavelinksim PRIVATE vdplatform)
endif()
vdiag_test(slavelink_stream_tests
  SOURCES legacy/slavelink_command_test.cpp legacy/slavelink_stream_test.cpp
  LIBS slloop_support legacysl slavelinksim slwire legacydrv vdplatform testkit
  TEST_PREFIX slavelink_stream.)
if(TARGET slavelink_stream_tests)
  target_include_directories(slavelink_stream_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/legacy/driverapi/tests)
endif()

# The serial frame dialog and the RS232 loader against the serial VCI stand-in's frame and
# bootstrap peers on a simulated line.
vdiag_test(sio_dialog_road_tests
  SOURCES legacy/sio_dialog_road_test.cpp legacy/sio_loader_road_test.cpp
  LIBS legacysio windrv testkit TEST_PREFIX sio.road.)
if(TARGET sio_dialog_road_tests)
  add_dependencies(sio_dialog_road_tests simserialvci)
  target_compile_definitions(sio_dialog_road_tests PRIVATE
    SIMSERIALVCI="$<TARGET_FILE:simserialvci>")
endif()

# Protocol descriptions against the Lantern stand-in (the debug panels and the interpreter's
# debugger) and against the simulated flash monitor (the load into a remote slave's flash).
vdiag_test(gpd_panel_road_tests SOURCES legacy/gpd_panel_road_test.cpp
  LIBS gpdinterp gpdasm legacyfw flashmonsim vdplatform testkit TEST_PREFIX legacy_gbf.road.)
if(TARGET gpd_panel_road_tests)
  add_dependencies(gpd_panel_road_tests simlantern)
  target_include_directories(gpd_panel_road_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/sim/lantern/include ${PROJECT_SOURCE_DIR}/legacy/driverapi/tests)
  target_compile_definitions(gpd_panel_road_tests PRIVATE LANTERN_SO="$<TARGET_FILE:simlantern>")
endif()

# The Osprey back-end (letter D) against the serial VCI stand-in's Osprey on a simulated line:
# its transport layer, system interface and firmware start.
vdiag_test(osprey_road_tests
  SOURCES legacy/osprey_tl_road_test.cpp legacy/osprey_cs_road_test.cpp
    legacy/osprey_firmware_road_test.cpp
  LIBS legacyosprey legacysio windrv simfirmware testkit TEST_PREFIX osprey.road.)
if(TARGET osprey_road_tests)
  add_dependencies(osprey_road_tests simserialvci)
  target_compile_definitions(osprey_road_tests PRIVATE SIMSERIALVCI="$<TARGET_FILE:simserialvci>")
endif()

# The Quasar (letter V) and its transport layer through the legacy layer, against the Quasar's
# TL slave (dprfw), canbusd, simecu and the power library stand-in.
vdiag_test(quasar_road_tests
  SOURCES legacy/quasar_tl_road_test.cpp legacy/quasar_device_road_test.cpp
  LIBS legacydpr windrv dprsim testkit TEST_PREFIX quasar.road.)
if(TARGET quasar_road_tests)
  add_dependencies(quasar_road_tests dprfw canbusd simecu simiopower dpr_driver_peer)
  target_include_directories(quasar_road_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/legacy/driverapi/tests)
  target_compile_definitions(quasar_road_tests PRIVATE
    IOPOWER_DIR="$<TARGET_FILE_DIR:simiopower>")
endif()

find_package(ZLIB REQUIRED)
# The engine-board link of the network VCIs against the simulated engine board (simturbine).
vdiag_test(engine_board_tests
  SOURCES legacy/engine_board_link_test.cpp legacy/engine_board_service_test.cpp
    legacy/engine_board_transfer_test.cpp legacy/engine_board_monitoring_test.cpp
  LIBS legacysl legacyfw legacydrv turbinesim slwire vdplatform testkit ZLIB::ZLIB
  TEST_PREFIX engine_board.)
if(TARGET engine_board_tests)
  add_dependencies(engine_board_tests simturbine simfirmware_files)
  target_compile_definitions(engine_board_tests PRIVATE FIRMWARE_DIR="${CMAKE_BINARY_DIR}/firmware")
  target_include_directories(engine_board_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/legacy/driverapi/tests)
endif()

# The firmware boot of the DPR slaves and the Quasar's boot against dprfw's boot ROM, RAM loader,
# TL and CS codes, with the firmware files of the simulated firmware's maker.
vdiag_test(dpr_boot_road_tests SOURCES legacy/dpr_boot_road_test.cpp
  LIBS legacydpr windrv dprsim simfirmware testkit TEST_PREFIX dpr_boot.road.)
if(TARGET dpr_boot_road_tests)
  add_dependencies(dpr_boot_road_tests dprfw canbusd simecu simiopower simfirmware_files)
  target_include_directories(dpr_boot_road_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/legacy/driverapi/tests)
  target_compile_definitions(dpr_boot_road_tests PRIVATE
    IOPOWER_DIR="$<TARGET_FILE_DIR:simiopower>" FIRMWARE_DIR="${CMAKE_BINARY_DIR}/firmware")
endif()

# The slave link's transport layer and system interface: on the road (canbusd, simturbine with
# the simulated slave's TL personality, simecu, a python-can peer) and against the simulated
# slave behind the loop transfer.
vdiag_test(slavelink_tl_tests
  SOURCES legacy/slavelink_tl_road_test.cpp legacy/slavelink_si_test.cpp
  LIBS slloop_support legacysl slavelinksim slwire legacydrv turbinesim canbus_client vdplatform
    testkit
  TEST_PREFIX slavelink_tl.)
if(TARGET slavelink_tl_tests)
  add_dependencies(slavelink_tl_tests simturbine canbusd simecu)
  target_include_directories(slavelink_tl_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/legacy/driverapi/tests)
endif()

# The layout check's rules for the legacy layer, run on a scratch copy of the script and a few
# files of the tree.
vdiag_test(legacy_layout_tests SOURCES legacy/layout_check_test.cpp LIBS testkit
  TEST_PREFIX legacy_layout.)
if(TARGET legacy_layout_tests)
  target_compile_definitions(legacy_layout_tests PRIVATE VDIAG_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()

# The channel areas of a card in TL mode through the legacy dispatch, against dprfw's TL slave
# with four channel areas, canbusd and simecu.
vdiag_test(dpr_channel_road_tests
  SOURCES legacy/dpr_channel_road_test.cpp legacy/dpr_channel_stream_road_test.cpp
    legacy/dpr_channel_hostile_road_test.cpp
  LIBS legacydpr windrv dprsim canbus_client testkit TEST_PREFIX dpr_channel.road.)
if(TARGET dpr_channel_road_tests)
  add_dependencies(dpr_channel_road_tests dprfw canbusd simecu)
  target_include_directories(dpr_channel_road_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/legacy/driverapi/tests)
endif()

# The slave's flash disk through the engine board's stream, against simturbine's simulated slave.
vdiag_test(slave_flash_tests
  SOURCES legacy/slave_flash_disk_test.cpp
  LIBS legacysl legacyfw legacydrv turbinesim vdplatform testkit
  TEST_PREFIX slave_flash.)
if(TARGET slave_flash_tests)
  add_dependencies(slave_flash_tests simturbine simglider simfirmware_files)
  target_include_directories(slave_flash_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/legacy/driverapi/tests)
  target_compile_definitions(slave_flash_tests PRIVATE
    FIRMWARE_DIR="${CMAKE_BINARY_DIR}/firmware" SIM_GLIDER_DIR="${CMAKE_BINARY_DIR}/lib/sim")
endif()

# The locate of a network VCI: Podlink with the stand-in toolkit and progress dialog against
# simturbine; the Quasar through the real toolkit, simvci and simturbine as its application.
vdiag_test(vci_locate_tests
  SOURCES legacy/vci_locate_test.cpp
  LIBS legacysl legacyfw legacydrv turbinesim vdplatform testkit
  TEST_PREFIX vci_locate.)
if(TARGET vci_locate_tests)
  add_dependencies(vci_locate_tests simturbine simglider simvxmgr fwpack simfirmware_files vxmgr
    Podlink vxtrace simvci toolkit_road_peer)
  target_include_directories(vci_locate_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/legacy/driverapi/tests ${PROJECT_SOURCE_DIR}/toolkit/server/tests)
  target_compile_definitions(vci_locate_tests PRIVATE
    FIRMWARE_DIR="${CMAKE_BINARY_DIR}/firmware" VXMGR_DIR="${CMAKE_BINARY_DIR}/lib"
    SIM_LIB_DIR="${CMAKE_BINARY_DIR}/lib/sim")
endif()

# The engine's toolkit client: the real toolkit with simvci and simturbine as its application
# (the engine's side in a process of its own, toolkit_road_peer), and the stand-in toolkit for
# the results of the fault table.
add_executable(toolkit_road_peer legacy/toolkit_road_peer.cpp)
target_link_libraries(toolkit_road_peer PRIVATE legacysl legacydrv turbinesim vdplatform)
vdiag_test(toolkit_client_tests
  SOURCES legacy/toolkit_client_test.cpp
  LIBS legacysl legacyfw legacydrv turbinesim vdplatform testkit
  TEST_PREFIX toolkit_client.)
if(TARGET toolkit_client_tests)
  add_dependencies(toolkit_client_tests simvxmgr simvxmgr_noputvalue vxmgr Podlink vxtrace simvci
    simturbine fwpack simfirmware_files toolkit_road_peer)
  target_include_directories(toolkit_client_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/legacy/driverapi/tests ${PROJECT_SOURCE_DIR}/toolkit/server/tests)
  target_compile_definitions(toolkit_client_tests PRIVATE
    FIRMWARE_DIR="${CMAKE_BINARY_DIR}/firmware" VXMGR_DIR="${CMAKE_BINARY_DIR}/lib"
    SIM_VXMGR_DIR="${CMAKE_BINARY_DIR}/lib/sim"
    SIM_VXMGR_NOPUTVALUE_DIR="${CMAKE_BINARY_DIR}/lib/sim/noputvalue")
endif()

# The Merlin card (letter A) through the PC-card socket driver's stand-in against its simulated
# board (dprfw --merlin): the controller quirk, the boots, the events, and the flash monitor's
# update of the monitor and the operating code.
vdiag_test(merlin_road_tests SOURCES legacy/merlin_road_test.cpp
  LIBS legacydpr windrv dprsim simfirmware testkit TEST_PREFIX merlin.road. THREADED)
if(TARGET merlin_road_tests)
  add_dependencies(merlin_road_tests dprfw)
  target_include_directories(merlin_road_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/legacy/driverapi/tests ${PROJECT_SOURCE_DIR}/tests/legacy)
endif()
# The Harrier's USB link over the USB link library's stand-in and the Harrier's USB device, its
# RS232 link against the serial VCI stand-in's Harrier.
vdiag_test(slavelink_usb_tests SOURCES legacy/slavelink_usb_test.cpp
  LIBS legacyharrier conduitsim legacysl legacysio windrv slavelinksim legacydrv vdplatform testkit
  THREADED TEST_PREFIX slavelink_usb.)
if(TARGET slavelink_usb_tests)
  add_dependencies(slavelink_usb_tests simconduit simglider simserialvci)
  target_include_directories(slavelink_usb_tests PRIVATE ${PROJECT_SOURCE_DIR}/legacy/driverapi/tests)
  target_compile_definitions(slavelink_usb_tests PRIVATE
    SIMSERIALVCI="$<TARGET_FILE:simserialvci>" CONDUIT_DIR="$<TARGET_FILE_DIR:simconduit>")
endif()
vdiag_test(slavelink_locate_tests
  SOURCES legacy/slavelink_locate_test.cpp legacy/slavelink_osprey_locate_test.cpp
  LIBS legacyharrier legacyosprey conduitsim legacysl legacysio windrv slavelinksim simfirmware slwire legacydrv
    gpdasm legacycommon vdplatform testkit
  THREADED TEST_PREFIX slavelink_locate.)
if(TARGET slavelink_locate_tests)
  add_dependencies(slavelink_locate_tests simconduit simserialvci)
  target_include_directories(slavelink_locate_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/legacy/driverapi/tests)
  target_compile_definitions(slavelink_locate_tests PRIVATE
    SIMSERIALVCI="$<TARGET_FILE:simserialvci>" CONDUIT_DIR="$<TARGET_FILE_DIR:simconduit>")
endif()
# The slave-handled CAN objects (SScan*) on each back-end against its simulated slave: the card's
# TL slave (dprfw) with canbusd and a python-can peer, the Osprey (simserialvci), and the slave
# link's TL personality behind simturbine; the control-code compiler on its own.
vdiag_test(siscan_dpr_tests
  SOURCES legacy/siscan_dpr_road_test.cpp legacy/siscan_compiler_test.cpp
  LIBS legacysscan legacydpr windrv dprsim siscanwire canbus_client testkit TEST_PREFIX siscan.dpr.)
if(TARGET siscan_dpr_tests)
  add_dependencies(siscan_dpr_tests dprfw canbusd)
  target_include_directories(siscan_dpr_tests PRIVATE ${PROJECT_SOURCE_DIR}/legacy/driverapi/tests)
  target_compile_definitions(siscan_dpr_tests PRIVATE
    SISCAN_CAN_PEER="${CMAKE_CURRENT_LIST_DIR}/legacy/siscan_can_peer.py")
endif()
vdiag_test(siscan_osprey_tests SOURCES legacy/siscan_osprey_road_test.cpp
  LIBS legacysscanlink legacyosprey legacysio windrv simfirmware testkit
  TEST_PREFIX siscan.osprey.)
if(TARGET siscan_osprey_tests)
  add_dependencies(siscan_osprey_tests simserialvci)
  target_include_directories(siscan_osprey_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/legacy/driverapi/tests)
  target_compile_definitions(siscan_osprey_tests PRIVATE SIMSERIALVCI="$<TARGET_FILE:simserialvci>")
endif()
vdiag_test(siscan_slavelink_tests SOURCES legacy/siscan_slavelink_road_test.cpp
  LIBS legacysscanlink legacysl legacyosprey legacysio windrv slwire legacydrv turbinesim canbus_client vdplatform
    testkit
  TEST_PREFIX siscan.slavelink.)
if(TARGET siscan_slavelink_tests)
  add_dependencies(siscan_slavelink_tests simturbine canbusd)
  target_include_directories(siscan_slavelink_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/legacy/driverapi/tests)
endif()

# The Quasar over IP (letter v) against simturbine: the engine board's firmware versions, the
# boot by slave name, readings and requests, the protocol loads.
vdiag_test(quasar_ip_tests
  SOURCES legacy/quasar_ip_test.cpp
  LIBS legacydpr windrv legacysl legacyfw legacydrv gpdasm turbinesim slwire vdplatform testkit
  TEST_PREFIX quasar_ip. THREADED)
if(TARGET quasar_ip_tests)
  add_dependencies(quasar_ip_tests simturbine fwpack)
  target_include_directories(quasar_ip_tests PRIVATE ${PROJECT_SOURCE_DIR}/legacy/driverapi/tests)
endif()

# The Quasar with no Vireo device, through the real toolkit with simvci and simturbine as its
# application (the engine's side in quasar_ip_road_peer), and the VIN over canbusd and simecu.
add_executable(quasar_ip_road_peer legacy/quasar_ip_road_peer.cpp)
target_link_libraries(quasar_ip_road_peer PRIVATE legacydpr windrv legacysl legacydrv turbinesim
  vdplatform)
vdiag_test(quasar_ip_road_tests
  SOURCES legacy/quasar_ip_road_test.cpp
  LIBS testkit
  TEST_PREFIX quasar_ip.road.)
if(TARGET quasar_ip_road_tests)
  add_dependencies(quasar_ip_road_tests quasar_ip_road_peer simturbine simvxmgr fwpack vxmgr
    Podlink vxtrace simvci canbusd simecu)
  target_include_directories(quasar_ip_road_tests PRIVATE ${PROJECT_SOURCE_DIR}/toolkit/server/tests)
  target_compile_definitions(quasar_ip_road_tests PRIVATE VXMGR_DIR="${CMAKE_BINARY_DIR}/lib")
endif()
