# KWP2000 pairs on a K-Line link against the line's limit: klined, klineecu and pdufw as
# processes.
add_executable(bench_kline ${CMAKE_CURRENT_LIST_DIR}/kline_bench.cpp)
target_link_libraries(bench_kline PRIVATE vtest_vehicle)
add_dependencies(bench_kline pdufw canbusd simvci klined klineecu)
