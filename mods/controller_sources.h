// Controller sources and pad transforms installed by mods.
#pragma once

// The pad type a transform starts the port with, -1 when no transform applies.
int mod_pad_transform_initial_type(int port);
bool mod_controller_source_present(int port);
