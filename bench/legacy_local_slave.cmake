# Host-message round trips through a local slave's channel rings, against the 2 ms turn bound.
add_executable(bench_legacy_local_slave ${CMAKE_CURRENT_LIST_DIR}/legacy_local_slave.cpp)
target_link_libraries(bench_legacy_local_slave PRIVATE gpdinterp gpdasm legacydrv testkit)
