// The registry of title netplay profiles and the session state that goes with the one in force.
#include "mods/mod_netplay.h"

#include <cstdio>
#include <cstring>

#include "psx/checksum.h"

namespace {

constexpr unsigned kMaxProfiles = 8;
// The content identity's domain block: 30 characters and the NUL, the same on every peer.
constexpr char kContentDomain[] = "kestrivel.netplay.content.id.1";
// The size counts the NUL, which is hashed too; another length would change every identity
// computed with a profile.
static_assert(sizeof kContentDomain == 31);

struct ProfileRegistry {
    const PSXModNetplayProfile* profiles[kMaxProfiles];
    unsigned profile_count;
    // Outside a session this changes only on registration or when current() adopts the selector's
    // answer. Functions that read it directly see the last adopted profile, so after a change of
    // selection psx_mod_netplay_profile() has to be called before them.
    const PSXModNetplayProfile* title_profile;
    int profile_aspect;
    const PSXModNetplayProfile* (*profile_selector)(void);
    int (*player_count_selector)(void);
    int profile_active;
    // Empty, or 64 lowercase hex digits and the NUL.
    char options_identity[65];
    int profile_loading;
};
ProfileRegistry s_reg;

bool given(const char* s) { return s && *s; }

// Picks the lowest allowed aspect: a mask of 6 gives 1, a mask of 4 gives 2. A mask of 0 restricts
// nothing and gives 0.
int default_aspect(const PSXModNetplayProfile* p) {
    if (!p || p->aspects == 0 || (p->aspects & 1u)) return 0;
    return (p->aspects & 2u) ? 1 : 2;
}

// The aspect and options identity were set against the previous profile's rules, so neither is
// carried over to the new one.
void adopt(const PSXModNetplayProfile* p) {
    s_reg.title_profile = p;
    s_reg.options_identity[0] = 0;
    s_reg.profile_aspect = default_aspect(p);
}

// Compares addresses, not ids: a copy of a registered record does not count.
bool registered(const PSXModNetplayProfile* p) {
    for (unsigned i = 0; i < s_reg.profile_count; ++i)
        if (s_reg.profiles[i] == p) return true;
    return false;
}

bool valid_record(const PSXModNetplayProfile* p) {
    // Three aspects exist, so a mask above 7 has an unknown bit.
    if (!p || !given(p->id) || !given(p->version) || std::strlen(p->version) > 63 || p->aspects > 7) return false;
    if (p->renderer_plugin && !*p->renderer_plugin) return false;
    // The two negations turn the pointers into truth values, which differ when just one is given:
    // package and feature come together or not at all.
    if (!p->settings_package != !p->settings_feature) return false;
    if (p->settings_package && (!*p->settings_package || !*p->settings_feature)) return false;
    if (!p->renderer_option != !p->renderer_option_value) return false;
    if (p->renderer_option &&
        (!*p->renderer_option || !*p->renderer_option_value || !p->renderer_plugin || !p->settings_package))
        return false;
    // With both limits 0 the profile declares no player range and passes; a minimum of 2 with a
    // maximum of 0 is refused.
    if (p->max_players > 8 || p->max_players < p->min_players) return false;
    if (p->opt_in && !p->settings_package) return false;
    if (p->player_count_option && (!*p->player_count_option || !p->settings_package || p->max_players < 3))
        return false;
    // A loading feature and a settings package exclude each other, so the one options identity
    // belongs to whichever the profile has.
    if (p->loading_package) {
        if (!*p->loading_package || !given(p->loading_feature) || !given(p->loading_plugin) || p->settings_package)
            return false;
    } else if (p->loading_feature || p->loading_plugin) {
        return false;
    }
    return true;
}

// The profile in force: frozen while active, else the selector's registered answer.
const PSXModNetplayProfile* current() {
    if (s_reg.profile_active || !s_reg.profile_selector) return s_reg.title_profile;
    const PSXModNetplayProfile* chosen = s_reg.profile_selector();
    if (!chosen || !registered(chosen)) return s_reg.title_profile;
    // Adopting only on a change keeps the chosen aspect and options identity through repeated
    // queries with the same answer.
    if (chosen != s_reg.title_profile) adopt(chosen);
    return chosen;
}

int player_count_of(const PSXModNetplayProfile* p) {
    if (!p) return 0;
    if (s_reg.player_count_selector) return s_reg.player_count_selector();
    return int(p->max_players);
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'F' ? char(c - 'A' + 'a') : c; }

// The text and its NUL; an absent text is a single NUL.
void feed_text(PsxSha256Context* c, const char* s) {
    // The NUL separates neighbouring fields: without it "ab" then "c" would hash like "a" then
    // "bc". Null and empty texts hash alike.
    if (s)
        psx_sha256_update(c, s, std::strlen(s) + 1);
    else
        psx_sha256_update(c, "", 1);
}
void feed_byte(PsxSha256Context* c, unsigned v) {
    const uint8_t b = uint8_t(v & 0xFF);
    psx_sha256_update(c, &b, 1);
}

// One FNV-1a step on a whole word, modulo 2^32. The result depends on the order in which words are
// fed.
uint32_t fnv_word(uint32_t h, uint32_t word) {
    h ^= word;
    return h * 16777619u;
}

}  // namespace

