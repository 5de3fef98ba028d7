include(${CMAKE_CURRENT_LIST_DIR}/Precompiled.cmake)

# vdiag_test_pch_owner(owner [LIBS lib...] [HEADERS header...]): a program without tests that
# precompiles GoogleTest, the standard headers nearly every test includes and `HEADERS` with the
# test programs' flags, for the test programs that reuse it.
function(vdiag_test_pch_owner owner)
  cmake_parse_arguments(P "" "" "LIBS;HEADERS" ${ARGN})
  add_executable(${owner} ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
  target_link_libraries(${owner} PRIVATE ${P_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_options(${owner} PRIVATE ${VDIAG_TEST_COMPILE_OPTIONS} ${VDIAG_TEST_CODE_MODEL})
  vdiag_precompile(${owner} ${VDIAG_TEST_PCH_HEADERS} ${P_HEADERS})
endfunction()

# GoogleTest: the system package on the host; built from Debian's sources when cross-compiling.
if(VDIAG_TESTS)
  enable_testing()
  if(CMAKE_CROSSCOMPILING)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # Newer googletest sources define the namespaced targets themselves.
    if(NOT TARGET GTest::gtest)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
      add_library(GTest::gmock ALIAS gmock)
    endif()
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)

  # Compile options of the test programs' own sources only (the libraries they test keep the
  # tree's). CI builds them with -O0 -g0: test code needs neither optimisation nor debugging
  # information there, and it is more than half of what a tree compiles.
  set(VDIAG_TEST_COMPILE_OPTIONS "" CACHE STRING
    "Extra compile options of the test programs' sources (a list)")

  # One precompiled header for the test programs (the Qt ones take one with the Qt headers too,
  # gui/CMakeLists.txt): GoogleTest and the standard headers nearly every test includes are
  # parsed once per tree instead of once per test source. Its owner is a program too, so it is
  # compiled with the flags of the test programs that reuse it.
  # Qt asks every source that uses it for -fPIC, and the compiler refuses a header precompiled
  # with another code model: so every test source is compiled -fPIC, the header's owner too.
  set(VDIAG_TEST_CODE_MODEL -fPIC)
  set(VDIAG_TEST_PCH_HEADERS gtest/gtest.h algorithm atomic chrono cstring functional map memory
    mutex string thread vector)
  vdiag_test_pch_owner(vdiag_test_pch)
endif()

# Tests per process. 1: every test in a process of its own, as developers run them (and CI's
# plain tree, so every test is shown to pass alone). The sanitizer trees and the VCI build under
# qemu run batches (scripts/test.sh): a sanitizer's or the emulator's start and a leak check at
# exit cost a few hundredths of a second of processor time, more than most tests themselves,
# and thousands of tests paid it each.
set(VDIAG_TEST_BATCH 1 CACHE STRING "Tests a CTest test runs in one process of its program")

# vdiag_test_batches(name prefix batch timeout labels): the program's tests as CTest tests of
# `batch` tests each, listed once the program is built (cmake/TestBatches.cmake).
function(vdiag_test_batches name prefix batch timeout labels)
  set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_batches.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_batches_include.cmake")
  get_property(runner TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR)
  string(REPLACE ";" "|" runner "${runner}")
  string(REPLACE ";" "|" labels "${labels}")
  add_custom_command(TARGET ${name} POST_BUILD
    BYPRODUCTS "${tests_file}"
    COMMAND "${CMAKE_COMMAND}" -D "PROGRAM=$<TARGET_FILE:${name}>" -D "RUNNER=${runner}"
      -D "WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}" -D "NAME=${name}" -D "PREFIX=${prefix}"
      -D "BATCH=${batch}" -D "TIMEOUT=${timeout}" -D "LABELS=${labels}"
      -D "OUT=${tests_file}" -P "${PROJECT_SOURCE_DIR}/cmake/TestBatches.cmake"
    VERBATIM)
  file(WRITE "${include_file}" "if(EXISTS \"${tests_file}\")\n  include(\"${tests_file}\")\n"
    "else()\n  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# Test programs whose code runs threads carry the label "threads": the ThreadSanitizer tree
# builds and runs exactly those (scripts/test.sh). A folder joins by setting
# VDIAG_TESTS_THREADED to ON at the top of its CMakeLists.txt (its subfolders inherit it); one
# program joins by passing THREADED to vdiag_test.
set(VDIAG_THREADS_LABEL threads)

# vdiag_test(name SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [TEST_PREFIX text] [BATCH n]
# [THREADED]): one GoogleTest program registered with CTest; TEST_PREFIX goes before each test's
# name, so `ctest -R` can pick a whole area. BATCH: at most n tests per process where the tree
# runs batches; programs whose tests wait seconds each on real time take 1, so that their tests
# spread over the processors instead of queueing in a few long batches.
function(vdiag_test name)
  if(NOT VDIAG_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "THREADED" "TIMEOUT;TEST_PREFIX;BATCH" "SOURCES;LIBS;LABELS" ${ARGN})
  if(T_THREADED OR VDIAG_TESTS_THREADED)
    list(APPEND T_LABELS ${VDIAG_THREADS_LABEL})
    set_property(GLOBAL APPEND PROPERTY VDIAG_THREADED_TEST_PROGRAMS ${name})
  endif()
  set_property(GLOBAL APPEND PROPERTY VDIAG_TEST_PROGRAMS ${name})
  add_executable(${name} ${T_SOURCES})
  if(VDIAG_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
    target_compile_options(${name} PRIVATE ${VDIAG_UNITY_OPTIONS})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} testkit_loopback_guard GTest::gtest
    GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${VDIAG_TEST_COMPILE_OPTIONS} ${VDIAG_TEST_CODE_MODEL})
  # A test program is a module of this system too: the toolkit's version checks find its record.
  vdiag_version_record(${name})
  # A program that links Qt's test library is a Qt program: where the tree has the header with
  # the Qt headers too (gui/CMakeLists.txt), it takes that one.
  if(TARGET gui_qt_test_pch AND "Qt6::Test" IN_LIST T_LIBS)
    vdiag_reuse_precompiled(${name} gui_qt_test_pch)
  else()
    vdiag_reuse_precompiled(${name} vdiag_test_pch)
  endif()
  # The header is C++; the C sources (the version record, C header checks) go without it, and
  # outside the unity batches: a batch of C sources would ask for a C form of the header.
  get_target_property(sources ${name} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.c$")
  if(sources)
    set_source_files_properties(${sources} TARGET_DIRECTORY ${name} PROPERTIES
      SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(VDIAG_TSAN)
    # Every process of the test, the programs it starts included, gets the timed-lock shim; so
    # does the listing of its tests. The runner (testkit/CMakeLists.txt) sets both.
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
      ${CMAKE_BINARY_DIR}/tsan_preload_run.sh)
    add_dependencies(${name} testkit_tsan_clocklock)
  endif()
  set(prefix)
  if(T_TEST_PREFIX)
    set(prefix TEST_PREFIX ${T_TEST_PREFIX})
  endif()
  set(batch ${VDIAG_TEST_BATCH})
  if(T_BATCH AND T_BATCH LESS batch)
    set(batch ${T_BATCH})
  endif()
  if(batch GREATER 1)
    vdiag_test_batches(${name} "${T_TEST_PREFIX}" ${batch} ${T_TIMEOUT} "${T_LABELS}")
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${prefix}
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  # The labels go on once the tests are known: the discovery script takes its properties apart
  # at every semicolon, so a program with labels of its own kept only the first and lost
  # "threads".
  if(T_LABELS)
    set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${labels_file}" "if(DEFINED ${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
  endif()
endfunction()

# vdiag_test_groups(): called once at the end of the top-level CMakeLists.txt. The targets
# all_tests (every program and loadable library: what any test may start, without the static
# libraries nothing links, the header checks and the benchmarks' own libraries) and
# threaded_tests (the programs labelled "threads" and what they depend on) let the sanitizer
# trees build only what their tests need.
# The programs and loadable libraries under dir (tests start programs and load libraries that
# are no test program: the bus daemon's peer, the C client, the fake D-PDU libraries).
function(vdiag_runnable_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(excluded ${t} EXCLUDE_FROM_ALL)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$" AND NOT excluded)
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d ${subdirs})
    vdiag_runnable_targets(${d} sub)
    list(APPEND found ${sub})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(vdiag_test_groups)
  if(NOT VDIAG_TESTS)
    return()
  endif()
  vdiag_runnable_targets(${PROJECT_SOURCE_DIR} all)
  get_property(threaded GLOBAL PROPERTY VDIAG_THREADED_TEST_PROGRAMS)
  add_custom_target(all_tests)
  add_custom_target(threaded_tests)
  if(all)
    add_dependencies(all_tests ${all})
  endif()
  if(threaded)
    add_dependencies(threaded_tests ${threaded})
  endif()
endfunction()
