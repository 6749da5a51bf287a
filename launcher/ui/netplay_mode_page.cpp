// The netplay mode page (LAN / Direct IP or Online), the network settings file, the addresses
// offered for hosting and the small widgets the other netplay pages share.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/menu_ui/launcher_theme.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_services.h"
#include "launcher/launcher_udp_ports.h"
#include "platform/run_files.h"
#include "launcher/ui/emoji_text.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/netplay_pages.h"
#include "platform/atomic_file.h"
#include "platform/input_file.h"

namespace {

// Relative on purpose: settings_file() maps it through platform::run_file_path, and the loader
// also opens it as it stands when the mapped file cannot be opened.
constexpr const char* kSettingsPath = "saves/netplay/network settings";

// In the data folder the player named (else the working folder, as before); a file an older run
// left in the working folder is still read until the data folder has its own.
std::string settings_file() { return platform::run_file_path(kSettingsPath); }
constexpr const char* kOnlineUnavailable = "Online play is not available in this build.";
constexpr const char* kSigninUnavailable = "Online play requires Discord sign-in. Sign-in is currently unavailable.";
constexpr const char* kOnlineDescription =
    "Find players on the lobby server. Sign in with Discord so your name is yours across sessions.";

// Clock time at which the page first saw account state 1 with sign-in available; 0.0 means no such
// wait is running. The mode page compares it with np_clock_seconds() to decide when the wait has
// become long.
double quiet_signin_since = 0.0;
// Seconds added on top of ImGui's clock by np_clock_advance, so waits measured with
// np_clock_seconds can be moved forward without real time passing.
double clock_offset = 0.0;

// Null when there is no table or no callback. A handle may also be empty, so callers test both
// before showing it.
const char* account_handle(const DravikLauncherCNetplayCallbacks* np) {
    if (!np || !np->account_handle) return nullptr;
    return np->account_handle(np->user);
}

// State 2 is the signed-in state; a missing table or missing account_state callback counts as not
// signed in.
bool signed_in(const DravikLauncherCNetplayCallbacks* np) {
    return np && np->account_state && np->account_state(np->user) == 2;
}

// Adds one row to the hosting list. Null or empty addresses, duplicates and anything past the
// eighth row are dropped silently, so the first label given for an address is the one that stays.
void add_address(LauncherModel* m, const char* address, const char* label) {
    if (!address || !*address || m->np_local_addr_count >= 8) return;
    // The duplicate test uses the same 64-byte copy that fills the row, so an address is compared
    // in the form in which it is stored.
    char cut[64];
    np_put(cut, address);
    for (int i = 0; i < m->np_local_addr_count; ++i)
        if (std::strcmp(m->np_local_addrs[i].address, cut) == 0) return;
    auto& row = m->np_local_addrs[m->np_local_addr_count++];
    np_put(row.address, cut);
    np_put(row.label, label);
}

}  // namespace

// The netplay pages' time base: ImGui's time plus the offset. Time measured with it should be
// compared with it too, not with ImGui::GetTime().
double np_clock_seconds() { return ImGui::GetTime() + clock_offset; }
void np_clock_advance(double seconds) { clock_offset += seconds; }

// Formats into a local buffer before touching the model, so an argument may point at
// m->netplay_status itself. Text beyond 1023 bytes is cut by vsnprintf.
void np_status_printf(LauncherModel* m, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    np_put(m->netplay_status, text);
}

// Meant to be called where the status is drawn, each frame if need be. The remembered text starts
// empty, so an empty first status logs nothing, while a sentence that returns after a different
// one is logged again.
void np_status_shown(const LauncherModel* m) {
    item_trace("netplay_status", true);
    // The sentence also goes to the log once per change, for whoever reads it later.
    static std::string last;
    if (!m || last == m->netplay_status) return;
    last = m->netplay_status;
    std::fprintf(stderr, "[launcher] netplay status: %s\n", m->netplay_status);
    std::fflush(stderr);
}

