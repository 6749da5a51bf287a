// Input sources of the players, the mouse pairing of single-player PS1 titles and the seats' labels.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"

namespace {

// Indexed by source number, so the order must follow the sources 0 to 4.
constexpr const char* kSrcNames[] = {"None", "Keyboard", "Gamepad", "PS1 Mouse", "GunCon"};

bool is_psx(const LauncherModel* m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }

// Empties the live pad fields and the saved ones together. A saved pad_index of 0 means no pad,
// because launcher_model_set_source stores the joystick id plus one.
void clear_pad(LauncherModel* m, int p) {
    m->pad_device[p] = 0;
    m->settings.pad_index[p] = 0;
    m->pad_display_name[p][0] = '\0';
    m->pad_guid[p][0] = '\0';
    m->settings.pad_name[p][0] = '\0';
}

// Pad modes that are chosen per player follow the source, unless the profile lists its own modes or
// the player drives a NeGcon.
void pad_mode_follow_up(LauncherModel* m, int p) {
    if (!m->offer_analog || !m->offer_pad_mode_choice) return;
    if ((m->profile && m->profile->pad_mode_count > 0) || m->settings.pad_mode[p] == 3) return;
    // Keyboard gives D-Pad and gamepad gives analog or Auto; the other sources keep the mode the
    // player had.
    if (m->settings.player_source[p] == 1) m->settings.pad_mode[p] = 2;
    if (m->settings.player_source[p] == 2) m->settings.pad_mode[p] = 1;
}

// Needs a non-null model. Only with one player is the second seat free to hold the other half of a
// mouse and pad pair.
bool pairing(const LauncherModel* m) { return is_psx(m) && m->offer_mouse_source && m->players == 1; }

}  // namespace

int launcher_model_source_is_pointer(int source) { return source == 3 || source == 4 ? 1 : 0; }

int launcher_model_mouse_source_available(const LauncherModel* model) {
    return model && model->offer_mouse_source && is_psx(model) ? 1 : 0;
}

int launcher_model_guncon_source_available(const LauncherModel* model) {
    return model && model->offer_guncon_source && is_psx(model) ? 1 : 0;
}

// Every path writes the source and then either fills or clears the seat's pad fields, so no seat
// keeps a gamepad's identity after moving to another source.
void launcher_model_set_source(LauncherModel* model, int player, int source, int joystick_id, const char* name,
                               const char* guid) {
    if (!model) return;
    const int p = std::clamp(player, 0, 7);
    if (source < 0) source = 0;
    // Limiting comes before the availability tests: a source of 7 becomes 4 and then drops to 0 if
    // the GunCon is not offered.
    source = std::min(source, 4);
    if (source == 3 && !launcher_model_mouse_source_available(model)) source = 0;
    if (source == 4 && !launcher_model_guncon_source_available(model)) source = 0;
    model->settings.player_source[p] = source;
    if (source == 2) {
        model->pad_device[p] = joystick_id;
        // Joystick id 0 is a valid pad, so it is saved as 1 and 0 stays free for "no pad".
        model->settings.pad_index[p] = joystick_id + 1;
        std::snprintf(model->pad_display_name[p], sizeof model->pad_display_name[p], "%s", name ? name : "Gamepad");
        std::snprintf(model->pad_guid[p], sizeof model->pad_guid[p], "%s", guid ? guid : "");
        // The saved pad_name receives the GUID text, not the display name.
        std::snprintf(model->settings.pad_name[p], sizeof model->settings.pad_name[p], "%s", guid ? guid : "");
    } else {
        clear_pad(model, p);
    }
    // Has to come after the source is stored, since the follow-up reads it from the settings.
    pad_mode_follow_up(model, p);
}

void launcher_model_cycle_player_src(LauncherModel* model, int player) {
    if (!model) return;
    const int p = std::clamp(player, 0, 7);
    // The two tests below run in this order so that one step can skip both pointers: from 2 the
    // next is 3, which becomes 4 without the mouse and then 0 without the GunCon.
    int source = (model->settings.player_source[p] + 1) % 5;
    if (source == 3 && !launcher_model_mouse_source_available(model)) source = 4;
    if (source == 4 && !launcher_model_guncon_source_available(model)) source = 0;
    model->settings.player_source[p] = source;
    pad_mode_follow_up(model, p);
}

