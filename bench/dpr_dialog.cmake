# Round trips of the DPR slave dialog to the CS firmware in another process (dprfw), beside the
# mailbox round trip to the TL slave on the same board.
add_executable(bench_dpr_dialog ${CMAKE_CURRENT_LIST_DIR}/dpr_dialog.cpp)
target_link_libraries(bench_dpr_dialog PRIVATE legacydpr windrv dprsim testkit)
add_dependencies(bench_dpr_dialog dprfw)
