// The account sign-in file (netplay_secret): read, picked for a server, written back and read again
// the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_file.h"
#include "netplay/lobby/lobby_account.h"

// Puts the input into a file, reads entries from it, picks one for a fixed server, then aborts if
// a written copy reads back differently.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_input_file(data, size);
    if (path.empty()) return 0;
    const std::vector<QNetAccountSecret> entries = qnet_account_secrets_read(path.c_str());
    qnet_account_secret_pick(entries, "127.0.0.1:8765");
    const std::string copy = fuzz_temp_dir() + "/copy";
    // A refused write ends the run without counting as a failure.
    if (!qnet_account_secrets_write(copy.c_str(), entries)) return 0;
    const std::vector<QNetAccountSecret> again = qnet_account_secrets_read(copy.c_str());
    // Equal sizes are settled first, since the loop indexes both lists with one counter.
    if (again.size() != entries.size()) std::abort();
    for (size_t i = 0; i < again.size(); ++i)
        if (again[i].id != entries[i].id || again[i].secret != entries[i].secret || again[i].server != entries[i].server)
            std::abort();
    return 0;
}
