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
