# Precompiled headers that many targets share. A header precompiled for one target (its owner)
# serves another target's sources only when they are compiled with the owner's flags and define
# every macro the owner defines, the same way: each owner stands for targets with its flags. A
# reuse gcc refuses fails the build (gcc would otherwise parse the whole header again, silently).

# vdiag_precompile(owner header...): the owner precompiles <header>... for its C++ sources.
function(vdiag_precompile owner)
  set(headers)
  foreach(h ${ARGN})
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:<${h}$<ANGLE-R>>")
  endforeach()
  target_precompile_headers(${owner} PRIVATE ${headers})
  # Alone in its target anyway; as a unity target CMake could not name its header for the
  # targets that reuse it.
  set_target_properties(${owner} PROPERTIES UNITY_BUILD OFF)
endfunction()
# vdiag_reuse_precompiled(target owner): the target's C++ sources take the owner's header.
function(vdiag_reuse_precompiled target owner)
  target_precompile_headers(${target} REUSE_FROM ${owner})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Werror=invalid-pch>)
  endif()
endfunction()
