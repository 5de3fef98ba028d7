# TP 1.6 against the bus's own limits: canbusd, simecu in TP 1.6 mode and pdufw as processes.
add_executable(bench_tp16 ${CMAKE_CURRENT_LIST_DIR}/tp16_bench.cpp)
target_link_libraries(bench_tp16 PRIVATE vtest_vehicle)
add_dependencies(bench_tp16 pdufw canbusd simecu simvci)
