/*
 * Translates between the device text and the source number, ignoring case and surrounding blanks.
 * The way back also takes the old text, because the number alone cannot hold a controller's name
 * or a device that was not offered.
 */
#include "launcher/launcher_device_names.h"

namespace KestrivelV4 {
namespace {

std::string trimmed(const std::string& s) {
    const char* ws = " \t\r\n\v\f";
    const size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

std::string lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

}  // namespace

int launcher_source_from_device(const std::string& device, bool mouse_offered, bool guncon_offered) {
    const std::string d = lowered(trimmed(device));
    if (d.empty() || d == "none") return 0;
    if (d == "keyboard") return 1;
    if (d == "mouse") return mouse_offered ? 3 : 0;
    if (d == "guncon") return guncon_offered ? 4 : 0;
    return 2;
}

std::string launcher_device_from_source(int source, const std::string& device, bool mouse_offered,
                                        bool guncon_offered) {
    if (source == 3 && mouse_offered) return "mouse";
    if (source == 4 && guncon_offered) return "guncon";
    // Source 0 may only mean that the device was not offered: old text "Mouse" without the offer
    // returns "mouse", not "none".
    if (source == 3 || source == 4 || source <= 0) {
        const std::string d = lowered(trimmed(device));
        if (!mouse_offered && d == "mouse") return "mouse";
        if (!guncon_offered && d == "guncon") return "guncon";
        return "none";
    }
    if (source == 1) return "keyboard";
    // With both offers false, 2 is left for "gamepad" or a controller's name, returned with its
    // case intact.
    if (launcher_source_from_device(device, false, false) == 2) return trimmed(device);
    return "gamepad";
}

}  // namespace KestrivelV4
