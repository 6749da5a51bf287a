# Programs booted through the bundled BIOS backend (run by tests/runtime/bios through psx-boot).
kestrivel_guest_exe(bios_events SOURCES bios_events.c)
kestrivel_guest_exe(bios_threads SOURCES bios_threads.c)
kestrivel_guest_exe(bios_fail_unimplemented SOURCES bios_fail.c CFLAGS -DFAIL_UNIMPLEMENTED)
kestrivel_guest_exe(bios_fail_unknown SOURCES bios_fail.c CFLAGS -DFAIL_UNKNOWN)
kestrivel_guest_exe(bios_fail_misaligned SOURCES bios_fail.c CFLAGS -DFAIL_MISALIGNED)
kestrivel_guest_exe(bios_kernel SOURCES bios_kernel.c)
kestrivel_guest_exe(bios_fail_break SOURCES bios_fail.c CFLAGS -DFAIL_BREAK)
kestrivel_guest_exe(bios_hello SOURCES ${CMAKE_SOURCE_DIR}/samples/hello/hello.c CFLAGS -DSHOW_VBLANKS=0)
