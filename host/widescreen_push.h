// Start-up's push of the title's widescreen settings and site tables from game.toml.
#pragma once

namespace KestrivelV4 {
struct GameConfig;
}

void push_widescreen_config(const KestrivelV4::GameConfig& c);
