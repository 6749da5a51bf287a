// The call-entry profile: host stack use by guest call entries, frame by frame.
#pragma once

// Writes the profile as JSON; its length.
int ce_profile_json(char* buffer, int size);
