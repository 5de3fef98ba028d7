# The Linux engine platform without the core: the CAN layer on the driver's stand-in against an
# in-process bus daemon, and the board functions on a board laid out in a private folder.
add_library(englinux_fakecore STATIC ${CMAKE_CURRENT_LIST_DIR}/FakeCore.cpp)
target_link_libraries(englinux_fakecore PUBLIC englinux)

vdiag_test(engine_linux_board_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/board_test.cpp
  LIBS englinux_fakecore englinux englinux_fakecore testkit)
if(CMAKE_CROSSCOMPILING)
  return()
endif()
vdiag_test(engine_linux_can_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/can_layer_test.cpp
  LIBS englinux_fakecore englinux englinux_fakecore canbus_daemon testkit)

# pdufw and canbusd as processes.
vdiag_test(engine_linux_pdufw_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdufw_process_test.cpp
  LIBS vtest_support testkit canbus_client vcicpsets
  TIMEOUT 180)
if(TARGET engine_linux_pdufw_tests)
  add_dependencies(engine_linux_pdufw_tests pdufw canbusd)
endif()