// The one gate to the service callbacks: null when the model is null or netplay is not available.
// A non-null table may still lack single callbacks, so each is tested before its call.
const DravikLauncherCNetplayCallbacks* np_table(const LauncherModel* m) {
    return m && m->netplay_available ? m->netplay : nullptr;
}

const LauncherThemeColor& np_heading(const LauncherTheme& t) { return t.accent; }
const LauncherThemeColor& np_accent(const LauncherTheme& t) { return t.highlight; }
const LauncherThemeColor& np_faint_base(const LauncherTheme& t) { return t.text_dim; }
ImVec4 np_faint(const LauncherTheme& t) { return th_vec(t.text_dim, 0.5f); }
// A null theme falls back to the global one, which must be set by then because it is dereferenced.
const LauncherTheme& np_theme(const LauncherTheme* theme) { return theme ? *theme : *g_th; }

// A signed-in account's handle wins over the name in the settings; a null or empty handle falls
// back to that name. The pointer belongs to the service or the model, so the caller must not free
// it.
const char* np_effective_name(LauncherModel* m) {
    if (!m) return "";
    const DravikLauncherCNetplayCallbacks* np = np_table(m);
    if (np && np->account_handle && signed_in(np)) {
        const char* h = account_handle(np);
        if (h && *h) return h;
    }
    return m->settings.player_name;
}

// Starts the edit from the name other code would get from np_effective_name, and clears the last
// error so that an old refusal does not greet the player.
void np_open_name_modal(LauncherModel* m) {
    if (!m) return;
    const DravikLauncherCNetplayCallbacks* np = np_table(m);
    const char* h = np && np->account_handle && signed_in(np) ? account_handle(np) : nullptr;
    np_put(m->name_edit, h && *h ? h : m->settings.player_name);
    m->name_error[0] = 0;
    m->name_prompt_open = true;
}

void np_copyable_readonly_input(const char* id, char* buffer, size_t size, const LauncherTheme& t) {
    // The control colour at 65% brightness, alpha unchanged. Using it for the normal, hovered and
    // active frame keeps the field from looking editable, while ReadOnly still lets the text be
    // selected and copied.
    ImVec4 frame = th_vec(t.control);
    frame.x *= 0.65f, frame.y *= 0.65f, frame.z *= 0.65f;
    ImGui::PushStyleColor(ImGuiCol_Text, th_vec(t.text_dim));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, frame);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, frame);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, frame);
    ImGui::InputText(id, buffer, size, ImGuiInputTextFlags_ReadOnly);
    // Must match the four pushes above, or the colours leak into whatever is drawn next.
    ImGui::PopStyleColor(4);
}

// Accepts decimal digits with a value of 1 to 65535. Signs, spaces and empty text fail, leading
// zeros pass: "00080" is 80, "0" is refused by the last test.
bool np_port_text_ok(const char* port) {
    if (!port || !port[0]) return false;
    long v = 0;
    for (const char* c = port; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        v = v * 10 + (*c - '0');
        // Checked after each digit so that a very long string stops early and v cannot overflow:
        // "65536" fails at its fifth digit.
        if (v > 65535) return false;
    }
    return v >= 1;
}

// Draws nothing unless there are at least two views to choose from. Unlike most helpers here it
// does not test m, so the caller must pass a model.
void np_view_combo(LauncherModel* m) {
    if (m->netplay_view_count < 2 || !m->netplay_views) return;
    // A reference into the settings, so both the reset of an out-of-range index to 0 and the
    // player's choice land there directly.
    int& v = m->settings.netplay_view;
    if (v < 0 || v >= m->netplay_view_count) v = 0;
    ImGui::SetNextItemWidth(200.f);
    if (ImGui::BeginCombo("Your display##netplay_view", m->netplay_views[v] ? m->netplay_views[v] : "")) {
        for (int i = 0; i < m->netplay_view_count; ++i)
            if (ImGui::Selectable(m->netplay_views[i] ? m->netplay_views[i] : "", i == v)) v = i;
        ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered()) dui_tooltip("Only changes your view. Other players can use a different size.");
    ImGui::Spacing();
}

