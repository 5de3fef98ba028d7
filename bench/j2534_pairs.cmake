# Single-frame pairs through the J2534 bridge against the same exchange through pduhost.so.
add_executable(bench_j2534_pairs ${CMAKE_CURRENT_LIST_DIR}/j2534_pairs.cpp)
target_link_libraries(bench_j2534_pairs PRIVATE vtest_vehicle vtest_pduhost ${CMAKE_DL_LIBS})
target_include_directories(bench_j2534_pairs PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_definitions(bench_j2534_pairs PRIVATE PDUHOST_SO="$<TARGET_FILE:pduhost>"
  PTBRIDGE_SO="$<TARGET_FILE:ptbridge>")
add_dependencies(bench_j2534_pairs pdufw canbusd simecu simvci pduhost ptbridge)
