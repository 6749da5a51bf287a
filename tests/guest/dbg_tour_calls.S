# The callee of dbg_tour's watched call site: returns its argument plus one.
    .set noreorder
    .text

    .globl callret_leaf
callret_leaf:
    jr      $ra
    addiu   $v0, $a0, 1