// Rewrites the whole file from the model, so a key that is not written here does not survive a
// save. On a write failure the reason goes to stderr and, if the caller passed a string, into
// failure.
bool np_save_network_settings(LauncherModel* m, std::string* failure) {
    if (!m) return false;
    std::error_code ec;
    const std::string path = settings_file();
    // The error code is not examined: if the folder could not be made, the write below fails and
    // reports it.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::string out = std::string("lobby_url=") + m->lobby_address + "\n";
    out += std::string("preferred_ip=") + (m->np_preferred_ip[0] ? m->np_preferred_ip : m->public_address) + "\n";
    out += std::string("preferred_port=") + m->host_port + "\n";
    // Only the router choice and a scan range add lines: the default file keeps its three lines, and no
    // relay line means ICE.
    if (m->np_relay_via_router) out += "relay_via=router\n";
    // A first port of 0 stands for the usual scan range, which needs no line in the file.
    if (m->np_lan_scan_first)
        out += "lan_ports=" + std::to_string(m->np_lan_scan_first) + "-" + std::to_string(m->np_lan_scan_last) + "\n";
    std::string error;
    if (platform::atomic_write_file(path, out, error)) return true;
    std::fprintf(stderr, "[launcher] %s\n", error.c_str());
    if (failure) *failure = error;
    return false;
}

// Takes a new scan range in a fixed order: parse, offer it to the service, update the model, save.
// A refusal in the first two steps leaves the model's range untouched. False can also mean that
// the range is in use but could not be saved; np_lan_ports_error tells which.
bool np_lan_ports_apply(LauncherModel* m, int first, int last) {
    if (!m) return false;
    char range[32];
    std::snprintf(range, sizeof range, "%d-%d", first, last);
    int f = 0, l = 0;
    const DravikLauncherCNetplayCallbacks* np = np_table(m);
    // The range goes through the same text parser that reads lan_ports from the file, so a range
    // accepted here can be read back on the next load.
    if (launcher_port_range_parse(range, &f, &l) != 0) {
        const auto refuse = [&](const char* why) {
            std::snprintf(m->np_lan_ports_error, sizeof m->np_lan_ports_error, "Ports %s not kept: %s", range, why);
        };
        char why[96];
        // Finds the sentence for a refused range, tested in this order so that the port count is
        // computed just for ports that are valid and in order. For 7000 to 7300 that count is 7300
        // - 7000 + 1 = 301.
        if (first < 1 || first > 65535 || last < 1 || last > 65535) {
            refuse("ports run from 1 to 65535.");
        } else if (last < first) {
            refuse("the last port comes before the first.");
        } else {
            std::snprintf(why, sizeof why, "a LAN scan asks at most %d ports, and this range has %d.", kLauncherLanScanMostPorts,
                          last - first + 1);
            refuse(why);
        }
        return false;
    }
    // The service is asked before the model changes, and a nonzero answer is a refusal. Without
    // the callback the range is simply accepted.
    if (np && np->lan_scan_ports_set && np->lan_scan_ports_set(np->user, f, l) != 0) {
        std::snprintf(m->np_lan_ports_error, sizeof m->np_lan_ports_error,
                      "Ports %s not kept: LAN scans cannot ask them.", range);
        return false;
    }
    // The usual range is stored as 0 and 0 rather than as its numbers, which keeps lan_ports out
    // of the saved file and lets np_lan_ports_row tell that no own range is set.
    const bool usual = f == kLauncherLanScanFirst && l == kLauncherLanScanLast;
    m->np_lan_scan_first = usual ? 0 : f;
    m->np_lan_scan_last = usual ? 0 : l;
    // The edit fields follow the accepted range, and the ready flag keeps np_lan_ports_row from
    // seeding them again.
    m->np_lan_edit_first = f;
    m->np_lan_edit_last = l;
    m->np_lan_edit_ready = true;
    // The file's refused line is replaced by this one.
    m->np_settings_note[0] = 0;
    m->np_lan_ports_error[0] = 0;
    // A room this player hosts stands where the scans look.
    const int port = std::atoi(m->host_port);
    // With a range of 9000-9010, a host port of 7777 becomes 9000 while 9005 stays. Empty or
    // non-numeric text reads as 0 and so also moves to the first port. This has to come before the
    // save, which writes host_port.
    if (port < f || port > l) std::snprintf(m->host_port, sizeof m->host_port, "%d", f);
    std::string failure;
    if (np_save_network_settings(m, &failure)) return true;
    std::snprintf(m->np_lan_ports_error, sizeof m->np_lan_ports_error, "Ports %s are used for now but not saved: %s",
                  range, failure.c_str());
    return false;
}

