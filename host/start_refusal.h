// The one record of why a start was refused, the launcher's last verdict lines, and the
// latest message the player was shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/state/startup_state.h"

void psx_start_refusal_set(const char* kind, const char* title, const char* message);
const char* psx_start_refusal_kind();
void psx_start_refusal_reset();
void psx_start_note_launcher(const char* which, const char* text);
void psx_start_refusal_without_folders(char* dst, size_t dst_len, const char* src);
size_t psx_start_refusal_json(char* buf, size_t size);
size_t psx_start_launcher_status_json(char* buf, size_t size);
// The disc warning of the start: nothing in this program records one, so it is always "null".
size_t psx_disc_warning_json(char* buf, size_t size);
int put_json_string(char* dst, size_t size, size_t* pos, const char* text);


// Records the refusal (or the message the player already saw when the counter moved since
// the caller read it), shows one box when a player is at the screen, logs, and returns 1.
int refuse_start(const char* kind, const char* title, const char* sentence, uint32_t counter_value);
int refuse_start_reported(const char* box_text, const char* detail);
// Records the refusal of a configuration file that could not be read, without the "start refused"
// line, and shows its box when a player is at the screen: started from the desktop, nothing else
// would say why the program closed.
void refuse_start_unreadable_config(const char* message);
