# The Linux engine platform without the core: the CAN layer on the driver's stand-in against an
# in-process bus daemon, and the board functions on a board laid out in a private folder.
vdiag_test(engine_linux_board_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/board_test.cpp
  LIBS englinux engtp engfakecore testkit)
if(VDIAG_ENGINE_ONLY)
  return()
endif()
vdiag_test(engine_linux_can_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/can_layer_test.cpp
  LIBS englinux engtp engfakecore canbus_daemon testkit)

# pdufw and canbusd as processes.
vdiag_test(engine_linux_pdufw_tests BATCH 1
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdufw_process_test.cpp
  LIBS vtest_support testkit canbus_client vcicpsets
  TIMEOUT 180)
if(TARGET engine_linux_pdufw_tests)
  add_dependencies(engine_linux_pdufw_tests pdufw canbusd)
endif()

# The K-Line lines and pins on a board laid out in a private folder.
vdiag_test(engine_linux_kline_lines_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/kline_lines_test.cpp
  LIBS englinux engtp engfakecore testkit)

# The KWP2000 channel on the K-Line module's port against klined and klineecu as processes.
vdiag_test(engine_linux_kwp2000_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/kwp2000_channel_test.cpp
  LIBS englinux engtp engfakecore testkit
  TIMEOUT 120)
if(TARGET engine_linux_kwp2000_tests)
  add_dependencies(engine_linux_kwp2000_tests klined klineecu)
endif()

# The ISO 15765-2 sender's separation on the whole road, read from the bus's frame timestamps.
vdiag_test(engine_linux_tp_road_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tp_road_test.cpp
  LIBS vtest_vehicle
  TIMEOUT 180)
if(TARGET engine_linux_tp_road_tests)
  add_dependencies(engine_linux_tp_road_tests pdufw canbusd simvci)
endif()

# The crash report in a threaded program that crashes, also in the ThreadSanitizer phase.
add_executable(engine_crash_peer ${CMAKE_CURRENT_LIST_DIR}/crash_peer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../crash_report.cpp)
target_include_directories(engine_crash_peer PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
vdiag_test(engine_linux_crash_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/crash_report_test.cpp
  LIBS testkit
  THREADED)
if(TARGET engine_linux_crash_tests)
  target_include_directories(engine_linux_crash_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  add_dependencies(engine_linux_crash_tests engine_crash_peer)
endif()
