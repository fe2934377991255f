# CLI11 (Debian's libcli11-dev) reads kaviro-cli's arguments. It is header
# only, so the Windows build uses the same headers: through a folder that
# holds just them, never /usr/include itself, whose C headers are Linux's.
find_path(KAVIRO_CLI11_DIR CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(KAVIRO_CLI11_STAGE ${CMAKE_BINARY_DIR}/cli11-include)
file(MAKE_DIRECTORY ${KAVIRO_CLI11_STAGE})
file(CREATE_LINK ${KAVIRO_CLI11_DIR}/CLI ${KAVIRO_CLI11_STAGE}/CLI SYMBOLIC)
add_library(kaviro_cli11 INTERFACE)
target_include_directories(kaviro_cli11 SYSTEM INTERFACE ${KAVIRO_CLI11_STAGE})
