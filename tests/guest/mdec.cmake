# MDEC test programs: one decode of each output format, and a 24-bit movie shown over and over.
kestrivel_guest_exe(mdec_decode SOURCES mdec_decode.c)
kestrivel_guest_exe(mdec_decode_hold SOURCES mdec_decode.c CFLAGS -DGUEST_HOLD)
kestrivel_guest_exe(mdec_movie SOURCES mdec_movie.c)
# One movie whose length the game reads from a table of frame totals.
kestrivel_guest_exe(mdec_movie_table SOURCES mdec_movie.c CFLAGS -DMOVIE_TABLE)
# One movie, then play on a 15-bit display (the netplay movie windows).
kestrivel_guest_exe(mdec_movie_play SOURCES mdec_movie.c CFLAGS -DMOVIE_THEN_PLAY)
kestrivel_guest_exe(mdec_order SOURCES mdec_order.c)
kestrivel_guest_exe(mdec_order_hold SOURCES mdec_order.c klibc.S CFLAGS -DGUEST_HOLD)
# A decode fed by the CPU word by word: the status as the input arrives and the input FIFO.
kestrivel_guest_exe(mdec_stream SOURCES mdec_stream.c)
kestrivel_guest_exe(mdec_stream_hold SOURCES mdec_stream.c CFLAGS -DGUEST_HOLD)
# A decode fed and read by the CPU word by word: when the decoder takes its input, the FIFOs.
kestrivel_guest_exe(mdec_fifo SOURCES mdec_fifo.c)