extern "C" {

int psx_mod_register_netplay_profile(const PSXModNetplayProfile* profile) {
    if (!valid_record(profile)) return 0;
    for (unsigned i = 0; i < s_reg.profile_count; ++i) {
        // An id belongs to the first record that took it. Registering that same address again
        // succeeds without a second entry; another record with the id is refused.
        if (std::strcmp(s_reg.profiles[i]->id, profile->id) != 0) continue;
        return s_reg.profiles[i] == profile ? 1 : 0;
    }
    if (s_reg.profile_count >= kMaxProfiles) return 0;
    s_reg.profiles[s_reg.profile_count++] = profile;
    // The first profile becomes the title's, and an opt-in one yields to the first that is not.
    // Registering opt-in A, then B and C that are not, leaves B in force.
    if (!s_reg.title_profile || (!profile->opt_in && s_reg.title_profile->opt_in)) {
        s_reg.title_profile = profile;
        s_reg.profile_aspect = default_aspect(profile);
    }
    return 1;
}

unsigned psx_mod_netplay_profile_count(void) { return s_reg.profile_count; }

const PSXModNetplayProfile* psx_mod_netplay_profile_at(unsigned index) {
    return index < s_reg.profile_count ? s_reg.profiles[index] : nullptr;
}

void psx_mod_netplay_set_profile_selector(const PSXModNetplayProfile* (*selector)(void)) {
    s_reg.profile_selector = selector;
}

void psx_mod_netplay_set_player_count_selector(int (*selector)(void)) { s_reg.player_count_selector = selector; }

const PSXModNetplayProfile* psx_mod_netplay_profile(void) { return current(); }

int psx_mod_netplay_has_profile(void) { return current() ? 1 : 0; }

const char* psx_mod_netplay_version(const char* fallback) {
    const PSXModNetplayProfile* p = current();
    return p ? p->version : fallback;
}

int psx_mod_netplay_player_count(void) { return player_count_of(current()); }

int psx_mod_netplay_rollback_supported(void) {
    const PSXModNetplayProfile* p = current();
    // The condition groups as (!p || p->rollback), so a title without a profile supports rollback.
    return !p || p->rollback ? 1 : 0;
}

int psx_mod_netplay_savestates_supported(void) {
    // Unlike rollback, save states are restricted only while the session is active.
    return s_reg.profile_active && s_reg.title_profile && !s_reg.title_profile->savestates ? 0 : 1;
}

// Freezes the profile last adopted, without asking the selector again. With no profile the flag
// stays 0.
void psx_mod_netplay_set_active(int active) { s_reg.profile_active = active && s_reg.title_profile ? 1 : 0; }

int psx_mod_netplay_is_active(void) { return s_reg.profile_active; }

// Mixes the version text into base, then the aspect and the loading flag only where the profile
// uses them, so an unused setting cannot separate two peers. Without a profile base comes back
// unchanged.
uint32_t psx_mod_netplay_session_id(uint32_t base) {
    const PSXModNetplayProfile* p = s_reg.title_profile;
    if (!p) return base;
    uint32_t h = 0x811C9DC5u;
    for (const char* c = p->version; *c; ++c) h = fnv_word(h, uint8_t(*c));
    if (p->aspects) h = fnv_word(h, uint32_t(s_reg.profile_aspect));
    if (p->loading_plugin) h = fnv_word(h, uint32_t(s_reg.profile_loading));
    return base ^ h;
}

int psx_mod_netplay_set_options_identity(const char* identity) {
    if (!identity) return 0;
    if (!*identity) {
        s_reg.options_identity[0] = 0;
        return 1;
    }
    const PSXModNetplayProfile* p = s_reg.title_profile;
    if (std::strlen(identity) != 64 || !p || !(p->settings_package || p->loading_plugin)) return 0;
    // Folded into a local copy first: a bad digit halfway leaves the previous identity whole.
    char folded[65];
    for (int i = 0; i < 64; ++i) {
        if (!hex_digit(identity[i])) return 0;
        folded[i] = lower(identity[i]);
    }
    folded[64] = 0;
    std::memcpy(s_reg.options_identity, folded, sizeof folded);
    return 1;
}

int psx_mod_netplay_content_identity(const char* content_hash, char* out) {
    if (!out) return 0;
    if (!content_hash) content_hash = "";
    const size_t n = std::strlen(content_hash);
    if (n != 0 && n != 64) return 0;
    char hash[65];
    for (size_t i = 0; i < n; ++i) {
        if (!hex_digit(content_hash[i])) return 0;
        hash[i] = lower(content_hash[i]);
    }
    hash[n] = 0;
    const PSXModNetplayProfile* p = s_reg.title_profile;
    // Without a profile the identity is the content hash itself in lower case, and an empty hash
    // gives an empty text.
    if (!p) {
        std::memcpy(out, hash, n + 1);
        return 1;
    }
    PsxSha256Context c;
    psx_sha256_init(&c);
    // From here on the order, width and presence of each field are part of the identity. Peers
    // must feed the same sequence, so moving or adding a field makes differing builds disagree.
    psx_sha256_update(&c, kContentDomain, sizeof kContentDomain);
    feed_text(&c, hash);
    feed_text(&c, p->id);
    feed_text(&c, p->version);
    const unsigned aspects = p->aspects & 0xFF;
    feed_byte(&c, aspects);
    feed_byte(&c, aspects ? unsigned(s_reg.profile_aspect) : 0);
    feed_byte(&c, p->rollback ? 1 : 0);
    feed_byte(&c, p->savestates ? 1 : 0);
    feed_byte(&c, p->fast_boot ? 1 : 0);
    feed_byte(&c, p->texture_banks ? 1 : 0);
    if (p->max_players) {
        feed_byte(&c, p->min_players);
        feed_byte(&c, p->max_players);
        feed_byte(&c, unsigned(s_reg.player_count_selector ? s_reg.player_count_selector()
                                                           : player_count_of(psx_mod_netplay_profile())));
        feed_text(&c, p->player_count_option);
    }
    // The renderer plugin counts only for a nonzero aspect; at aspect 0 a single NUL takes its
    // place.
    feed_text(&c, s_reg.profile_aspect ? (p->renderer_plugin ? p->renderer_plugin : "") : "");
    if (p->settings_package) {
        feed_text(&c, p->settings_package);
        feed_text(&c, p->settings_feature);
        feed_text(&c, s_reg.options_identity);
        feed_text(&c, p->renderer_plugin);
        feed_text(&c, p->renderer_option);
        feed_text(&c, p->renderer_option_value);
    }
    if (p->loading_plugin) {
        feed_byte(&c, s_reg.profile_loading ? 1 : 0);
        feed_text(&c, p->loading_package);
        feed_text(&c, p->loading_feature);
        feed_text(&c, p->loading_plugin);
        feed_text(&c, s_reg.options_identity);
    }
    uint8_t digest[32];
    psx_sha256_final(&c, digest);
    // Each call writes two digits and a NUL that the next call overwrites. The last NUL lands in
    // out[64], hence the 65 characters.
    for (int i = 0; i < 32; ++i) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
    return 1;
}

int psx_mod_netplay_set_aspect(int aspect) {
    const PSXModNetplayProfile* p = s_reg.title_profile;
    // The range test comes first to keep the shift valid. With a mask of 5, aspects 0 and 2 pass,
    // while 1 fails because 5 & 2 is 0.
    if (aspect < 0 || aspect > 2 || !p || !(p->aspects & (1u << aspect))) return 0;
    s_reg.profile_aspect = aspect;
    return 1;
}

int psx_mod_netplay_aspect(void) { return s_reg.profile_aspect; }

int psx_mod_netplay_has_state_digest(void) {
    return s_reg.profile_active && s_reg.title_profile && s_reg.title_profile->state_digest ? 1 : 0;
}

uint32_t psx_mod_netplay_state_digest(void) {
    // The check also covers the callback pointer, so a profile without a digest gives 0 instead of
    // a call through null.
    return psx_mod_netplay_has_state_digest() ? s_reg.title_profile->state_digest() : 0;
}

int psx_mod_netplay_requires_texture_banks(void) {
    return s_reg.title_profile && s_reg.title_profile->texture_banks ? 1 : 0;
}

int psx_mod_netplay_renderer_allowed(int renderer) {
    const PSXModNetplayProfile* p = s_reg.title_profile;
    return !p || !p->texture_banks || renderer == 1 ? 1 : 0;
}

int psx_mod_netplay_loading_feature(const char* package, const char* feature) {
    const PSXModNetplayProfile* p = s_reg.title_profile;
    if (!p || !p->loading_package || !package || !feature) return 0;
    // loading_feature needs no null test: registration refuses a record that has a loading package
    // but no loading feature.
    return std::strcmp(package, p->loading_package) == 0 && std::strcmp(feature, p->loading_feature) == 0 ? 1 : 0;
}

void psx_mod_netplay_set_loading(int on) { s_reg.profile_loading = on != 0; }

int psx_mod_netplay_loading(void) { return s_reg.profile_loading; }
}
