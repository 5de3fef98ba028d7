# The report and the package reader alone, not the administration library: that one starts
# programs over the toolkit library, a shared library the fuzzing runtime cannot link.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FUZZ_LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
vdiag_fuzzer(fuzz_admin_selftest_report
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/admin_selftest_report_fuzz.cpp
          ${PROJECT_SOURCE_DIR}/gui/admin/src/selftest_report.cpp
          ${PROJECT_SOURCE_DIR}/gui/admin/src/selftest_package.cpp
  LIBS guictl tkcommon tkzip vdplatform PkgConfig::FUZZ_LIBXML2
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/admin_selftest_report)
target_include_directories(fuzz_admin_selftest_report PRIVATE ${PROJECT_SOURCE_DIR}/gui/admin/include)
