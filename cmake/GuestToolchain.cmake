# Builds PS-X EXE files from our own MIPS sources with Debian's cross compiler.
#
# kestrivel_guest_exe(NAME SOURCES file... [CFLAGS flag...] [STACK addr] [NO_CRT0])
# Produces ${CMAKE_CURRENT_BINARY_DIR}/NAME.exe (and NAME.elf) and a target guest_NAME.
# The path is stored in the target property PSEXE_FILE.

find_program(KESTRIVEL_MIPS_CC mipsel-linux-gnu-gcc)
set(KESTRIVEL_GUEST_KIT ${CMAKE_SOURCE_DIR}/tools/guest)
set(KESTRIVEL_GUEST_CFLAGS
  -march=r3000 -mabi=32 -msoft-float -mno-abicalls -fno-pic -G0
  -nostdlib -ffreestanding -mno-check-zero-division -static -no-pie -Wl,--build-id=none
  -O2 -fno-builtin -fno-stack-protector -Wall
  -I${KESTRIVEL_GUEST_KIT})

function(kestrivel_guest_exe name)
  cmake_parse_arguments(G "NO_CRT0" "STACK" "SOURCES;CFLAGS" ${ARGN})
  if(NOT KESTRIVEL_MIPS_CC)
    message(WARNING "mipsel-linux-gnu-gcc not found: guest program ${name} is not built (run scripts/setup)")
    return()
  endif()
  set(elf ${CMAKE_CURRENT_BINARY_DIR}/${name}.elf)
  set(exe ${CMAKE_CURRENT_BINARY_DIR}/${name}.exe)
  set(srcs)
  foreach(s ${G_SOURCES})
    get_filename_component(abs ${s} ABSOLUTE)
    list(APPEND srcs ${abs})
  endforeach()
  if(NOT G_NO_CRT0)
    list(PREPEND srcs ${KESTRIVEL_GUEST_KIT}/crt0.S ${KESTRIVEL_GUEST_KIT}/bios_calls.S)
  endif()
  # A program's headers sit beside its sources or in the kit: any change to them rebuilds it.
  file(GLOB headers CONFIGURE_DEPENDS ${KESTRIVEL_GUEST_KIT}/*.h)
  foreach(src ${srcs})
    get_filename_component(dir ${src} DIRECTORY)
    file(GLOB dir_headers CONFIGURE_DEPENDS ${dir}/*.h)
    list(APPEND headers ${dir_headers})
  endforeach()
  list(REMOVE_DUPLICATES headers)
  set(stack_args)
  if(G_STACK)
    set(stack_args --stack ${G_STACK})
  endif()
  add_custom_command(
    OUTPUT ${exe} ${elf}
    COMMAND ${KESTRIVEL_MIPS_CC} ${KESTRIVEL_GUEST_CFLAGS} ${G_CFLAGS}
            -T ${KESTRIVEL_GUEST_KIT}/psx.ld -o ${elf} ${srcs} -lgcc
    COMMAND $<TARGET_FILE:elf2psexe> ${stack_args} ${elf} ${exe}
    DEPENDS ${srcs} ${headers} ${KESTRIVEL_GUEST_KIT}/psx.ld elf2psexe
    COMMENT "Guest program ${name}.exe"
    VERBATIM)
  add_custom_target(guest_${name} ALL DEPENDS ${exe})
  set_target_properties(guest_${name} PROPERTIES PSEXE_FILE ${exe})
endfunction()
