# Serial frame dialogs per second on the paced simulated line, as a fraction of its byte rate.
add_executable(bench_sio_dialog ${CMAKE_CURRENT_LIST_DIR}/sio_dialog.cpp)
target_link_libraries(bench_sio_dialog PRIVATE legacysio windrv testkit)
target_compile_definitions(bench_sio_dialog PRIVATE SIMSERIALVCI="$<TARGET_FILE:simserialvci>")
add_dependencies(bench_sio_dialog simserialvci)
