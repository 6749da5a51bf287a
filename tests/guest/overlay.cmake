# Guest programs that load and call overlay code, for the shard loader's end-to-end tests.
kestrivel_guest_exe(overlay_call SOURCES overlay_call.c)
kestrivel_guest_exe(overlay_call_spin SOURCES overlay_call.c CFLAGS -DSPIN_AT_END)
# A program that loads a kernel overlay linked on its own (overlay_kernels_blob.c at 0x80100000),
# for shardc's end-to-end test: the overlay's bytes become a C array of the main program.
find_program(KESTRIVEL_MIPS_OBJCOPY mipsel-linux-gnu-objcopy)
if(KESTRIVEL_MIPS_CC AND KESTRIVEL_MIPS_OBJCOPY)
  set(_blob ${CMAKE_CURRENT_BINARY_DIR}/overlay_kernels_blob)
  add_custom_command(
    OUTPUT ${_blob}_words.c
    COMMAND ${KESTRIVEL_MIPS_CC} ${KESTRIVEL_GUEST_CFLAGS} -T ${CMAKE_CURRENT_SOURCE_DIR}/overlay_kernels.ld
            -o ${_blob}.elf ${CMAKE_CURRENT_SOURCE_DIR}/overlay_kernels_blob.c -lgcc
    COMMAND ${KESTRIVEL_MIPS_OBJCOPY} -O binary ${_blob}.elf ${_blob}.bin
    COMMAND ${CMAKE_COMMAND} -DIN=${_blob}.bin -DOUT=${_blob}_words.c -DNAME=overlay_kernels_blob
            -P ${CMAKE_SOURCE_DIR}/cmake/BlobToC.cmake
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/overlay_kernels_blob.c ${CMAKE_CURRENT_SOURCE_DIR}/overlay_kernels.h
            ${CMAKE_CURRENT_SOURCE_DIR}/overlay_kernels.ld ${CMAKE_SOURCE_DIR}/cmake/BlobToC.cmake
    COMMENT "Kernel overlay of overlay_kernels"
    VERBATIM)
  kestrivel_guest_exe(overlay_kernels SOURCES overlay_kernels.c ${_blob}_words.c)
endif()
# The live pipeline's program: two overlays linked alone at 0x80100000 (overlay_live_ovl1.bin and
# overlay_live_ovl2.bin beside the program), which it reads from the disc by CD-ROM DMA.
if(KESTRIVEL_MIPS_CC AND KESTRIVEL_MIPS_OBJCOPY)
  set(_live_bins)
  foreach(_n 1 2)
    set(_out ${CMAKE_CURRENT_BINARY_DIR}/overlay_live_ovl${_n})
    add_custom_command(
      OUTPUT ${_out}.bin
      COMMAND ${KESTRIVEL_MIPS_CC} ${KESTRIVEL_GUEST_CFLAGS} -DLIVE_OVL=${_n} -I${CMAKE_CURRENT_SOURCE_DIR}
              -Wl,--entry=live_table -T ${CMAKE_CURRENT_SOURCE_DIR}/overlay_kernels.ld -o ${_out}.elf
              ${CMAKE_CURRENT_SOURCE_DIR}/overlay_live_ovl.c -lgcc
      COMMAND ${KESTRIVEL_MIPS_OBJCOPY} -O binary ${_out}.elf ${_out}.bin
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/overlay_live_ovl.c ${CMAKE_CURRENT_SOURCE_DIR}/overlay_live.h
              ${CMAKE_CURRENT_SOURCE_DIR}/overlay_kernels.ld
      COMMENT "Overlay ${_n} of overlay_live"
      VERBATIM)
    list(APPEND _live_bins ${_out}.bin)
  endforeach()
  add_custom_target(guest_overlay_live_ovls DEPENDS ${_live_bins})
  kestrivel_guest_exe(overlay_live SOURCES overlay_live.c cpu_kit.S klibc.S)
  add_dependencies(guest_overlay_live guest_overlay_live_ovls)
endif()
# The warm-start program: linked and entered at its uncached alias, so its cached text is first
# dispatched when the watching test says so.
kestrivel_guest_exe(overlay_warm SOURCES overlay_warm.c CFLAGS -Wl,--defsym=GUEST_BASE=0xA0010000)
# CPU-bound work for the native pipeline run from outside, and a program that reaches it by LoadExec.
kestrivel_guest_exe(overlay_crc SOURCES overlay_crc.c klibc.S)
kestrivel_guest_exe(overlay_crc_chain SOURCES overlay_crc.c klibc.S CFLAGS -DCHAIN)
# The same work without an end of its own, for the ways a run is ended from outside.
kestrivel_guest_exe(overlay_crc_endless SOURCES overlay_crc.c klibc.S CFLAGS -DPASSES=0xFFFFFFFFu)
# A program polling its own VSync query routine while it reads a disc file, for the VSync-query
# shortcut run natively.
kestrivel_guest_exe(vsync_poll SOURCES vsync_poll.c vsync_poll_query.S klibc.S)
# A pure function and one reading an I/O register, listed as data-shard functions by the test. A
# replayed call sets every caller-saved register as the recorded call left it, so callers must not
# keep values in them across a call, as interprocedural register allocation would.
kestrivel_guest_exe(data_shard SOURCES data_shard.c CFLAGS -fno-ipa-ra)
# A packet submission routine whose first word the test names as widescreen hook sites.
kestrivel_guest_exe(title_hooks SOURCES title_hooks.c)
# A HUD sprite drawn through a routine the test names as a sprite drawer, in widescreen.
kestrivel_guest_exe(ws_sprite_tag SOURCES ws_sprite_tag.c)
# The bench's turning room (432 lit, textured triangles a frame, paced by the kernel's VBlank chain)
# for 300 frames, as a configured title whose code the native pipeline builds in units.
kestrivel_guest_exe(room_scene SOURCES ${CMAKE_SOURCE_DIR}/bench/guest/frame_scene.c klibc.S
  CFLAGS -DSCENE=5 -DFRAMES=300u -I${CMAKE_CURRENT_SOURCE_DIR})
# The bench's dense room for 60 frames: each frame draws for about four VBlanks, whose interrupts
# come in the middle of straight drawing code.
kestrivel_guest_exe(dense_scene SOURCES ${CMAKE_SOURCE_DIR}/bench/guest/frame_scene.c klibc.S
  CFLAGS -DSCENE=6 -DFRAMES=60u -I${CMAKE_CURRENT_SOURCE_DIR})
# Code loaded as an overlay whose callee is rewritten between walks, for calls between native functions.
kestrivel_guest_exe(near_calls SOURCES near_calls.c klibc.S)
# Calls from overlay code whose long block before the call a root counter's interrupts fall due in.
kestrivel_guest_exe(irq_calls SOURCES irq_calls.c klibc.S)
# The same without the read after the return, whose walk's code after the call is shorter.
kestrivel_guest_exe(irq_calls_entry SOURCES irq_calls.c klibc.S CFLAGS -DENTRY_ONLY)
# A title with a variable among its code that it writes every frame, running a second piece of work
# in its second half, for shards named by their code rather than by the data beside it.
kestrivel_guest_exe(text_data SOURCES text_data.c klibc.S)
