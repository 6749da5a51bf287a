// The rewrite of a counted loop's pass into the form tcc compiles best, and the names such a pass
// takes and gives back when it becomes a function of its own.
#pragma once

#include <string>
#include <vector>

namespace shardc {

// A counted loop's pass (its lines of C) with each local's value moved into the statement that next
// reads it, so that the pass's chain of dependent values is one expression; every local still ends
// the pass with the value it had.
std::string fold_assignments(const std::string& pass);

// The names a counted pass's own function takes and gives back (its guest registers in order, then
// pv when it sets one), when every other name in it is one such a function can have: RAM's address
// and the prelude's types and macros. Empty otherwise; a pass steps its counter, so it always has a
// register.
std::vector<std::string> pass_registers(const std::string& pass);

}  // namespace shardc
