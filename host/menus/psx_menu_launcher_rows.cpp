// The built-in menu's launcher rows: the players' stick deadzones exchanged as a launcher settings
// record with the running game, and the player settings package's rows (switches, lists and whole
// numbers) read and written through the mod provider the host's game information offers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "host/menu_ui/runtime_ui.h"
#include "host/menus/menu_provider.h"
#include "host/menus/psx_menu_provider_internal.h"
#include "launcher/contracts/launcher_game_info.h"
#include "launcher/contracts/launcher_mod_provider.h"
#include "launcher/contracts/launcher_settings.h"

namespace {

// Turns launcher settings into menu items and carries their values back and forth.
// launcher_rows_build must run first: it stores the host and the mod provider and fills s_rows,
// which the get and set functions then search by item key. The items point into the strings of
// s_rows, so they are valid only until the next build. Values are not cached here; a read asks the
// host or the provider again.
constexpr const char* kPackage = "psx.runtime.settings";
constexpr const char* kDeadzoneKeys[2] = {"controls.p1_deadzone", "controls.p2_deadzone"};

struct Row {
    std::string key, section, label, help, feature, option;
    int32_t type = 0;  // the option's: 0 boolean, 1 choice, 2 integer
    std::vector<std::string> values, labels;
    // Pointers into labels, in the array form a menu item's choices need.
    std::vector<const char*> label_texts;
};

const PsxMenuHost* s_host = nullptr;
DravikLauncherCModProvider* s_provider = nullptr;
// A deque because push_back leaves existing elements where they are, so pointers into earlier rows
// survive.
std::deque<Row> s_rows;

const Row* row_of(const DravikRuntimeUiItem* item) {
    for (const Row& r : s_rows)
        if (item && item->key && r.key == item->key) return &r;
    return nullptr;
}

int deadzone_player(const DravikRuntimeUiItem* item) {
    for (int p = 0; p < 2; ++p)
        if (item && item->key && std::strcmp(item->key, kDeadzoneKeys[p]) == 0) return p;
    return -1;
}

// The provider is read by index, so this walks the feature's options until the key matches. On
// success out holds that option with its present value; when false is returned its content means
// nothing.
bool option_now(const Row& r, DravikLauncherCModOption* out) {
    if (!s_provider || !s_provider->feature_option_get) return false;
    for (int32_t i = 0; s_provider->feature_option_get(s_provider->context, kPackage, r.feature.c_str(), i, out); ++i)
        if (r.option == out->key) return true;
    return false;
}

void add_feature_rows(const DravikLauncherCModFeature& f) {
    DravikLauncherCModOption o{};
    // The record is cleared before each read, so nothing of the previous option remains in it. For
    // integers, the limits keep maximum - minimum within 32 bits: at most 1073741823 + 1073741824
    // = 2147483647.
    for (int32_t i = 0; s_provider->feature_option_get(s_provider->context, kPackage, f.id, i, &o); ++i, o = {}) {
        // Texts and decimals stay in the launcher's editors.
        if (o.disabled || o.type > 2 ||
            (o.type == 2 &&
             (o.divisor > 1 || o.minimum < INT32_MIN / 2 || o.maximum > INT32_MAX / 2 || o.maximum <= o.minimum)))
            continue;
        Row r;
        // Feature and option ids together keep the key distinct when two features have an option
        // of the same name.
        r.key = std::string("settings.") + f.id + "." + o.key;
        r.section = std::string("Settings/") + f.name;
        r.label = o.label;
        r.help =
            o.description[0] ? std::string(o.description) : std::string("Saved at once; used from the next start.");
        r.feature = f.id;
        r.option = o.key;
        r.type = o.type;
        if (o.type == 1) {
            DravikLauncherCModChoice c{};
            for (int32_t k = 0; s_provider->feature_choice_get &&
                                s_provider->feature_choice_get(s_provider->context, kPackage, f.id, o.key, k, &c);
                 ++k, c = {}) {
                r.values.push_back(c.value);
                r.labels.push_back(c.label[0] ? c.label : c.value);
            }
            // Without choices the item's maximum would be -1, so the row is dropped.
            if (r.values.empty()) continue;
        }
        s_rows.push_back(std::move(r));
        Row& kept = s_rows.back();
        // Taken only after the row sits in the deque: moving a short string can move its
        // characters, which would leave earlier c_str pointers dangling.
        for (const std::string& l : kept.labels) kept.label_texts.push_back(l.c_str());
    }
}

}  // namespace

