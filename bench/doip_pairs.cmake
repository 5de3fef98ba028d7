# UDS pairs over DoIP through pduhost.so against a plain TCP client on the same entity.
add_executable(bench_doip_pairs ${CMAKE_CURRENT_LIST_DIR}/doip_pairs.cpp)
target_link_libraries(bench_doip_pairs PRIVATE vtest_pduhost)
target_compile_definitions(bench_doip_pairs PRIVATE PDUHOST_SO="$<TARGET_FILE:pduhost>")
add_dependencies(bench_doip_pairs pduhost simdoip)
