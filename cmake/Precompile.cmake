# Precompiled headers and unity batches.
#
# Measured with GCC 12 here, a precompiled header is not free: loading it
# costs about a third of what parsing its headers does (the widget set below
# parses in ~10 s of CPU, builds into a ~275 MB file in ~28 s and loads in
# ~6 s). It pays where many files parse the whole widget set (the widget
# libraries, which share one) and loses on the small files of the core
# libraries, which therefore go without. GCC takes a precompiled header only
# when the macros it reads are defined alike; CMake passes -Winvalid-pch, so a
# mismatch shows as a warning (an error in CI).
#
# Test programs instead compile in unity batches (velmora_add_test): most of
# a test file's cost is parsing the fixtures' and the models' headers, which a
# batch parses once.
option(VELMORA_PCH "Precompile the common headers of the widget libraries" ON)
option(VELMORA_UNITY_TESTS "Compile the test programs in unity batches" ON)
set(VELMORA_TEST_UNITY_BATCH 8 CACHE STRING "Test files per unity batch")
option(VELMORA_UNITY_LIBRARIES "Compile the libraries in unity batches" ON)
set(VELMORA_LIBRARY_UNITY_BATCH 6 CACHE STRING "Source files per unity batch of a library")

set(VELMORA_PCH_DIR "${CMAKE_CURRENT_LIST_DIR}/pch")

# velmora_precompile(<target> [LIKE <donor>])
# Without LIKE the target compiles its own precompiled header; with LIKE it
# reuses the donor's (their flags must agree). The fuzz build adds
# instrumentation flags to some libraries only, so there every target
# compiles its own.
function(velmora_precompile target)
  if(NOT VELMORA_PCH)
    return()
  endif()
  cmake_parse_arguments(P "" "LIKE" "" ${ARGN})
  if(P_LIKE AND NOT VELMORA_FUZZ)
    target_precompile_headers(${target} REUSE_FROM ${P_LIKE})
  else()
    target_precompile_headers(${target} PRIVATE "${VELMORA_PCH_DIR}/Library.h")
  endif()
endfunction()

# velmora_unity_library(<target> [SCAN] [ALONE <file>...])
# The library's files compiled in unity batches: a batch parses the Qt and
# model headers once for all its files, which is most of a file's cost. A
# file's helpers live in its anonymous namespace, and two files of a batch
# with a helper of the same name clash (a build error) or, with other
# parameters, overload each other silently.
#
# SCAN: as the test programs do (tests/CMakeLists.txt), each file keeps its
# helpers in a namespace named VELMORA_UNITY_ID inside its anonymous one,
# which CMake makes unique per file of a batch, and names them through it
# from outside (VELMORA_UNITY_ID::helper): no file of the batch sees another
# file's helpers, so adding a file cannot change which helper a call reaches.
# A file with an anonymous namespace but without that one, or with a macro
# or a using-directive at file level, compiles on its own.
# Without SCAN, ALONE names by hand the files whose helpers share a name with
# another file's of the library, and those compile on their own.
function(velmora_unity_library target)
  if(NOT VELMORA_UNITY_LIBRARIES)
    return()
  endif()
  cmake_parse_arguments(U "SCAN" "" "ALONE" ${ARGN})
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON
    UNITY_BUILD_BATCH_SIZE ${VELMORA_LIBRARY_UNITY_BATCH})
  # GCC takes a batched file for a header, and a class of a file with a
  # member of that file's anonymous namespace for one that other files could
  # see; it is still seen by its own file only.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  foreach(file IN LISTS U_ALONE)
    if(NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
      message(FATAL_ERROR "velmora_unity_library(${target}): no ${file} here")
    endif()
    set_source_files_properties(${file} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  if(NOT U_SCAN)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_UNIQUE_ID VELMORA_UNITY_ID)
  get_target_property(sources ${target} SOURCES)
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(path "${src}" ABSOLUTE)
    file(STRINGS "${path}" lines
      REGEX "^(#(define|undef)|using namespace|namespace [{]|namespace VELMORA_UNITY_ID [{])")
    set(anonymous OFF)
    set(unique OFF)
    set(alone OFF)
    foreach(line IN LISTS lines)
      if(line MATCHES "^namespace [{]")
        set(anonymous ON)
      elseif(line MATCHES "^namespace VELMORA_UNITY_ID [{]")
        set(unique ON)
      elseif(line MATCHES "^#(define|undef)" OR
             (line MATCHES "^using namespace" AND NOT line MATCHES "StringLiterals"))
        # A macro or a using-directive would reach into the files after it.
        set(alone ON)
      endif()
    endforeach()
    if(anonymous AND NOT unique)
      set(alone ON)
    endif()
    if(alone)
      set_source_files_properties("${path}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
