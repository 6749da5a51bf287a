// The launcher stage's setup checks: what the launcher is told about the BIOS and the disc before
// its window opens, and which setup actions it offers.
#pragma once

#include <string>

#include "launcher/contracts/launcher_game_info.h"

// Checks the BIOS and disc texts the launcher will show (a refused one is cleared, an accepted
// BIOS becomes its canonical path), sets the game information's setup flag, adds the setup host's
// slots and the BIOS choice and preparation offers, and readies the netplay identity of the title.
void launcher_setup_checks(DravikLauncherCGameInfo* info, std::string& bios, std::string& disc);

// The sentence the setup dialog shows about the disc when the start could not find it (and the
// launcher was opened for that), and whether that disc was chosen before (and is now gone); kept
// for the next setup check.
void launcher_setup_note_missing_disc(const std::string& sentence, bool gone);
