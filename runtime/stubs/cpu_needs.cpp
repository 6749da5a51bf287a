// Weak stand-ins for the CPU's neighbours that are not built yet: BIOS backend activation, the
// bail ledger, kernel bless, load timing and the stall model, the GTE register backing, the
// native-code pipeline and diagnostics. The real subsystems replace them at link time.
#include "runtime/stubs/cpu_needs.h"

#include <cstdio>
#include <cstdlib>

#include "psx/cpu_dispatch.h"
#include "psx/stub.h"

// ---- Kernel bless ----

// ---- Lockstep and data shards off ----

// ---- precise geometry does nothing ----
KESTRIVEL_STUB void psx_pgxp_load(CPUState*, uint32_t, uint32_t, uint32_t) {}
KESTRIVEL_STUB void psx_pgxp_store(CPUState*, uint32_t, uint32_t) {}
KESTRIVEL_STUB void psx_pgxp_alu(CPUState*, uint32_t) {}
KESTRIVEL_STUB void psx_pgxp_muldiv(CPUState*, uint32_t) {}
KESTRIVEL_STUB void psx_pgxp_cop2(CPUState*, uint32_t) {}
KESTRIVEL_STUB void pgxp_invalidate_word(uint32_t) {}

// ---- Native code pipeline: no shards; resident CRC 0; function-pointer log off ----

// ---- Netplay ----
KESTRIVEL_STUB uint32_t psx_netplay_rb_recover_null_pc(CPUState*) { return 0; }

// ---- Debug server and diagnostics ----

// ---- Mod runtime: no hooks ----
KESTRIVEL_STUB uint32_t g_psx_mod_function_entry_hooks = 0;
KESTRIVEL_STUB uint32_t g_psx_mod_instruction_hooks = 0;

// ---- Reference runtime off ----

// ---- LLE scheduler not available yet ----
