# Boost.Beast for the WebSocket module only. Its headers are system headers
# (-isystem), so the project's warnings stay errors in its own code; the
# include directory holds nothing but a link to the boost folder, so the
# Windows cross compiler never sees the Linux headers beside it.
set(DROVLIN_BOOST_ROOT /usr/include/boost CACHE PATH "The boost header folder (Boost.Beast)")
if(NOT EXISTS ${DROVLIN_BOOST_ROOT}/beast/websocket.hpp)
  message(FATAL_ERROR "Boost.Beast headers not found under ${DROVLIN_BOOST_ROOT}: run scripts/setup")
endif()
set(DROVLIN_BOOST_INCLUDE ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${DROVLIN_BOOST_INCLUDE})
file(CREATE_LINK ${DROVLIN_BOOST_ROOT} ${DROVLIN_BOOST_INCLUDE}/boost SYMBOLIC)

# Adds the WebSocket module to a target. On Windows Asio's headers start
# Winsock before main, so the program links ws2_32 (a known DLL, which loads
# only from the system directory).
function(drovlin_add_websocket target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/line/ws.cpp)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/src/line/ws.cpp TARGET_DIRECTORY ${target}
    PROPERTIES COMPILE_OPTIONS "-isystem;${DROVLIN_BOOST_INCLUDE}")
  if(WIN32)
    target_link_libraries(${target} PUBLIC ws2_32)
  endif()
endfunction()
