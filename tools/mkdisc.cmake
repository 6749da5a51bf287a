# mkdisc: fixture disc images for tests. The library is linked by test binaries directly.
add_library(kestrivel_mkdisc STATIC ${CMAKE_CURRENT_LIST_DIR}/mkdisc_lib.cpp)
target_link_libraries(kestrivel_mkdisc PUBLIC kestrivel_options rt_checksum)
add_executable(mkdisc ${CMAKE_CURRENT_LIST_DIR}/mkdisc.cpp)
target_link_libraries(mkdisc PRIVATE kestrivel_options kestrivel_mkdisc)
