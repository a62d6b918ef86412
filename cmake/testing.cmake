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
