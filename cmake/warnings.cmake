# One interface target carries the project's warning flags; warnings are errors.
add_library(drovlin_warnings INTERFACE)
target_compile_options(drovlin_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Woverloaded-virtual -Wimplicit-fallthrough -Werror)
# g++ 12 reports -Wrestrict falsely for `"literal" + std::string` at -O2
# (GCC bug 105329); the warning is noise there, so 12 does without it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(drovlin_warnings INTERFACE -Wno-restrict)
endif()
