// A plugin built as its own shared object and preloaded into the real program: it resolves the
// exported title-profile and game-netplay-hook entry points from the program, registers through them
// and prints what they answered ("np-plugin: <check> <answer>"), and hooks the mod_hooks guest's
// function at NP_PLUGIN_HOOK_ADDRESS (marks appended to the guest's trace block). With
// NP_PLUGIN_LOCAL_VIEW it hooks the np_view guest's per-frame function there and publishes this
// player's own view every frame: the picture's top-left quadrant.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mods/mod_netplay.h"
#include "mods/runtime/game_netplay_hooks.h"
#include "netplay/driver/netplay_driver.h"
#include "psx/cpu_state.h"

namespace {

// Loading the library runs np_plugin_load, which picks the work from environment variables:
// profiles() walks the profile registry step by step, match() registers one configurable profile,
// hooks() attaches handlers to a guest address, and publish_view feeds the local view. The records
// are file-scope statics because the registry is given their addresses. The two selector callbacks
// read s_pick and s_count when called, so a step changes the answer by assigning a variable. The
// order inside profiles() matters, since later answers depend on what was registered and selected
// before. The hook handlers share the guest trace block through mark().
void say(const char* check, long answer) { std::fprintf(stderr, "np-plugin: %s %ld\n", check, answer); }

// Value initialisation leaves whatever is not set here at zero or null, so a caller names just the
// fields its check is about. The id pointer is stored as given, which works because the callers
// pass string literals.
PSXModNetplayProfile base(const char* id) {
    PSXModNetplayProfile p{};
    p.id = id;
    p.version = "1.0";
    p.rollback = 1;
    p.savestates = 1;
    return p;
}

// The last byte is not written and static storage starts at zero, so filling 63 and 64 bytes
// yields terminated strings of exactly those lengths.
char s_v63[64], s_v64[65];
PSXModNetplayProfile s_opt_in, s_wide, s_square, s_v63p, s_v64p, s_no_saves, s_players, s_loading, s_filler, s_ninth;
const PSXModNetplayProfile* s_pick = nullptr;
int s_count = 4;
const PSXModNetplayProfile* pick() { return s_pick; }
int players() { return s_count; }

void profiles() {
    s_opt_in = base("np.optin");
    s_opt_in.opt_in = 1;
    s_opt_in.settings_package = "np.pkg";
    s_opt_in.settings_feature = "settings";
    // A bit mask: 4 stands for 21:9 alone, so 6, binary 110, adds the bit below it for 16:9.
    s_opt_in.aspects = 6;
    say("register-optin", psx_mod_register_netplay_profile(&s_opt_in));
    say("aspect-of-6", psx_mod_netplay_aspect());
    s_wide = base("np.wide");
    s_wide.aspects = 4;
    s_wide.rollback = 0;
    say("register-wide", psx_mod_register_netplay_profile(&s_wide));
    // Compares addresses: the answer is 1 just when the registry hands back this very record, and
    // not np.optin, which was registered first.
    say("title-is-wide", psx_mod_netplay_profile() == &s_wide);
    say("aspect-of-4", psx_mod_netplay_aspect());
    say("rollback-supported", psx_mod_netplay_rollback_supported());

    std::memset(s_v63, 'v', 63);
    std::memset(s_v64, 'v', 64);
    s_v64p = base("np.v64");
    s_v64p.version = s_v64;
    say("register-version-64", psx_mod_register_netplay_profile(&s_v64p));
    s_v63p = base("np.v63");
    s_v63p.version = s_v63;
    say("register-version-63", psx_mod_register_netplay_profile(&s_v63p));

    // Picked by a selector outside a session: aspects 0 keeps aspect 0 and refuses 16:9.
    s_square = base("np.square");
    say("register-square", psx_mod_register_netplay_profile(&s_square));
    psx_mod_netplay_set_profile_selector(pick);
    // The selector stays installed from here on, so the later steps change the selected profile by
    // assigning s_pick alone.
    s_pick = &s_square;
    say("selected-square", psx_mod_netplay_profile() == &s_square);
    say("aspect-of-0", psx_mod_netplay_aspect());
    say("set-aspect-1-on-0", psx_mod_netplay_set_aspect(1));

    s_no_saves = base("np.nosaves");
    s_no_saves.savestates = 0;
    say("register-nosaves", psx_mod_register_netplay_profile(&s_no_saves));
    s_pick = &s_no_saves;
    say("selected-nosaves", psx_mod_netplay_profile() == &s_no_saves);
    say("savestates-before-active", psx_mod_netplay_savestates_supported());
    // The same question is asked before, during and after the active state, with a profile whose
    // savestates is 0. Setting the state back keeps the identity steps below outside it.
    psx_mod_netplay_set_active(1);
    say("savestates-active", psx_mod_netplay_savestates_supported());
    psx_mod_netplay_set_active(0);
    say("savestates-after", psx_mod_netplay_savestates_supported());

    const char* hash = "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789";
    // Room for 64 characters and the terminator. Both start empty, so if neither call wrote an
    // identity, the check for a difference prints 0.
    char a[65] = "", b[65] = "";
    s_players = base("np.players");
    s_players.settings_package = "np.pkg";
    s_players.settings_feature = "settings";
    s_players.max_players = 4;
    s_players.player_count_option = "players";
    say("register-players", psx_mod_register_netplay_profile(&s_players));
    s_pick = &s_players;
    psx_mod_netplay_set_player_count_selector(players);
    s_count = 4;
    psx_mod_netplay_profile();
    psx_mod_netplay_content_identity(hash, a);
    // Just the count behind players() changes: a holds the identity for 4 players, b first that
    // for 3 and then, with the count restored, that for 4 again. The second comparison shows that
    // the difference came from the count and not from asking twice.
    s_count = 3;
    psx_mod_netplay_content_identity(hash, b);
    say("identity-differs-by-player-count", std::strcmp(a, b) != 0);
    s_count = 4;
    psx_mod_netplay_content_identity(hash, b);
    say("identity-same-player-count", std::strcmp(a, b) == 0);
    psx_mod_netplay_set_player_count_selector(nullptr);

    s_loading = base("np.loading");
    s_loading.loading_package = "np.load";
    s_loading.loading_feature = "resident";
    s_loading.loading_plugin = "np.loader";
    say("register-loading", psx_mod_register_netplay_profile(&s_loading));
    s_pick = &s_loading;
    psx_mod_netplay_profile();
    psx_mod_netplay_set_loading(0);
    psx_mod_netplay_content_identity(hash, a);
    psx_mod_netplay_set_loading(1);
    psx_mod_netplay_content_identity(hash, b);
    say("identity-differs-by-loading", std::strcmp(a, b) != 0);
    psx_mod_netplay_set_loading(0);

    s_filler = base("np.filler");
    // This is the ninth registration call of the function, but its eighth record if the
    // 64-character version was turned down, which the label counts on.
    say("register-eighth", psx_mod_register_netplay_profile(&s_filler));
    say("count", long(psx_mod_netplay_profile_count()));
    s_ninth = base("np.ninth");
    say("register-ninth", psx_mod_register_netplay_profile(&s_ninth));
    // Offers an address that is already registered, after the ninth record was tried, so the
    // answer tells a repeated record from a new one.
    say("reregister-same-record", psx_mod_register_netplay_profile(&s_filler));
    // Without this, pick() would go on choosing s_loading after the checks end.
    psx_mod_netplay_set_profile_selector(nullptr);
}

constexpr uint32_t kTrace = 0x80100000u;
// The word at kTrace counts the marks that follow it: with n = 0 the value goes to 0x80100004 and
// the count becomes 1, with n = 1 it goes to 0x80100008. The block thus keeps the order in which
// handlers ran, and nothing here resets it between calls.
void mark(CPUState* cpu, uint32_t value) {
    const uint32_t n = cpu->read_word(kTrace);
    cpu->write_word(kTrace + 4 * (n + 1), value);
    cpu->write_word(kTrace, n + 1);
}
void entry_e(CPUState* cpu, uint32_t) {
    mark(cpu, 0xE);
    // Register 2 is v0, where MIPS functions return their result.
    cpu->gpr[2] = 55;
}
int filter_pass(CPUState* cpu, uint32_t) {
    mark(cpu, 0x1);
    return 0;
}
// Registered between the other two filters, so the marks show whether filter_late is still reached
// after a filter answered 1.
int filter_stop(CPUState* cpu, uint32_t) {
    mark(cpu, 0x2);
    return 1;
}
int filter_late(CPUState* cpu, uint32_t) {
    mark(cpu, 0x3);
    return 1;
}

void hooks(uint32_t address) {
    say("hook-address-0", psx_game_register_netplay_function_entry(0, entry_e));
    say("hook-entry", psx_game_register_netplay_function_entry(address, entry_e));
    // The mask drops the segment bits: 0x80010000 becomes 0x00010000, the physical address of the
    // same function, offered with the same handler again.
    say("hook-entry-physical", psx_game_register_netplay_function_entry(address & 0x1FFFFFFFu, entry_e));
    say("hook-filter-pass", psx_game_register_netplay_function_filter(address, filter_pass));
    say("hook-filter-stop", psx_game_register_netplay_function_filter(address, filter_stop));
    say("hook-filter-late", psx_game_register_netplay_function_filter(address, filter_late));
}

// A match profile simulated by a plugin every build registers: NP_PLUGIN_MATCH "norollback" forbids
// rollback, "roster3" asks for three seated players, "wide21" allows the 21:9 session aspect only.
PSXModNetplayProfile s_match;
void match(const char* kind) {
    s_match = base("psx.debug-server");
    s_match.version = "np-test-1";
    // An unknown kind matches none of the three tests and registers the profile with its base
    // settings.
    if (std::strcmp(kind, "norollback") == 0) s_match.rollback = 0;
    if (std::strcmp(kind, "roster3") == 0) s_match.min_players = s_match.max_players = 3;
    if (std::strcmp(kind, "wide21") == 0) s_match.aspects = 4;
    say("register-match", psx_mod_register_netplay_profile(&s_match));
}

void publish_view(CPUState*, uint32_t) { psx_netplay_present_local_view(0, 0, 160, 120); }

// The constructor attribute makes the loader call this when it maps the object, which for a
// preloaded library is before main. With both variables set, the match profile is offered to a
// registry that profiles() has already filled. A variable set to an empty string still counts as
// set.
__attribute__((constructor)) void np_plugin_load() {
    if (std::getenv("NP_PLUGIN_PROFILES")) profiles();
    if (const char* kind = std::getenv("NP_PLUGIN_MATCH")) match(kind);
    if (const char* text = std::getenv("NP_PLUGIN_HOOK_ADDRESS"))
        hooks(static_cast<uint32_t>(std::strtoul(text, nullptr, 16)));
    if (const char* text = std::getenv("NP_PLUGIN_LOCAL_VIEW"))
        say("local-view-hook", psx_game_register_netplay_function_entry(
                                   static_cast<uint32_t>(std::strtoul(text, nullptr, 16)), publish_view));
}

}  // namespace
