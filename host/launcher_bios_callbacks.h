// The launcher's questions about the player's BIOS and memory-card choices.
#pragma once

#include <cstddef>

#include "launcher/contracts/launcher_game_info.h"

// Judges the BIOS field's text and explains the verdict in the record's note; 0 only for a null
// record.
int zq_bios_verify(const char* text, DravikLauncherCBiosVerify* record);
// Builds (once) the backend module for a retail image this build can compile; 1 when a backend
// for it is now available, else 0 with a message.
int zq_bios_prepare(const char* text, char* message, size_t message_size,
                    DravikLauncherCProgressFn progress, void* context);
// Summarises a card file; a missing file gives a record of zeros. 0 for an empty path or null record.
int zq_memcard_inspect(const char* path, DravikLauncherCMemcard* record);
// Forwards the BIOS module build's progress to the launcher's function (relay: the preparation's).
void zq_bios_prepare_progress(void* relay, float fraction, const char* text);
