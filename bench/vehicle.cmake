# The ISO 15765 road against the bus's own limits: canbusd, simecu and pdufw as processes.
add_executable(bench_vehicle ${CMAKE_CURRENT_LIST_DIR}/vehicle_bench.cpp
                             ${CMAKE_CURRENT_LIST_DIR}/wake_floor.cpp)
target_link_libraries(bench_vehicle PRIVATE vtest_vehicle)
add_dependencies(bench_vehicle pdufw canbusd simecu simvci dgrunit)
