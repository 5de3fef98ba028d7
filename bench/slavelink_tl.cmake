# A 4,095-byte ISO 15765 answer through the slave link's transport layer on a paced bus.
add_executable(bench_slavelink_tl ${CMAKE_CURRENT_LIST_DIR}/slavelink_tl.cpp)
target_link_libraries(bench_slavelink_tl PRIVATE legacysl legacydrv canbus_client vdplatform
  testkit)
add_dependencies(bench_slavelink_tl simturbine canbusd simecu)
