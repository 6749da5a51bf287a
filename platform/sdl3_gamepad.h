// Gamepad names as SDL3 spells them, looked up with SDL2. Button numbers 0..20 are the same
// in both; SDL3's extra buttons 21..25 have names but no SDL2 button behind them.
#pragma once

namespace sdl3 {

// The button a name stands for (SDL3's names first, then SDL2's), -1 when unknown.
int GetGamepadButtonFromString(const char* name);

}  // namespace sdl3