// Fills the model from key=value lines and returns whether a file could be opened, not whether it
// held anything useful. Unknown keys, lines without '=' and empty values are skipped, leaving what
// the model already held.
bool np_load_network_settings_file(LauncherModel* m) {
    std::string path = settings_file();
    std::FILE* f = platform::open_input_file(path.c_str());
    // Assigning the fallback to path makes the messages below name the file that was really read.
    if (!f) f = platform::open_input_file((path = kSettingsPath).c_str());
    if (!f) return false;
    // Remembers whether the file gave a host port. If not, a custom range such as 9000-9010 sets
    // it to 9000 after the loop, whatever order the lines came in.
    bool port_read = false;
    char line[320];
    int number = 0;
    while (std::fgets(line, sizeof line, f)) {
        ++number;
        // Cutting at the newline and then at the carriage return accepts both Unix and Windows
        // line ends.
        line[std::strcspn(line, "\n")] = 0;
        line[std::strcspn(line, "\r")] = 0;
        // The split is at the first '=', so a value such as a URL may contain more of them. From
        // here on line holds just the key.
        char* eq = std::strchr(line, '=');
        if (!eq) continue;
        *eq = 0;
        const char* value = eq + 1;
        if (!*value) continue;
        if (std::strcmp(line, "lobby_url") == 0) {
            np_put(m->lobby_address, value);
        } else if (std::strcmp(line, "preferred_ip") == 0) {
            // Kept twice: public_address is the one shown and may be replaced by
            // np_refresh_host_ip, which looks for np_preferred_ip among the addresses found.
            np_put(m->public_address, value);
            np_put(m->np_preferred_ip, value);
        } else if (std::strcmp(line, "preferred_port") == 0) {
            np_put(m->host_port, value);
            port_read = true;
        } else if (std::strcmp(line, "relay_via") == 0) {
            // Any value other than "router" selects ICE, the same as having no such line.
            m->np_relay_via_router = std::strcmp(value, "router") == 0;
        } else if (std::strcmp(line, "lan_ports") == 0) {
            int first = 0, last = 0;
            // The parser returns 0 on success. A bad range leaves the scan fields as they were and
            // is reported both to the log and to the player.
            if (launcher_port_range_parse(value, &first, &last) == 0) {
                m->np_lan_scan_first = first;
                m->np_lan_scan_last = last;
            } else {
                std::fprintf(stderr,
                             "[launcher] %s: lan_ports=%s is not a range FIRST-LAST of at most 256 ports in "
                             "1..65535; LAN scans ask 7777-7808\n",
                             path.c_str(), value);
                // The player meets this on the LAN page, not in a terminal.
                std::snprintf(m->np_settings_note, sizeof m->np_settings_note,
                              "%s, line %d: lan_ports=%s is not a range FIRST-LAST of at most 256 ports in "
                              "1..65535, so LAN scans keep to ports 7777-7808.",
                              path.c_str(), number, value);
            }
        }
    }
    std::fclose(f);
    // A room stands where the scans look unless the player chose its port.
    if (m->np_lan_scan_first && !port_read) std::snprintf(m->host_port, sizeof m->host_port, "%d", m->np_lan_scan_first);
    return true;
}

