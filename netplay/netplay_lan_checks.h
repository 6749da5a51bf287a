// The build version and game lines of a LAN join text, and their comparison with this build's.
#pragma once

#include <cstddef>

void netplay_lan_join_version(const char* text, char* buf, size_t size);
void netplay_lan_join_game(const char* text, char* buf, size_t size);
int netplay_lan_version_ok(const char* a, const char* b);
int netplay_lan_game_ok(const char* a, const char* b);
