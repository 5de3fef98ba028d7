# The interpreter's instructions per second at debug levels 0 and 2 against the same sum in C++.
add_executable(bench_gpd_interp ${CMAKE_CURRENT_LIST_DIR}/gpd_interp.cpp)
target_link_libraries(bench_gpd_interp PRIVATE gpdinterp gpdasm vdplatform)
