// The console's CD-ROM response times as public test programs measured them on the hardware, in
// cycles from the command write to the interrupt flag: the table cdrom_latency's results are held to.
#pragma once

#include <cstdint>

namespace cdrom_console {

struct Range {
    uint32_t result;  // cdrom_latency's result word
    const char* what;
    uint32_t low, high;
};

inline constexpr Range kLatencies[] = {
    {0, "GetStat ack (24,024..137,104)", 24024, 137104},
    {1, "Setloc ack (about 58,000)", 52000, 64000},
    {2, "Setmode ack (about 48,200)", 43000, 53000},
    {3, "Mute ack (about 49,500)", 44500, 54500},
    {4, "Init ack (69,456..93,696)", 69456, 93696},
    {5, "Init complete (about 476,000)", 430000, 520000},
    {6, "ReadN ack (34k..131k)", 34000, 131000},
    {7, "Pause ack (28.6k..43.9k)", 28600, 43900},
    {8, "Pause complete at double speed (about 1.04 M)", 960000, 1120000},
    {11, "Pause complete at single speed (about 1.01 M)", 930000, 1090000},
};

}  // namespace cdrom_console
