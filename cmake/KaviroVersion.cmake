# The one version: project(kaviro VERSION ...) feeds --version of the
# programs (kaviro_version.h), the Windows version resources
# (kaviro_version_resource) and the packages (Packaging.cmake).
configure_file(${CMAKE_CURRENT_LIST_DIR}/kaviro_version.h.in
               ${PROJECT_BINARY_DIR}/generated/kaviro_version.h @ONLY)
add_library(kaviro_version INTERFACE)
target_include_directories(kaviro_version INTERFACE ${PROJECT_BINARY_DIR}/generated)

set(KAVIRO_VERSION_RC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version.rc.in)

# kaviro_version_resource(TARGET DESCRIPTION_EN DESCRIPTION_JA): gives the
# Windows executable TARGET a VERSIONINFO resource with the project's version,
# the product name and the two descriptions.
function(kaviro_version_resource target description_en description_ja)
  set(KAVIRO_RC_NAME ${target})
  set(KAVIRO_RC_FILE ${target}.exe)
  set(KAVIRO_RC_DESCRIPTION_EN "${description_en}")
  set(KAVIRO_RC_DESCRIPTION_JA "${description_ja}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
  configure_file(${KAVIRO_VERSION_RC_TEMPLATE} ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY COMPILE_OPTIONS --codepage=65001)
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS
               ${PROJECT_BINARY_DIR}/generated/kaviro_version.h)
  target_link_libraries(${target} PRIVATE kaviro_version)
endfunction()
