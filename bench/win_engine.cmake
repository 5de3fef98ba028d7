# The PC engine pdufw_win against the VCI's pdufw in one run: canbusd, simecu, the simulated
# dual-port RAM and both engines as processes.
add_executable(bench_win_engine ${CMAKE_CURRENT_LIST_DIR}/win_engine.cpp)
target_link_libraries(bench_win_engine PRIVATE vtest_vehicle)
add_dependencies(bench_win_engine pdufw pdufw_win canbusd simecu simvci dprfw simiopower
  simfirmware_files)
