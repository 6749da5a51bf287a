#include "codegen/setup_host_hooks.h"

SetupHostHooks g_setup_host_hooks{};

void setup_host_hooks_install(const SetupHostHooks& hooks) { g_setup_host_hooks = hooks; }
