# shardc: overlay captures to native shards. The overlay toolchain's include folder (the shard ABI
# header and the generated code-generation hash header) is assembled in the build tree.
set(SHARDC_INCLUDE ${CMAKE_BINARY_DIR}/overlay_toolchain/include)
configure_file(${CMAKE_SOURCE_DIR}/overlay_toolchain/include/kestrivel_shard_abi.h ${SHARDC_INCLUDE}/kestrivel_shard_abi.h
  COPYONLY)
# The hash is taken from the runtime's own definition, so the two cannot drift apart.
file(STRINGS ${CMAKE_SOURCE_DIR}/codegen/overlay_identity.cpp _shardc_hash_line REGEX "overlay_loader_codegen_hash\\(\\)")
string(REGEX MATCH "0x[0-9A-Fa-f]+" PSX_OVERLAY_CODEGEN_HASH "${_shardc_hash_line}")
if(NOT PSX_OVERLAY_CODEGEN_HASH)
  message(FATAL_ERROR "shardc: no code-generation hash found in codegen/overlay_identity.cpp")
endif()
configure_file(${CMAKE_SOURCE_DIR}/overlay_toolchain/overlay_codegen_hash.h.in ${SHARDC_INCLUDE}/overlay_codegen_hash.h
  @ONLY)
# The runtime refuses shards whose ABI tag is not its own: the header's tag and the runtime's must move
# together, or every shard built is refused and compiled again at each start.
file(STRINGS ${CMAKE_SOURCE_DIR}/codegen/overlay_identity.cpp _shardc_abi_line REGEX "overlay_loader_abi_tag\\(\\)")
string(REGEX MATCH "return ([0-9]+)" _shardc_abi_match "${_shardc_abi_line}")
set(_shardc_runtime_abi "${CMAKE_MATCH_1}")
file(STRINGS ${CMAKE_SOURCE_DIR}/overlay_toolchain/include/kestrivel_shard_abi.h _shardc_header_abi_line
  REGEX "#define PSX_OVERLAY_ABI_TAG")
string(REGEX MATCH "PSX_OVERLAY_ABI_TAG ([0-9]+)" _shardc_header_abi_match "${_shardc_header_abi_line}")
if(NOT _shardc_runtime_abi OR NOT "${_shardc_runtime_abi}" STREQUAL "${CMAKE_MATCH_1}")
  message(FATAL_ERROR "shardc: the shard ABI tag of overlay_toolchain/include/kestrivel_shard_abi.h (${CMAKE_MATCH_1}) "
    "is not the runtime's in codegen/overlay_identity.cpp (${_shardc_runtime_abi})")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/codegen/overlay_identity.cpp)
add_library(shardc_lib STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/shardc/capture_reader.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shardc/function_finder.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shardc/c_emitter.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shardc/counted_loop_emitter.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shardc/emit_format.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shardc/function_emitter.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shardc/instruction_emitter.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shardc/pass_fold.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shardc/shard_name.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shardc/shard_publish.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shardc/unit_build.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shardc/game_identity.cpp)
target_include_directories(shardc_lib PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(shardc_lib PUBLIC kestrivel_options kestrivel_codegen kestrivel_config kestrivel_platform rt_checksum
  nlohmann_json::nlohmann_json)
add_executable(shardc ${CMAKE_CURRENT_SOURCE_DIR}/shardc/shardc_main.cpp)
target_compile_definitions(shardc PRIVATE SHARDC_DEFAULT_INCLUDE="${SHARDC_INCLUDE}")
target_link_libraries(shardc PRIVATE shardc_lib)
# The program finds the translator beside itself and compiles a title's shards with it.
add_custom_command(TARGET shardc POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:shardc> ${CMAKE_BINARY_DIR}/host/shardc)
