# The system as a user meets it: what each shipped library exports, each program's command line
# and the README's road by hand.

# Each shipped library and its public header.
set(export_rows "")
set(export_libraries "")
foreach(row
    "pduhost|include/pduapi/pdu_api.h"
    "ptbridge|include/j2534/j2534.h"
    "ptbridge_0202|include/j2534/j2534_0202.h"
    "vxtrace|toolkit/trace/include/vxtrace/vxtrace.h"
    "Podlink|toolkit/vcinet/include/podlink/podlink.h"
    "vxmgr|include/vonda/vonda_toolkit.h"
    "vxverload|toolkit/version/include/vxverload/vxverload.h")
  string(REPLACE "|" ";" parts "${row}")
  list(GET parts 0 library)
  list(GET parts 1 header)
  if(TARGET ${library})
    string(APPEND export_rows
      "{\"$<TARGET_FILE:${library}>\", \"${PROJECT_SOURCE_DIR}/${header}\"},\n")
    list(APPEND export_libraries ${library})
  endif()
endforeach()
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/user/exports_rows.inc CONTENT "${export_rows}")

set(user_tests_dir ${CMAKE_CURRENT_LIST_DIR}/user)
# user_test(name source target...): a test of tests/user that needs the targets built.
function(user_test name source)
  vdiag_test(${name} SOURCES ${user_tests_dir}/${source} LIBS testkit TIMEOUT 180)
  if(TARGET ${name})
    add_dependencies(${name} ${ARGN})
    target_compile_definitions(${name} PRIVATE VDIAG_SOURCE_DIR="${PROJECT_SOURCE_DIR}/")
  endif()
endfunction()

user_test(user_exports_tests exports_test.cpp ${export_libraries})
if(TARGET user_exports_tests)
  target_include_directories(user_exports_tests PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/user)
  target_compile_definitions(user_exports_tests PRIVATE VDIAG_CXX="${CMAKE_CXX_COMPILER}"
    VDIAG_NM="${CMAKE_NM}")
endif()

# Every program a user runs: --help, a wrong option, a missing value and its bad input.
user_test(user_programs_tests programs_test.cpp pdufw pdufw_sim pdufw_win canbusd canbus_peer
  simecu simvci klined klineecu kw1281ecu dgrunit dprfw simserialvci simpetrel simdoip
  pdu_vin_example j2534_vin vdiag_demo pduhost ptbridge)

# The README's road by hand, its commands taken from the README.
user_test(user_readme_road_tests readme_road_test.cpp pdufw canbusd klined simecu simvci
  vdiag_demo pduhost ptbridge j2534_vin)
# The application the README builds is built as the libraries it loads are.
set(readme_cc "${CMAKE_C_COMPILER}")
if(VDIAG_SANITIZE)
  string(APPEND readme_cc " -fsanitize=address,undefined")
elseif(VDIAG_TSAN)
  string(APPEND readme_cc " -fsanitize=thread")
endif()
if(TARGET user_readme_road_tests)
  target_compile_definitions(user_readme_road_tests PRIVATE VDIAG_CC="${readme_cc}")
endif()
