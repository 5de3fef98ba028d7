# Stream bytes per second through the engine-board link beside a bare ping-pong of 4,094 bytes.
add_executable(bench_engine_board ${CMAKE_CURRENT_LIST_DIR}/engine_board.cpp)
target_link_libraries(bench_engine_board PRIVATE legacysl turbinesim slwire legacydrv vdplatform
  testkit)
add_dependencies(bench_engine_board simturbine)