// Loads the file first, then hands its choices to the service, and picks the host address last
// because that step needs the preferred address just read. Without a service table only the model
// is filled.
void np_load_network_settings(LauncherModel* m) {
    const DravikLauncherCNetplayCallbacks* np = np_table(m);
    const bool read = np_load_network_settings_file(m);
    if (read && m->lobby_address[0] && np && np->set_lobby_url)
        np->set_lobby_url(np->user, m->lobby_address);
    if (np && m->np_lan_scan_first && np->lan_scan_ports_set &&
        np->lan_scan_ports_set(np->user, m->np_lan_scan_first, m->np_lan_scan_last) != 0) {
        std::fprintf(stderr, "[launcher] LAN scans cannot ask ports %d-%d; they ask 7777-7808\n", m->np_lan_scan_first,
                     m->np_lan_scan_last);
        std::snprintf(m->np_settings_note, sizeof m->np_settings_note,
                      "%s: LAN scans cannot ask ports %d-%d (lan_ports), so they keep to ports 7777-7808.",
                      settings_file().c_str(), m->np_lan_scan_first, m->np_lan_scan_last);
    }
    // These are sent even when no file was read, so the service gets the model's default as well.
    // The router flag is inverted on the way: 1 asks for ICE, 0 for the router mapping.
    if (np) {
        // The player's choice: relay a hosted match over ICE (the default) or through a router mapping.
        if (np->relay_via_ice_set) np->relay_via_ice_set(np->user, m->np_relay_via_router ? 0 : 1);
        if (np->relay_host_set) np->relay_host_set(np->user, 1);
    }
    np_refresh_host_ip(m);
}

// Rebuilds the list of addresses for hosting and settles on one. Without a service table the list
// and the chosen address stay as they are.
void np_refresh_host_ip(LauncherModel* m) {
    const DravikLauncherCNetplayCallbacks* np = np_table(m);
    if (!np) return;
    m->np_local_addr_count = 0;
    std::memset(m->np_local_addrs, 0, sizeof m->np_local_addrs);
    if (np->local_address_get) {
        auto get = np->local_address_get;
        // Asks by index until the callback reports no more, for at most the eight rows the model
        // holds.
        for (int i = 0; i < 8; ++i) {
            DravikLauncherCNetplayLocalAddress a{};
            if (!get(np->user, i, &a)) break;
            // Forces an end on both texts, so an array the callback filled to the last byte is
            // still a proper string.
            a.address[63] = a.adapter[63] = 0;
            add_address(m, a.address, a.adapter);
        }
    }
    // The single-address callback is a fallback for when the list gave no usable row. If that
    // yields nothing either, public_address reads "Unavailable" but np_preferred_ip is kept, so a
    // later refresh can still find the player's choice.
    if (m->np_local_addr_count == 0) {
        if (!np->local_ip) {
            np_put(m->public_address, "Unavailable");
            return;
        }
        char ip[64] = "";
        if (np->local_ip(np->user, ip, sizeof ip) && ip[0])
            add_address(m, ip, "Local network");
    }
    if (m->np_local_addr_count == 0) {
        np_put(m->public_address, "Unavailable");
        return;
    }
    // Looks for the preferred address, or the current one if there is no preference. When it is
    // not in the list, pick stays 0, and the first row becomes both the address shown and the new
    // preference.
    const char* want = m->np_preferred_ip[0] ? m->np_preferred_ip : m->public_address;
    int pick = 0;
    for (int i = 0; i < m->np_local_addr_count; ++i)
        if (std::strcmp(m->np_local_addrs[i].address, want) == 0) {
            pick = i;
            break;
        }
    char chosen[64];
    np_put(chosen, m->np_local_addrs[pick].address);
    np_put(m->public_address, chosen);
    np_put(m->np_preferred_ip, chosen);
}

