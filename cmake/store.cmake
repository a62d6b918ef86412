# The object store's client: a library of its own over the base library, which
# the commands' library links. Its directory is the only one besides
# base/ that it searches for quoted includes. Beast and PropertyTree come as
# system headers; on Linux TLS is OpenSSL's libssl, linked statically as
# libcrypto is; on Windows WinHTTP.
set(DROVLIN_STORE_SOURCES
  ${PROJECT_SOURCE_DIR}/src/store/config.cpp
  ${PROJECT_SOURCE_DIR}/src/store/config_${platform}.cpp
  ${PROJECT_SOURCE_DIR}/src/store/client.cpp
  ${PROJECT_SOURCE_DIR}/src/store/compose.cpp
  ${PROJECT_SOURCE_DIR}/src/store/http.cpp
  ${PROJECT_SOURCE_DIR}/src/store/http_${platform}.cpp
  ${PROJECT_SOURCE_DIR}/src/store/root.cpp
  ${PROJECT_SOURCE_DIR}/src/store/sigv4.cpp
  ${PROJECT_SOURCE_DIR}/src/store/xml.cpp
)

# The library named store over the library base, with the interface targets
# given after them (the build's flags).
function(drovlin_add_store store base)
  add_library(${store} STATIC ${DROVLIN_STORE_SOURCES})
  target_compile_options(${store} PUBLIC "SHELL:-iquote ${PROJECT_SOURCE_DIR}/src/store")
  target_compile_options(${store} PRIVATE "SHELL:-isystem ${DROVLIN_BOOST_INCLUDE}")
  target_link_libraries(${store} PUBLIC ${base} ${ARGN} PRIVATE drovlin_warnings)
  if(platform STREQUAL "windows")
    target_link_libraries(${store} PUBLIC winhttp ws2_32)
  else()
    set(OPENSSL_USE_STATIC_LIBS TRUE)
    find_package(OpenSSL REQUIRED COMPONENTS Crypto SSL)
    target_link_libraries(${store} PRIVATE OpenSSL::SSL OpenSSL::Crypto)
  endif()
endfunction()
