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
