# Round trip of the DPR system mailbox to a TL slave in another process (dprfw), beside a bare
# one-word exchange between the same two processes.
add_executable(bench_dpr_mailbox ${CMAKE_CURRENT_LIST_DIR}/dpr_mailbox.cpp)
target_link_libraries(bench_dpr_mailbox PRIVATE legacydpr windrv dprsim testkit)
add_dependencies(bench_dpr_mailbox dprfw)