bool np_mode_card(const LauncherTheme& t, const char* id, const char* title, const char* description, float width,
                  bool online) {
    // Scopes the "##card" id, which both cards share.
    ImGui::PushID(id);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // The invisible button takes the click and the focus; the card itself is painted over its
    // rectangle through the draw list, which does no layout of its own.
    const bool clicked = ImGui::InvisibleButton("##card", ImVec2(width, 150.f));
    // Focus counts as hover so that keyboard and gamepad players see which card they are on.
    const bool hot = ImGui::IsItemHovered() || ImGui::IsItemFocused();
    item_trace(id, true);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 q(p.x + width, p.y + 150.f);
    dl->AddRectFilled(p, q, th_u32(hot ? t.panel_hover : t.panel), 10.f);
    if (hot)
        dl->AddRect(p, q, th_u32(online ? np_heading(t) : t.info), 10.f, 0, 2.f);
    else
        dl->AddRect(p, q, th_u32(t.border), 10.f, 0, 1.f);
    dl->AddText(ImVec2(p.x + 20.f, p.y + 18.f), th_u32(online ? np_accent(t) : t.text), title);
    dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(p.x + 20.f, p.y + 50.f), th_u32(t.text_dim), description,
                nullptr, width - 20.f - 28.f);
    // Puts the cursor 14 pixels below the 150-pixel card, at its left edge.
    ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + 164.f));
    ImGui::PopID();
    return clicked;
}

namespace {

// One port: - and + around a field the keys type into. A press steps by 1; held past half a second
// a button runs, by 1, then 10, then 100 (a pad types nothing).
bool port_stepper(const char* id, int32_t* value) {
    bool changed = false;
    char name[48];
    const auto button = [&](const char* part, const char* glyph, int sign) {
        const bool pressed = glyph_button(part, glyph, ImVec2(32.f, 30.f));
        // Seconds the button just drawn has been held. ImGui keeps this in its internal context,
        // hence imgui_internal.h.
        const float held = ImGui::IsItemActive() ? GImGui->ActiveIdTimer : 0.f;
        const float was = held - ImGui::GetIO().DeltaTime, period = 0.06f;
        int by = pressed ? 1 : 0;
        // Steps when the hold time crosses a 0.06 s mark counted from 0.5 s. Going from 0.55 to
        // 0.57 s crosses the first mark (0.83 to 1.17) and steps; 0.57 to 0.59 s (1.17 to 1.5)
        // does not. At most one step happens per frame, of 10 after 1.5 s and 100 after 3 s.
        if (!pressed && held > 0.5f && int((held - 0.5f) / period) != int((was - 0.5f) / period))
            by = held > 3.f ? 100 : held > 1.5f ? 10 : 1;
        if (by) {
            *value = std::clamp(*value + sign * by, 1, 65535);
            changed = true;
        }
        std::snprintf(name, sizeof name, "lan_ports_%s_%s", id, part);
        item_trace(name, true);
    };
    // Both steppers use the same inner names, so the id keeps "first" and "last" apart.
    ImGui::PushID(id);
    button("minus", "-", -1);
    ImGui::SameLine(0.f, 6.f);
    ImGui::SetNextItemWidth(84.f);
    // Zero steps hide InputInt's own buttons. A typed number is not clamped here;
    // np_lan_ports_apply refuses it with a reason if it is out of range.
    ImGui::InputInt("##port", value, 0, 0);
    std::snprintf(name, sizeof name, "lan_ports_%s", id);
    item_trace(name, true);
    // Waiting until the field is left keeps half-typed numbers from being applied: typing 7800
    // does not try 7, 78 and 780 on the way.
    if (ImGui::IsItemDeactivatedAfterEdit()) changed = true;
    ImGui::SameLine(0.f, 6.f);
    button("plus", "+", 1);
    ImGui::PopID();
    return changed;
}

}  // namespace

