# GoogleTest: the system package natively; built from its sources for Windows,
# whose tests run under Wine in a prefix inside the build directory.
include(GoogleTest)

if(CMAKE_CROSSCOMPILING AND WIN32)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
  add_subdirectory(${GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

  set(DROVLIN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      /usr/bin/env WINEPREFIX=${DROVLIN_WINEPREFIX} WINEDEBUG=-all
      WINEDLLOVERRIDES=winedbg.exe=d wine)
else()
  find_package(GTest REQUIRED)
endif()

# Test code: without optimisation, which halves its compile time, and with
# line tables only (-g1: file and line in a backtrace or a sanitizer's report,
# a fifth less compile time than -g); the program's libraries it links stay
# as they ship. mingw-w64's g++ 12 in C++23 emits std::type_info::operator==
# into unoptimised code while its static libstdc++ defines it too (GCC bug
# 110572): the Windows test programs let the linker take the first of the two
# equal definitions; the Linux build still rejects any other duplicate.
function(drovlin_test_code target)
  target_compile_options(${target} PRIVATE -O0)
  if(WIN32)
    target_link_options(${target} PRIVATE -Wl,--allow-multiple-definition)
  else()
    target_compile_options(${target} PRIVATE -g1)
  endif()
endfunction()

# A test program: test code, with GoogleTest and the standard headers most
# tests include precompiled once, by the first test program, and reused by
# every other one (so all of them take the same compile definitions).
function(drovlin_test_target target)
  drovlin_test_code(${target})
  get_property(first GLOBAL PROPERTY DROVLIN_TEST_PCH)
  if(first)
    target_precompile_headers(${target} REUSE_FROM ${first})
  else()
    target_precompile_headers(${target} PRIVATE
      <gtest/gtest.h> <algorithm> <chrono> <cstdint> <filesystem> <fstream> <functional>
      <map> <optional> <sstream> <string> <string_view> <thread> <vector>)
    set_property(GLOBAL PROPERTY DROVLIN_TEST_PCH ${target})
  endif()
endfunction()

# After a directory's tests are discovered: the costs of the long ones.
function(drovlin_test_costs)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${PROJECT_SOURCE_DIR}/cmake/test_costs.cmake)
endfunction()
