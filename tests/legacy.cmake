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
