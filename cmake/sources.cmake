# The sources of the program's two libraries, one list for every build (the
# fuzz build too). The base modules sit below the door's own and cannot
# include them: their directory is the only one their target searches.
# `platform` is windows or posix.
set(src ${PROJECT_SOURCE_DIR}/src)
set(DROVLIN_BASE_SOURCES
  ${src}/base/error.cpp
  ${src}/base/digest_${platform}.cpp
  ${src}/base/error_${platform}.cpp
  ${src}/base/fs.cpp
  ${src}/base/fs_${platform}.cpp
  ${src}/base/paths.cpp
  ${src}/base/paths_${platform}.cpp
  ${src}/base/process.cpp
  ${src}/base/process_${platform}.cpp
  ${src}/base/sha256_${platform}.cpp
  ${src}/base/text.cpp
  ${src}/base/unicode.cpp
)
if(platform STREQUAL "windows")
  list(APPEND DROVLIN_BASE_SOURCES ${src}/base/win32_windows.cpp)
endif()
# The WebSocket module comes with drovlin_add_websocket (cmake/boost.cmake).
set(DROVLIN_DOOR_SOURCES
  ${src}/cleanup.cpp
  ${src}/cp437.cpp
  ${src}/door32.cpp
  ${src}/dsz.cpp
  ${src}/dszlog.cpp
  ${src}/escape.cpp
  ${src}/files.cpp
  ${src}/flags.cpp
  ${src}/fstime.cpp
  ${src}/keep.cpp
  ${src}/qr.cpp
  ${src}/run.cpp
  ${src}/screen.cpp
  ${src}/sums.cpp
  ${src}/session.cpp
  ${src}/session_${platform}.cpp
  ${src}/session_open.cpp
  ${src}/socket.cpp
  ${src}/socket_${platform}.cpp
  ${src}/telnet.cpp
  ${src}/templates.cpp
  ${src}/web.cpp
  ${src}/zip.cpp
)

# The base library and the door's library over it, with `flags` (an interface
# target) added to both.
function(drovlin_add_libraries base core flags)
  add_library(${base} STATIC ${DROVLIN_BASE_SOURCES})
  # Quoted includes only: process.h must not stand in for the system's
  # <process.h>, which mingw's own headers include.
  target_compile_options(${base} PUBLIC "SHELL:-iquote ${PROJECT_SOURCE_DIR}/src/base")
  target_link_libraries(${base} PUBLIC ${flags} PRIVATE drovlin_warnings)
  if(platform STREQUAL "windows")
    target_compile_definitions(${base} PUBLIC _WIN32_WINNT=0x0601 UNICODE _UNICODE)
    target_link_libraries(${base} PUBLIC shell32 bcrypt)
  else()
    # SHA-256 from OpenSSL's libcrypto (libssl-dev), linked statically.
    set(OPENSSL_USE_STATIC_LIBS TRUE)
    find_package(OpenSSL REQUIRED COMPONENTS Crypto)
    target_link_libraries(${base} PRIVATE OpenSSL::Crypto)
  endif()
  add_library(${core} STATIC ${DROVLIN_DOOR_SOURCES})
  target_compile_options(${core} PUBLIC "SHELL:-iquote ${PROJECT_SOURCE_DIR}/src")
  # version.h: the project's version, for -version.
  configure_file(${src}/version.h.in ${PROJECT_BINARY_DIR}/generated/version.h @ONLY)
  target_compile_options(${core} PRIVATE "SHELL:-iquote ${PROJECT_BINARY_DIR}/generated")
  drovlin_add_websocket(${core})
  # CRC-32 from zlib, linked statically (natively from zlib1g-dev, for
  # Windows from libz-mingw-w64-dev).
  set(ZLIB_USE_STATIC_LIBS ON)
  find_package(ZLIB REQUIRED)
  target_link_libraries(${core} PRIVATE ZLIB::ZLIB)
  target_link_libraries(${core} PUBLIC ${base} PRIVATE drovlin_warnings)
endfunction()
