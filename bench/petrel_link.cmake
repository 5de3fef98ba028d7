# Slave-link stream bytes per second over one Petrel data port beside a bare 4,090-byte frame
# ping-pong on loopback against the same simulated slave.
add_executable(bench_petrel_link ${CMAKE_CURRENT_LIST_DIR}/petrel_link.cpp)
target_link_libraries(bench_petrel_link PRIVATE legacysl petrelsim petrelwire legacydrv testkit
  vdplatform)
