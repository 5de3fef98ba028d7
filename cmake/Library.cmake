# vdiag_library(name [STATIC|SHARED|DELIVERABLE|INTERFACE] [C]
#               SOURCES src... PUBLIC_LIBS lib... PRIVATE_LIBS lib... [OUTPUT_NAME file])
#
# One library of the project, laid out as
#   <folder>/include/<lib>/...   its public headers (the only public include folder)
#   <folder>/src/...             its sources and private headers
#   <folder>/tests/...           its tests (a CMakeLists.txt there is added when tests are on)
# The library is also reachable as vdiag::<name>. Every public header gets a translation unit of
# its own that includes only that header, so a header that does not stand alone fails the build.
# DELIVERABLE is a shared library that ships as it is: no "lib" prefix (behaviour derives from the
# file name), hidden default visibility (only the exported interface is seen).
# C marks a plain-C library (its headers are checked as C17).
# A DELIVERABLE carries its version record (vdiag_version_record).

# vdiag_version_record(target): compiles the version record of this build into the target, so
# platform/module_version.h finds the module's version as a Windows version resource gives it.
function(vdiag_version_record target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/wire/version/src/module_version_record.c)
  target_link_libraries(${target} PRIVATE vciversion)
endfunction()

function(vdiag_library name)
  cmake_parse_arguments(L "STATIC;SHARED;DELIVERABLE;INTERFACE;C" "OUTPUT_NAME"
                        "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  if(L_INTERFACE)
    add_library(${name} INTERFACE)
    if(EXISTS ${folder}/include)
      target_include_directories(${name} INTERFACE ${folder}/include)
    endif()
    target_link_libraries(${name} INTERFACE ${L_PUBLIC_LIBS})
  else()
    if(L_SHARED OR L_DELIVERABLE)
      add_library(${name} SHARED ${L_SOURCES})
    else()
      add_library(${name} STATIC ${L_SOURCES})
    endif()
    if(EXISTS ${folder}/include)
      target_include_directories(${name} PUBLIC ${folder}/include)
    endif()
    if(EXISTS ${folder}/src)
      target_include_directories(${name} PRIVATE ${folder}/src)
    endif()
    target_link_libraries(${name} PUBLIC ${L_PUBLIC_LIBS} PRIVATE ${L_PRIVATE_LIBS})
    if(L_DELIVERABLE)
      set_target_properties(${name} PROPERTIES PREFIX "" C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
      vdiag_version_record(${name})
    endif()
    if(L_OUTPUT_NAME)
      set_target_properties(${name} PROPERTIES OUTPUT_NAME ${L_OUTPUT_NAME})
    endif()
    if(L_C)
      set_target_properties(${name} PROPERTIES C_STANDARD 17 C_STANDARD_REQUIRED ON
        C_EXTENSIONS OFF)
    endif()
  endif()
  add_library(vdiag::${name} ALIAS ${name})

  # Header self-check: one generated source per public header.
  # A folder with several libraries checks each one's own include/<lib>/ only.
  set(own ${folder}/include)
  if(EXISTS ${folder}/include/${name})
    set(own ${folder}/include/${name})
  endif()
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${own}/*.h ${own}/*.hpp)
  if(headers)
    set(checks)
    foreach(h ${headers})
      file(RELATIVE_PATH rel ${folder}/include ${h})
      string(MAKE_C_IDENTIFIER ${rel} id)
      if(L_C AND h MATCHES "\\.h$")
        set(ext c)
      else()
        set(ext cpp)
      endif()
      set(check ${CMAKE_CURRENT_BINARY_DIR}/headercheck/${id}.${ext})
      if(NOT EXISTS ${check})
        file(WRITE ${check} "#include <${rel}>\n")
      endif()
      list(APPEND checks ${check})
    endforeach()
    add_library(${name}_headercheck OBJECT ${checks})
    # Each header alone in its own unit, or a header missing an include passes by its neighbour.
    set_target_properties(${name}_headercheck PROPERTIES UNITY_BUILD OFF)
    target_link_libraries(${name}_headercheck PRIVATE ${name})
    if(L_C)
      set_target_properties(${name}_headercheck PROPERTIES C_STANDARD 17 C_EXTENSIONS OFF)
    endif()
  endif()

  # The folder's tests once, with its first library (targets named there that a later library
  # of the folder defines resolve when the build is generated).
  get_property(tested DIRECTORY PROPERTY VDIAG_TESTS_ADDED)
  if(VDIAG_TESTS AND NOT tested AND EXISTS ${folder}/tests/CMakeLists.txt)
    set_property(DIRECTORY PROPERTY VDIAG_TESTS_ADDED ON)
    add_subdirectory(${folder}/tests ${CMAKE_CURRENT_BINARY_DIR}/tests)
  endif()
endfunction()
