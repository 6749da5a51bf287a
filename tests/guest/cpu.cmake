# CPU, dispatcher and trap test programs (run by tests/runtime/cpu through psx-run).
set(_cpu_kit ${CMAKE_CURRENT_SOURCE_DIR}/cpu_kit.S)
kestrivel_guest_exe(cpu_insn SOURCES cpu_insn.c cpu_insn_cases.S ${_cpu_kit})
kestrivel_guest_exe(cpu_irq SOURCES cpu_irq.c cpu_irq_wait.S ${_cpu_kit})
kestrivel_guest_exe(irq_redirect SOURCES irq_redirect.c irq_redirect.S ${_cpu_kit})
kestrivel_guest_exe(cpu_traps SOURCES cpu_traps.c ${_cpu_kit})
kestrivel_guest_exe(cpu_sys7 SOURCES cpu_sys7.c ${_cpu_kit})
kestrivel_guest_exe(cpu_break SOURCES cpu_break.c)
kestrivel_guest_exe(cpu_threads SOURCES cpu_threads.c ${_cpu_kit})
kestrivel_guest_exe(cpu_exceptions SOURCES cpu_exceptions.c ${_cpu_kit})
kestrivel_guest_exe(cpu_loops SOURCES cpu_loops.c cpu_loops.S)
kestrivel_guest_exe(cpu_stores SOURCES cpu_stores.c cpu_stores.S)
kestrivel_guest_exe(gte_runs SOURCES gte_runs.c gte_runs.S timer_irq_handler.S ${_cpu_kit})
kestrivel_guest_exe(queue_runs SOURCES queue_runs.c queue_runs.S timer_irq_handler.S ${_cpu_kit})
# Waits on I_STAT that the wait pass passes, an interrupt falling due inside them.
kestrivel_guest_exe(poll_waits SOURCES poll_waits.c poll_waits.S timer_irq_handler.S ${_cpu_kit})
kestrivel_guest_exe(gte_busy_runs SOURCES gte_busy_runs.c gte_busy_runs.S timer_irq_handler.S ${_cpu_kit})
# A function changed under the interpreter by stores, a DMA and a state load, the cache flushed after each.
kestrivel_guest_exe(code_changes SOURCES code_changes.c code_changes.S)
# Where interrupts are taken inside a straight run, for the real program over the debug port.
kestrivel_guest_exe(irq_epc SOURCES irq_epc.c irq_epc.S ${_cpu_kit} CFLAGS -DGUEST_HOLD)
# Branches in delay slots, links in load delay slots, the breakpoint unit, store address errors.
kestrivel_guest_exe(cpu_control SOURCES cpu_control.c cpu_control.S ${_cpu_kit})
