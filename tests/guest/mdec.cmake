kestrivel_guest_exe(mdec_decode SOURCES mdec_decode.c)
