# Echo commands per second through the slave link beside a bare ring-to-ring loop of the same
# bytes.
add_executable(bench_slavelink_stream ${CMAKE_CURRENT_LIST_DIR}/slavelink_stream.cpp)
target_link_libraries(bench_slavelink_stream PRIVATE slloop_support legacysl slavelinksim
  legacydrv vdplatform)