// Outside mouse pairing this is a plain source change for player 1. With pairing, the first two
// seats are handled together so that the mouse and one other source can share them.
void launcher_model_set_primary_source(LauncherModel* model, int source, int joystick_id, const char* name,
                                       const char* guid) {
    if (!model) return;
    int32_t* seat = model->settings.player_source;
    if (!model->offer_mouse_source || !pairing(model)) {
        if (source == 3 && !model->offer_mouse_source) source = 0;
        launcher_model_set_source(model, 0, source, joystick_id, name, guid);
        return;
    }
    if (source == 3) {
        // The mouse is already in a seat, and choosing it again must not move it to the other
        // port.
        if (seat[0] == 3 || seat[1] == 3) return;
        // Seat 0 is overwritten by the mouse on the next line, so the exchange with the empty seat
        // 1 has to happen first.
        if (seat[1] == 0 && seat[0] != 0) swap_seats_0_1(model);
        launcher_model_set_source(model, 0, 3, 0, nullptr, nullptr);
        return;
    }
    // Choosing anything but the mouse ends the pair; a mouse in seat 0 is replaced by the call
    // after this one.
    if (seat[1] == 3) launcher_model_set_source(model, 1, 0, 0, nullptr, nullptr);
    launcher_model_set_source(model, 0, source, joystick_id, name, guid);
    // One physical pad must not fill both seats, so seat 1 gives way. Pads without a GUID are not
    // compared, as two empty texts would look equal.
    if (seat[0] == 2 && seat[1] == 2 && model->pad_guid[0][0] &&
        std::strcmp(model->pad_guid[0], model->pad_guid[1]) == 0)
        launcher_model_set_source(model, 1, 0, 0, nullptr, nullptr);
}

// May return a pointer into the model's own buffers, so the text changes when that seat's pad
// does.
const char* launcher_model_player_src_label(const LauncherModel* model, int player) {
    if (!model) return kSrcNames[0];
    const int p = std::clamp(player, 0, 7);
    const int source = model->settings.player_source[p];
    switch (source) {
        case 1: return p == 0 && model->offer_mouse && model->settings.mouse_source ? "Keyboard + Mouse" : kSrcNames[1];
        case 2:
            // "Gamepad" is what launcher_model_set_source stores for a pad without a name, so it
            // counts as no name here and the saved pad_name is tried first.
            if (model->pad_display_name[p][0] && std::strcmp(model->pad_display_name[p], "Gamepad") != 0)
                return model->pad_display_name[p];
            return model->settings.pad_name[p][0] ? model->settings.pad_name[p] : kSrcNames[2];
        // A saved pointer source that the title does not offer reads as "None" while the setting
        // itself stays unchanged.
        case 3: return launcher_model_mouse_source_available(model) ? kSrcNames[3] : kSrcNames[0];
        case 4: return launcher_model_guncon_source_available(model) ? kSrcNames[4] : kSrcNames[0];
        default: return kSrcNames[0];
    }
}

int launcher_model_mouse_pair_available(const LauncherModel* model) { return model && pairing(model) ? 1 : 0; }

// Ports count from 1 and seats from 0, so a mouse in seat 0 is port 1. Returns 0 when pairing is
// unavailable or no seat holds the mouse.
int launcher_model_mouse_pair_port(const LauncherModel* model) {
    if (!launcher_model_mouse_pair_available(model)) return 0;
    if (model->settings.player_source[0] == 3) return 1;
    return model->settings.player_source[1] == 3 ? 2 : 0;
}

// The pad takes the seat the mouse leaves free: port 1 gives seat 1, port 2 gives seat 0, and no
// pair gives -1.
int launcher_model_mouse_pair_pad_seat(const LauncherModel* model) {
    const int port = launcher_model_mouse_pair_port(model);
    return port == 1 ? 1 : port == 2 ? 0 : -1;
}

void launcher_model_set_mouse_pair_port(LauncherModel* model, int port) {
    const int now = launcher_model_mouse_pair_port(model);
    // A null model also ends here, because its port reads as 0. With only two ports, any valid
    // change is one exchange of seats.
    if (now == 0 || (port != 1 && port != 2) || port == now) return;
    swap_seats_0_1(model);
}
