# The Harrier's slave-link stream over the paced RS232 line, as a fraction of the line's byte
# rate, and its USB packets against the USB device stand-in's own request rate.
add_executable(bench_slavelink_rs232 ${CMAKE_CURRENT_LIST_DIR}/slavelink_rs232.cpp)
target_link_libraries(bench_slavelink_rs232 PRIVATE legacyharrier conduitsim legacysl legacysio
  windrv slavelinksim legacydrv vdplatform testkit)
target_compile_definitions(bench_slavelink_rs232 PRIVATE
  SIMSERIALVCI="$<TARGET_FILE:simserialvci>" CONDUIT_DIR="$<TARGET_FILE_DIR:simconduit>")
add_dependencies(bench_slavelink_rs232 simserialvci simconduit)