void np_lan_ports_row(LauncherModel* m, const LauncherTheme& t) {
    if (!m) return;
    // Seeds the fields once from the range in effect. After that they hold the player's edits,
    // even refused ones, so that these can be corrected rather than typed again.
    if (!m->np_lan_edit_ready) {
        m->np_lan_edit_ready = true;
        m->np_lan_edit_first = m->np_lan_scan_first ? m->np_lan_scan_first : kLauncherLanScanFirst;
        m->np_lan_edit_last = m->np_lan_scan_first ? m->np_lan_scan_last : kLauncherLanScanLast;
    }
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(th_vec(t.text_dim), "%s", "LAN scan ports");
    if (ImGui::IsItemHovered())
        dui_tooltip("The ports this launcher asks for rooms on your network, and where a room you host stands.");
    ImGui::SameLine(0.f, 12.f);
    bool changed = port_stepper("first", &m->np_lan_edit_first);
    ImGui::SameLine(0.f, 10.f);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(th_vec(t.text_dim), "%s", "to");
    ImGui::SameLine(0.f, 10.f);
    // The stepper stands left of the ||, or a change in the first field would skip drawing the
    // second one for that frame.
    changed = port_stepper("last", &m->np_lan_edit_last) || changed;
    ImGui::SameLine(0.f, 16.f);
    const bool usual = m->np_lan_edit_first == kLauncherLanScanFirst && m->np_lan_edit_last == kLauncherLanScanLast;
    // Disabled when the fields show the usual range and no own range is set. Refused edits
    // therefore leave the button usable as a way back.
    ImGui::BeginDisabled(usual && !m->np_lan_scan_first);
    if (ImGui::Button("Usual ports##lan_ports_usual", ImVec2(0.f, 30.f))) {
        m->np_lan_edit_first = kLauncherLanScanFirst;
        m->np_lan_edit_last = kLauncherLanScanLast;
        changed = true;
    }
    ImGui::EndDisabled();
    item_trace("lan_ports_usual", !usual || m->np_lan_scan_first);
    // Runs on every reported change, so each step of a held button is applied and, if accepted,
    // saved.
    if (changed) np_lan_ports_apply(m, m->np_lan_edit_first, m->np_lan_edit_last);
    ImGui::PushTextWrapPos(0.f);
    if (m->np_lan_ports_error[0]) {
        ImGui::TextColored(th_vec(t.warning), "%s", m->np_lan_ports_error);
        item_trace("lan_ports_error", true);
    } else {
        ImGui::TextColored(np_faint(t),
                           "At most %d ports. A room you host moves to the first one when its port is not among them.",
                           kLauncherLanScanMostPorts);
    }
    ImGui::PopTextWrapPos();
}

