# quillmere_json: Debian's nlohmann-json3-dev. The library is only headers, so the
# cross-build uses the native package too, found outside the mingw find root; its
# headers are offered there through a folder of the build's own that holds nothing
# else, never through the native /usr/include (whose zlib.h and lzma.h would hide
# mingw's).
add_library(quillmere_json INTERFACE)
if(CMAKE_CROSSCOMPILING)
  find_path(nlohmann_json_header_root nlohmann/json.hpp NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(nlohmann_json_only ${CMAKE_BINARY_DIR}/nlohmann-json-include)
  file(MAKE_DIRECTORY ${nlohmann_json_only})
  file(CREATE_LINK ${nlohmann_json_header_root}/nlohmann ${nlohmann_json_only}/nlohmann SYMBOLIC)
  target_include_directories(quillmere_json SYSTEM INTERFACE ${nlohmann_json_only})
else()
  find_package(nlohmann_json 3.10 REQUIRED CONFIG)
  target_link_libraries(quillmere_json INTERFACE nlohmann_json::nlohmann_json)
endif()
