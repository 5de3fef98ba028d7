# The crosspoint initialisation of a 160-port board against the driver stand-in's own request
# rate.
add_executable(bench_crosspoint ${CMAKE_CURRENT_LIST_DIR}/crosspoint.cpp)
target_link_libraries(bench_crosspoint PRIVATE legacydpr windrv testkit)
