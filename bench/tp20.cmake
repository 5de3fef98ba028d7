# A KWP2000 read over TP 2.0 against the bus's own limit: canbusd, simecu --tp20 and pdufw as
# processes.
add_executable(bench_tp20 ${CMAKE_CURRENT_LIST_DIR}/tp20_bench.cpp)
target_link_libraries(bench_tp20 PRIVATE vtest_vehicle)
add_dependencies(bench_tp20 pdufw canbusd simecu simvci)