namespace dui_psx {

// Returns the number of items written, at most room: first the two deadzones, then the package's
// rows. A null host clears the state of an earlier build and gives 0.
size_t launcher_rows_build(const PsxMenuHost* host, DravikRuntimeUiItem* items, size_t room) {
    s_host = host;
    s_provider = nullptr;
    s_rows.clear();
    size_t n = 0;
    if (!host) return 0;
    if (host->launcher_settings_get && host->launcher_settings_apply) {
        // Static because the items keep these pointers after the function returns.
        static const char* const kLabels[2] = {"Player 1 stick deadzone", "Player 2 stick deadzone"};
        for (int p = 0; p < 2 && n < room; ++p) {
            DravikRuntimeUiItem it{};
            it.key = kDeadzoneKeys[p];
            it.section = "Controls";
            it.label = kLabels[p];
            it.help = "How far the stick moves before the game sees it, in percent. Saved at once.";
            it.kind = 1;
            it.min = 0;
            it.max = 100;
            it.step = 5;
            items[n++] = it;
        }
    }
    if (!host->launcher_game_info) return n;
    DravikLauncherCGameInfo info{};
    host->launcher_game_info(&info);
    s_provider = info.mod_provider;
    // The option calls are made without further null checks later, so a provider lacking one of
    // them gets no rows.
    if (!s_provider || !s_provider->feature_count || !s_provider->feature_get || !s_provider->feature_option_get ||
        !s_provider->feature_set_option)
        return n;
    const int32_t features = s_provider->feature_count(s_provider->context);
    for (int32_t i = 0; i < features; ++i) {
        DravikLauncherCModFeature f{};
        if (s_provider->feature_get(s_provider->context, i, &f) && std::strcmp(f.package_id, kPackage) == 0)
            add_feature_rows(f);
    }
    for (const Row& r : s_rows) {
        if (n >= room) break;
        DravikRuntimeUiItem it{};
        it.key = r.key.c_str();
        it.section = r.section.c_str();
        it.label = r.label.c_str();
        it.help = r.help.c_str();
        if (r.type == 0) {
            it.kind = 0;
            it.max = 1;
            it.step = 1;
        } else if (r.type == 1) {
            it.kind = 2;
            it.max = int32_t(r.values.size()) - 1;
            it.step = 1;
            it.choices = r.label_texts.data();
            it.choice_count = r.label_texts.size();
        } else {
            DravikLauncherCModOption o{};
            // The range is not kept in Row, so it is read again; a row whose option has gone is
            // left out.
            if (!option_now(r, &o)) continue;
            it.kind = 1;
            it.min = int32_t(o.minimum);
            it.max = int32_t(o.maximum);
            // A step must be smaller than the range: for 0 to 10, a step of 5 is kept, while 10 or
            // 0 becomes 1.
            it.step = o.step > 0 && o.step < o.maximum - o.minimum ? int32_t(o.step) : 1;
        }
        items[n++] = it;
    }
    return n;
}

// Returns 0 when the item is no launcher row or its option can no longer be read.
int launcher_rows_get(const DravikRuntimeUiItem* item, int* out) {
    if (const int p = deadzone_player(item); p >= 0) {
        DravikLauncherCSettings s{};
        s_host->launcher_settings_get(&s);
        *out = s.deadzone_pct[p];
        return 1;
    }
    const Row* r = row_of(item);
    DravikLauncherCModOption o{};
    if (!r || !option_now(*r, &o)) return 0;
    if (r->type == 0) {
        *out = std::strcmp(o.value, "true") == 0 ? 1 : 0;
    } else if (r->type == 1) {
        *out = 0;
        // Converts the stored text to its index; a value that matches no choice shows as index 0.
        for (size_t k = 0; k < r->values.size(); ++k)
            if (r->values[k] == o.value) *out = int(k);
    } else {
        *out = std::atoi(o.value);
    }
    return 1;
}

// Returns -1 when the item is no launcher row. cb_set tries this function first and relies on that
// answer to go on to its own rows.
int launcher_rows_set(const DravikRuntimeUiItem* item, int value) {
    if (const int p = deadzone_player(item); p >= 0) {
        DravikLauncherCSettings s{};
        // The whole record is read first, so that applying it changes this one deadzone and leaves
        // the other fields as they were.
        s_host->launcher_settings_get(&s);
        s.deadzone_pct[p] = value;
        s_host->launcher_settings_apply(&s);
        return 1;
    }
    const Row* r = row_of(item);
    if (!r) return -1;
    std::string text;
    if (r->type == 0)
        text = value ? "true" : "false";
    else if (r->type == 1)
        text = value >= 0 && size_t(value) < r->values.size() ? r->values[size_t(value)] : std::string();
    else
        text = std::to_string(value);
    // A choice index outside the list has produced an empty text and is refused.
    if (text.empty()) return 0;
    return s_provider->feature_set_option(s_provider->context, kPackage, r->feature.c_str(), r->option.c_str(),
                                          text.c_str()) != 0
               ? 1
               : 0;
}

}  // namespace dui_psx
