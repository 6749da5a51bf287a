// The precise-geometry notes as one table for native shards.
#include "psx/pgxp.h"

const PgxpHooksTable pgxp_hooks_table = {psx_pgxp_load, psx_pgxp_store, psx_pgxp_alu, psx_pgxp_muldiv, psx_pgxp_cop2};
