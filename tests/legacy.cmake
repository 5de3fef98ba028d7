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
