# The Quasar's transport layer against the bus's own limit: a 4,095-byte answer and single-frame
# pairs through the legacy layer, the Quasar's TL slave (dprfw), canbusd and simecu.
add_executable(bench_quasar_tl ${CMAKE_CURRENT_LIST_DIR}/quasar_tl.cpp)
target_link_libraries(bench_quasar_tl PRIVATE legacydpr windrv dprsim canbus_client testkit)
target_include_directories(bench_quasar_tl PRIVATE ${PROJECT_SOURCE_DIR}/tests/legacy)
add_dependencies(bench_quasar_tl dprfw canbusd simecu)
