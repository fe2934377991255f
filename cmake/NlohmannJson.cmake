# nlohmann-json (Debian's nlohmann-json3-dev) writes and reads the JSON
# lines. It is header only, so the Windows and WebAssembly builds use the
# same headers: through a folder that holds just them, never /usr/include
# itself, whose C headers are Linux's.
if(NOT TARGET kaviro_nlohmann_json)
  find_path(KAVIRO_NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
            REQUIRED)
  set(KAVIRO_NLOHMANN_JSON_STAGE ${CMAKE_BINARY_DIR}/nlohmann-json-include)
  file(MAKE_DIRECTORY ${KAVIRO_NLOHMANN_JSON_STAGE})
  file(CREATE_LINK ${KAVIRO_NLOHMANN_JSON_DIR}/nlohmann ${KAVIRO_NLOHMANN_JSON_STAGE}/nlohmann
       SYMBOLIC)
  add_library(kaviro_nlohmann_json INTERFACE)
  target_include_directories(kaviro_nlohmann_json SYSTEM INTERFACE ${KAVIRO_NLOHMANN_JSON_STAGE})
endif()
