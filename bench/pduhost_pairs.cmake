# Single-frame pairs through pduhost.so against a raw chunk-channel client on the same road.
add_executable(bench_pduhost_pairs ${CMAKE_CURRENT_LIST_DIR}/pduhost_pairs.cpp)
target_link_libraries(bench_pduhost_pairs PRIVATE vtest_vehicle vtest_pduhost)
target_compile_definitions(bench_pduhost_pairs PRIVATE PDUHOST_SO="$<TARGET_FILE:pduhost>")
add_dependencies(bench_pduhost_pairs pdufw canbusd simecu simvci pduhost)
