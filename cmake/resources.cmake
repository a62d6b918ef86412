# drovlin.exe's resources, compiled by windres: the version information
# (numbers from the project version, the copyright line from LICENSE) and the
# application manifest.
enable_language(RC)

file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE DROVLIN_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\([cC]\\) [0-9, -]+ " "" DROVLIN_COPYRIGHT_HOLDER "${DROVLIN_COPYRIGHT}")
set(DROVLIN_DESCRIPTION "BBS door that publishes downloads on the web")

function(drovlin_add_resources target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/resources)
  set(DROVLIN_MANIFEST ${dir}/drovlin.exe.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/src/windows/drovlin.exe.manifest ${DROVLIN_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/src/windows/drovlin.rc.in ${dir}/drovlin.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/drovlin.rc)
  # windres reads the manifest while it compiles the script.
  set_source_files_properties(${dir}/drovlin.rc PROPERTIES OBJECT_DEPENDS ${DROVLIN_MANIFEST})
endfunction()
