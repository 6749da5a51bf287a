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
