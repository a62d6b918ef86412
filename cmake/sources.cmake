# The sources of the program's libraries, one list for every build (the fuzz
# build too), one library per layer:
#   core (src/: the commands) -> line, publish, bbs, store -> base
# Each library searches only its own directory and those of the layers below
# it for quoted includes, so an include of a module above fails to compile.
# `platform` is windows or posix.
set(src ${PROJECT_SOURCE_DIR}/src)
include(${CMAKE_CURRENT_LIST_DIR}/store.cmake)
set(DROVLIN_BASE_SOURCES
  ${src}/base/error.cpp
  ${src}/base/digest_${platform}.cpp
  ${src}/base/error_${platform}.cpp
  ${src}/base/fs.cpp
  ${src}/base/fs_${platform}.cpp
  ${src}/base/fstime.cpp
  ${src}/base/paths.cpp
  ${src}/base/paths_${platform}.cpp
  ${src}/base/process.cpp
  ${src}/base/process_${platform}.cpp
  ${src}/base/random_${platform}.cpp
  ${src}/base/sha256.cpp
  ${src}/base/stop.cpp
  ${src}/base/text.cpp
  ${src}/base/unicode.cpp
)
if(platform STREQUAL "windows")
  list(APPEND DROVLIN_BASE_SOURCES ${src}/base/win32_windows.cpp)
endif()
# The caller's line. The WebSocket module comes with drovlin_add_websocket
# (cmake/boost.cmake).
set(DROVLIN_LINE_SOURCES
  ${src}/line/escape.cpp
  ${src}/line/session.cpp
  ${src}/line/session_${platform}.cpp
  ${src}/line/session_open.cpp
  ${src}/line/socket.cpp
  ${src}/line/socket_${platform}.cpp
  ${src}/line/telnet.cpp
)
# Publishing: the copy, the archive, the checksums, the page and the screens.
set(DROVLIN_PUBLISH_SOURCES
  ${src}/publish/content_type.cpp
  ${src}/publish/cp437.cpp
  ${src}/publish/files.cpp
  ${src}/publish/look.cpp
  ${src}/publish/progress.cpp
  ${src}/publish/qr.cpp
  ${src}/publish/screen.cpp
  ${src}/publish/sums.cpp
  ${src}/publish/target_disk.cpp
  ${src}/publish/templates.cpp
  ${src}/publish/web.cpp
  ${src}/publish/zip.cpp
)
# The BBS's formats: the drop file, the control file, the transfer log.
set(DROVLIN_BBS_SOURCES
  ${src}/bbs/door32.cpp
  ${src}/bbs/dsz.cpp
  ${src}/bbs/dszlog.cpp
)
# The commands: a pass and -cleanup, their options and keep times.
set(DROVLIN_DOOR_SOURCES
  ${src}/cleanup.cpp
  ${src}/cleanup_store.cpp
  ${src}/flags.cpp
  ${src}/keep.cpp
  ${src}/run.cpp
  ${src}/store_archive.cpp
  ${src}/target_store.cpp
)

# One layer's library: its sources, its directory for quoted includes, the
# layers below it and `flags` (an interface target). Quoted includes only:
# process.h must not stand in for the system's <process.h>, which mingw's own
# headers include.
function(drovlin_add_layer target dir sources flags)
  add_library(${target} STATIC ${sources})
  target_compile_options(${target} PUBLIC "SHELL:-iquote ${dir}")
  target_link_libraries(${target} PUBLIC ${flags} ${ARGN} PRIVATE drovlin_warnings)
endfunction()

# The libraries of every layer, named <prefix>_base, _line, _publish, _bbs
# and _core (the commands, over all of them), with `flags` added to each.
function(drovlin_add_libraries prefix flags)
  set(base ${prefix}_base)
  drovlin_add_layer(${base} ${src}/base "${DROVLIN_BASE_SOURCES}" ${flags})
  if(platform STREQUAL "windows")
    target_compile_definitions(${base} PUBLIC _WIN32_WINNT=0x0601 UNICODE _UNICODE)
    target_link_libraries(${base} PUBLIC shell32 bcrypt)
  else()
    # SHA-256 from OpenSSL's libcrypto (libssl-dev), linked statically.
    set(OPENSSL_USE_STATIC_LIBS TRUE)
    find_package(OpenSSL REQUIRED COMPONENTS Crypto)
    target_link_libraries(${base} PRIVATE OpenSSL::Crypto)
  endif()

  drovlin_add_layer(${prefix}_line ${src}/line "${DROVLIN_LINE_SOURCES}" ${flags} ${base})
  drovlin_add_websocket(${prefix}_line)

  drovlin_add_layer(${prefix}_publish ${src}/publish "${DROVLIN_PUBLISH_SOURCES}" ${flags}
    ${base})
  # CRC-32 from zlib, linked statically (natively from zlib1g-dev, for
  # Windows from libz-mingw-w64-dev).
  set(ZLIB_USE_STATIC_LIBS ON)
  find_package(ZLIB REQUIRED)
  target_link_libraries(${prefix}_publish PRIVATE ZLIB::ZLIB)

  drovlin_add_layer(${prefix}_bbs ${src}/bbs "${DROVLIN_BBS_SOURCES}" ${flags} ${base})

  set(core ${prefix}_core)
  # The object store's client, a layer of its own over base.
  drovlin_add_store(${prefix}_store ${base} ${flags})
  drovlin_add_layer(${core} ${src} "${DROVLIN_DOOR_SOURCES}" ${flags} ${prefix}_line
    ${prefix}_publish ${prefix}_bbs ${prefix}_store)
  # version.h: the project's version, for -version.
  configure_file(${src}/version.h.in ${PROJECT_BINARY_DIR}/generated/version.h @ONLY)
  target_compile_options(${core} PRIVATE "SHELL:-iquote ${PROJECT_BINARY_DIR}/generated")
endfunction()
