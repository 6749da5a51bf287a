// Where a new memory card may be written: a name in the card pattern, never over a file that is
// not a memory card (looked at by content, whatever its name says).
#pragma once

#include <string>

// A regular file of exactly 131,072 bytes whose first frame begins "MC".
bool launcher_memcard_file_is_card(const std::string& path);

// Empty when a blank card may be written at path; else the sentence that says why not.
std::string launcher_memcard_new_refusal(const std::string& path);

// The name a new card for slot (0 or 1) is offered under in folder: "card<slot+1>.mcd" when no
// such file exists and it is not the other slot's card, else the first free "cardN.mcd" above.
std::string launcher_memcard_proposed_name(const std::string& folder, int slot, const std::string& other_card);

// The cards folder the host keeps its cards in, where a new card is offered; empty: not known.
void launcher_memcard_set_cards_folder(const char* folder);
const std::string& launcher_memcard_cards_folder();
