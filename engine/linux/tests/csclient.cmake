# The command-server client and the board functions on it against the simulated command
# server in the test's process, the memory report from a fake /proc tree, and the VCI's forms
# of IOCTLs 6, 131 and 133.
if(VDIAG_ENGINE_ONLY)
  return()
endif()
vdiag_test(engine_linux_csclient_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/csclient_test.cpp ${CMAKE_CURRENT_LIST_DIR}/memory_ioctl_test.cpp
  LIBS englinux engtp englinux_csclient engfakecore simvci_lib
  TIMEOUT 120)
