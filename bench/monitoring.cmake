# CAN monitoring under full load on both buses: canbusd and pdufw as processes.
add_executable(bench_monitoring ${CMAKE_CURRENT_LIST_DIR}/monitoring_bench.cpp)
target_link_libraries(bench_monitoring PRIVATE vtest_vehicle)
add_dependencies(bench_monitoring pdufw canbusd simvci)
