// The console's CD-ROM response times as public test programs measured them on the hardware, in
// cycles from the command write to the interrupt flag: the table cdrom_latency's results are held to.
#pragma once

#include <cstdint>

namespace cdrom_console {

struct Range {
    const char* what;
    uint32_t low, high;
};

// In the order of cdrom_latency's results 0-8.
inline constexpr Range kLatencies[] = {
    {"GetStat ack (24,024..137,104)", 24024, 137104},
    {"Setloc ack (about 58,000)", 52000, 64000},
    {"Setmode ack (about 48,200)", 43000, 53000},
    {"Mute ack (about 49,500)", 44500, 54500},
    {"Init ack (69,456..93,696)", 69456, 93696},
    {"Init complete (about 476,000)", 430000, 520000},
    {"ReadN ack (34k..131k)", 34000, 131000},
    {"Pause ack (28.6k..43.9k)", 28600, 43900},
    {"Pause complete at double speed (about 1.04 M)", 960000, 1120000},
};

}  // namespace cdrom_console
