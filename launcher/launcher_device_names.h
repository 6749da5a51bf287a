// A player's input device between the settings' text and the launcher's source number (0 none,
// 1 keyboard, 2 gamepad, 3 PS1 mouse, 4 GunCon).
#pragma once

#include <string>

namespace KestrivelV4 {
int launcher_source_from_device(const std::string& device, bool mouse_offered, bool guncon_offered);
// A device the launcher cannot show ("mouse" or "guncon" without their offer) survives the way
// back; a particular controller's name stays chosen for the gamepad source.
std::string launcher_device_from_source(int source, const std::string& device, bool mouse_offered, bool guncon_offered);
}  // namespace KestrivelV4
