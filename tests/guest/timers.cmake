kestrivel_guest_exe(timer_irq SOURCES timer_irq.c timer_irq_handler.S ${CMAKE_CURRENT_SOURCE_DIR}/cpu_kit.S)
kestrivel_guest_exe(video_clock SOURCES video_clock.c)
