# Debian packages, found where they are installed; nothing is vendored.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
pkg_check_modules(SDL2 IMPORTED_TARGET sdl2)
# OpenGL 1.1 is linked from libGL (glvnd); everything newer is fetched at run time.
set(OpenGL_GL_PREFERENCE GLVND)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
pkg_check_modules(LZMA IMPORTED_TARGET liblzma)
pkg_check_modules(ZSTD IMPORTED_TARGET libzstd)
pkg_check_modules(FLAC IMPORTED_TARGET flac)
pkg_check_modules(WEBP IMPORTED_TARGET libwebp)
pkg_check_modules(WEBPMUX IMPORTED_TARGET libwebpmux)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(LWS REQUIRED IMPORTED_TARGET libwebsockets)
pkg_check_modules(IMGUI IMPORTED_TARGET imgui)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
# FreeType renders the colour emoji font's bitmap strikes for the launcher.
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
# Router port mapping for a host: UPnP IGD and NAT-PMP (libnatpmp ships no pkg-config file).
pkg_check_modules(MINIUPNPC REQUIRED IMPORTED_TARGET miniupnpc)
find_library(NATPMP_LIBRARY natpmp REQUIRED)
# libnice carries netplay's ICE agents (with GLib underneath).
pkg_check_modules(NICE REQUIRED IMPORTED_TARGET nice)

# kestrivel_headers_of(TARGET VISIBILITY PKG): compiles TARGET with the headers and flags of the
# pkg-config module found as PKG, without linking its libraries. For a library the program opens
# only when a feature first needs it (platform::open_system_library).
function(kestrivel_headers_of target visibility pkg)
  target_include_directories(${target} SYSTEM ${visibility} ${${pkg}_INCLUDE_DIRS})
  target_compile_options(${target} ${visibility} ${${pkg}_CFLAGS_OTHER})
endfunction()

# kestrivel_soname(VAR PKG): the file name (SONAME) the first library of the pkg-config module PKG is
# loaded by at run time, so that a library opened on first use is the one the headers belong to.
function(kestrivel_soname var pkg)
  list(GET ${pkg}_LINK_LIBRARIES 0 library)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  string(REGEX MATCH "SONAME +([^\n ]+)" found "${dump}")
  if(NOT rc EQUAL 0 OR NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "No SONAME in ${library}")
  endif()
  set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# toml11 is header-only; include it only in the .cpp files that read TOML.
find_path(TOML11_INCLUDE_DIR toml.hpp)
add_library(kestrivel_toml11 INTERFACE)
target_include_directories(kestrivel_toml11 SYSTEM INTERFACE ${TOML11_INCLUDE_DIR})
add_library(kestrivel::toml11 ALIAS kestrivel_toml11)

# stb: kestrivel::stb is the headers alone (a test compiles a static copy of what it uses);
# PkgConfig::STBLIB is Debian's libstb, which the texture packs' image decoding links.
find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb)
add_library(kestrivel_stb INTERFACE)
target_include_directories(kestrivel_stb SYSTEM INTERFACE ${STB_INCLUDE_DIR})
add_library(kestrivel::stb ALIAS kestrivel_stb)
pkg_check_modules(STBLIB REQUIRED IMPORTED_TARGET stb)