void draw_netplay_mode_page(LauncherModel* m, const LauncherTheme* theme) {
    if (!m) return;
    const LauncherTheme& t = np_theme(theme);
    const DravikLauncherCNetplayCallbacks* np = np_table(m);
    if (np) np_view_combo(m);
    // Pumped before the account state is read below, so the cards are drawn from the state as it
    // is after the pump.
    if (np && np->pump) np->pump(np->user);
    ImGui::TextColored(th_vec(np_accent(t)), "%s", launcher_i18n_text("NETPLAY"));
    ImGui::Spacing();
    const float avail = ImGui::GetContentRegionAvail().x;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::min(760.f, avail));
    ImGui::TextColored(th_vec(t.text_dim), "%s",
                       "How do you want to play? You can change this any time by coming back here.");
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 18.f));

    // Below the wide layout the two cards share the width: 800 gives 385 each, and 385 + 24 + 385
    // = 794 still fits.
    const float card_w = avail > 900.f ? 420.f : (avail - 30.f) * 0.5f;
    const ImVec2 top = ImGui::GetCursorPos();

    // Online card state.
    const bool signin = np && np->account_login_begin && np->account_available &&
                        np->account_available(np->user) != 0;
    // -1 means there is no state to read, which matches none of the states tested below.
    const int state = np && np->account_state ? np->account_state(np->user) : -1;
    const bool has_connect = np && np->connect;
    bool online_enabled = false;
    const char* online_text = kOnlineUnavailable;
    const double now = np_clock_seconds();
    bool checking_long = false;
    // Decides whether the online card can be pressed and what it says. No branch enables it
    // without a connect callback. Every branch except the saved sign-in check resets the wait, so
    // a later check starts its five seconds afresh.
    if (!np) {
        quiet_signin_since = 0.0;
    } else if (!np->account_state) {
        quiet_signin_since = 0.0;
        online_enabled = has_connect;
        online_text = has_connect ? kSigninUnavailable : kOnlineUnavailable;
    } else if (signin && state == 1) {
        // A clock reading of 0 is stored as 1e-9, because 0.0 would mean that no wait is running
        // and would restart it each frame.
        if (quiet_signin_since == 0.0) quiet_signin_since = now > 0.0 ? now : 1e-9;
        // For the first five seconds of the check the card stays disabled; after that it opens, so
        // a check that never ends does not lock the player out.
        checking_long = now - quiet_signin_since > 5.0;
        if (!checking_long) {
            online_text = has_connect ? "Checking your saved sign-in\xE2\x80\xA6" : kOnlineUnavailable;
        } else {
            online_enabled = has_connect;
            online_text = has_connect ? kOnlineDescription : kOnlineUnavailable;
        }
    } else {
        quiet_signin_since = 0.0;
        online_enabled = has_connect;
        online_text = has_connect ? (signin ? kOnlineDescription : kSigninUnavailable) : kOnlineUnavailable;
    }

    if (np_mode_card(t, "lan", "LAN / Direct IP",
                     "Play with someone on your network, or connect straight to an address they give you. No "
                     "account, no lobby server.",
                     card_w, false)) {
        // Clears the list request and the old status before the view changes, so nothing from an
        // earlier online visit shows in LAN mode.
        m->netplay_list_requested = false;
        m->netplay_mode = 1;
        m->netplay_status[0] = 0;
        launcher_model_set_view(m, 3);
    }
    // The first card left the cursor below itself, so the second is placed from the saved corner,
    // 24 pixels to the right.
    ImGui::SetCursorPos(ImVec2(top.x + card_w + 24.f, top.y));
    ImGui::BeginDisabled(!online_enabled);
    const bool online = np_mode_card(t, "online", "Online Netplay", online_text, card_w, true);
    ImGui::EndDisabled();
    item_trace("online_card", online_enabled);
    if (online && online_enabled) {
        // The state is asked again at the click. A signed-in player goes on to the lobby; anyone
        // else is sent to view 9 with the netplay mode left as it was.
        if (np && np->account_state && np->account_state(np->user) == 2) {
            m->netplay_mode = 2;
            m->netplay_list_requested = false;
            np_put(m->netplay_status, "Connecting to lobby server\xE2\x80\xA6");
            launcher_model_set_view(m, 3);
        } else {
            launcher_model_set_view(m, 9);
        }
    }

    // Measured from the saved corner, 40 pixels below the 150-pixel cards, so the line does not
    // depend on which card was drawn last.
    ImGui::SetCursorPos(ImVec2(top.x, top.y + 190.f));
    // The rest is the account line, which has nothing to tell when sign-in is not possible.
    if (!signin) return;
    if (state == 2) {
        ImGui::TextColored(th_vec(t.text_dim), "%s", "Signed in as");
        ImGui::SameLine(0.f, 6.f);
        char shown[96];
        const char* h = account_handle(np);
        emoji_display(h ? h : "", shown, sizeof shown);
        ImGui::TextColored(th_vec(t.success), "%s", shown);
    } else if (state == 1) {
        ImGui::TextColored(th_vec(t.text_dim), "%s",
                           checking_long ? "Still checking your saved sign-in. Online play requires sign-in."
                                         : "Checking your saved sign-in\xE2\x80\xA6");
    } else if (state == 3) {
        // The reason is optional: without the callback, or with null or empty text, the line ends
        // after "Not signed in" and the dash is left out.
        const char* e = np->account_error ? np->account_error(np->user) : nullptr;
        const bool has = e && *e;
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 760.f);
        ImGui::TextColored(th_vec(t.warning), "Not signed in%s%s", has ? " \xE2\x80\x94 " : "", has ? e : "");
        ImGui::PopTextWrapPos();
    }
}
