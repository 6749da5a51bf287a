#include "mods/mod_runtime.h"

namespace KestrivelV4 {
namespace {
bool s_initialized = false;
bool s_hide_hidden = false;
bool s_content_negotiation = false;
}  // namespace

bool mod_runtime_initialize(const std::filesystem::path&, const std::string&, uint32_t, const std::filesystem::path&,
                            std::string*) {
    s_initialized = true;
    return true;
}

// With no mod selected there is nothing to apply.
bool mod_runtime_commit(const std::filesystem::path&, std::string*, bool) { return true; }

void mod_runtime_set_hide_hidden_features(bool hide) { s_hide_hidden = hide; }
void mod_runtime_set_netplay_content_negotiation(bool on) { s_content_negotiation = on; }
std::string mod_runtime_fingerprint() { return std::string(); }
}  // namespace KestrivelV4
