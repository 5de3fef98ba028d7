# Delivery latency of the legacy layer's channel wait for a bit another thread sets.
add_executable(bench_legacy_event_wait ${CMAKE_CURRENT_LIST_DIR}/legacy_event_wait.cpp)
target_link_libraries(bench_legacy_event_wait PRIVATE legacydrv)
