# The PC engine's platform with the core in the test process: its control codes, tables and
# limits without a device, and its board functions on scripted readings.
vdiag_test(engine_win_code_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/codes_test.cpp ${CMAKE_CURRENT_LIST_DIR}/board_test.cpp
  LIBS engwin engcore testkit
  TEST_PREFIX engine_win.)

# The platform and the core in the test process on the road: canbusd, the simulated dual-port
# RAM with the Quasar's transport layer, simecu and python-can on the socketcand front, as
# processes. Receive threads: the ThreadSanitizer tree runs these.
vdiag_test(engine_win_road_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/win_road.cpp ${CMAKE_CURRENT_LIST_DIR}/iso15765_road_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/can_road_test.cpp
  LIBS engwin engcore vtest_vehicle dprsim testkit
  TIMEOUT 300
  THREADED
  TEST_PREFIX engine_win.)
if(TARGET engine_win_road_tests)
  add_dependencies(engine_win_road_tests dprfw canbusd simecu simiopower)
  target_compile_definitions(engine_win_road_tests PRIVATE
    IOPOWER_DIR="$<TARGET_FILE_DIR:simiopower>"
    SOCKETCAND_PEER="${CMAKE_CURRENT_LIST_DIR}/socketcand_frames_peer.py")
endif()
