// Linked into every test binary: the binary enters its private environment before any case runs.
#include "private_env.h"

namespace {

const bool entered = (testsupport::enter_private_environment(), true);

}  // namespace
