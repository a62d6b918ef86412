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

# Test code: without optimisation, which halves its compile time (the
# program's libraries it links stay as they ship), and with GoogleTest and the
# standard headers most tests include precompiled once per target. mingw-w64's
# g++ 12 needs -O1: unoptimised C++23 code emits std::type_info::operator==,
# which its static libstdc++ defines as well.
function(drovlin_test_code target)
  if(WIN32)
    target_compile_options(${target} PRIVATE -O1)
  else()
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# A test program: test code, with the common headers precompiled.
function(drovlin_test_target target)
  drovlin_test_code(${target})
  target_precompile_headers(${target} PRIVATE
    <gtest/gtest.h> <algorithm> <chrono> <cstdint> <filesystem> <fstream> <functional>
    <map> <optional> <sstream> <string> <string_view> <thread> <vector>)
endfunction()

# After a directory's tests are discovered: the costs of the long ones.
function(drovlin_test_costs)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${PROJECT_SOURCE_DIR}/cmake/test_costs.cmake)
endfunction()
