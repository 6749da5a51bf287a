// The console's CD-ROM response times as public test programs measured them on the hardware, in
// cycles from the command write to the interrupt flag (cdrom_latency counts Init's and Pause's second
// responses from the command write too).
#pragma once

#include <cstdint>

namespace cdrom_console {

struct Range {
    uint32_t result;  // the program's result word
    const char* what;
    uint32_t low, high;
};

// A single answer lies within the spread the console showed over a hundred: the firmware's pass
// makes it jitter.
inline constexpr Range kLatencies[] = {
    {0, "GetStat ack (24,024..137,104)", 24024, 137104},
    {1, "Setloc ack (33,856..182,160)", 33856, 182160},
    {2, "Setmode ack (25,824..137,776)", 25824, 137776},
    {3, "Mute ack (26,736..150,672)", 26736, 150672},
    {4, "Init ack (69,456..93,696)", 69456, 93696},
    {5, "Init complete (138,448..600,632 after the ack)", 138448, 600632 + 93696},
    {6, "ReadN ack (34,232..131,448)", 34232, 131448},
    {7, "Pause ack (28,584..43,880)", 28584, 43880},
    {8, "Pause complete at double speed (1,028,832..1,046,336 after the ack)", 1028832, 1046336 + 43880},
    {11, "Pause complete at single speed (1,006,472..1,022,496 after the ack)", 1006472, 1022496 + 43880},
};

}  // namespace cdrom_console

namespace cdrom_console {

// cdrom_timing's spreads (min, average, max from result `base`) and single figures, held to what
// consoles measured: the ps1 test programs' timing log for the command answers, Init and Pause,
// the hardware reference's PSone figures for GetStat with the motor off, Stop and GetID. The sector
// period is the disc's own (the console's log, 1 % lower, also counts its own loop's overhead out).
// A fastest answer of 32 samples may lie a few thousand cycles above the fastest of the console's 100.
inline constexpr Range kDriveRules[] = {
    {0, "GetStat fastest, motor on (console 24,024)", 20500, 29500},
    {1, "GetStat average, motor on (console 45,993)", 39000, 53000},
    {3, "Setloc fastest (console 33,856)", 29000, 39000},
    {4, "Setloc average (console 57,955)", 49000, 66000},
    {6, "Setmode fastest (console 25,824)", 22000, 31000},
    {7, "Setmode average (console 48,242)", 41000, 55500},
    {9, "Mute fastest (console 26,736)", 23000, 32000},
    {10, "Mute average (console 49,548)", 42000, 57000},
    {12, "Init first response fastest (console 69,456)", 62500, 76500},
    {13, "Init first response average (console 75,086)", 67500, 82500},
    {14, "Init first response slowest (console 93,696)", 69456, 93696},
    {16, "Init second response average (console 476,300)", 428000, 524000},
    {19, "Pause first response while reading, average (console 36,716)", 31200, 42200},
    {20, "Pause first response while reading, slowest (console 43,880)", 28584, 48300},
    {22, "Pause second response at single speed, average (console 1,011,900)", 981000, 1042000},
    {25, "Pause second response at double speed, average (console 1,036,800)", 1005000, 1068000},
    {27, "GetStat fastest, motor off (PSone 18,491)", 16500, 21500},
    {28, "GetStat average, motor off (PSone 23,796)", 20200, 27400},
    {29, "GetStat slowest, motor off (PSone 37,874)", 18491, 37874},
    {30, "sector period at single speed (451,584)", 444800, 458400},
    {31, "sector period at double speed (225,792)", 222400, 229200},
    {32, "Stop second response from single speed (PSone 12,827,713..14,308,685)", 12827713, 14308685},
    {33, "Stop second response from double speed (PSone 25,446,251..26,391,302)", 25446251, 26391302},
    {34, "GetID second response (PSone 18,722..19,499)", 18722, 19499},
};

// The step between the answers to a command while the drive reads (the console's ten Pause answers
// lie on 28,600 plus 0 to 3 steps of this, within 230 cycles).
inline constexpr uint32_t kReadTick = 5070;

}  // namespace cdrom_console

namespace cdrom_console {

// cdrom_seek's figures against the ps1 test programs' timing log, which reads 100 sectors from
// 00:02:16 and pauses, five times at each speed. The log's sector intervals leave its own loop out
// (about 5,500 cycles at single speed, 3,600 at double); the figures here add it back. Its first
// sectors follow a seek back over the 100 sectors just read; at double speed also a change of speed.
// Where the head lands spreads a first sector over a quarter of a period around its average, so an
// average of four lies within 9 % of the console's.
inline constexpr Range kReadRules[] = {
    {0, "sector interval at single speed, fastest (console 421,760)", 409000, 434000},
    {1, "sector interval at single speed, average (451,584)", 450584, 452584},
    {2, "sector interval at single speed, slowest (console 475,888)", 462000, 490000},
    {3, "sector interval at double speed, fastest (console 190,122)", 184000, 206000},
    {4, "sector interval at double speed, average (225,792)", 224792, 226792},
    {5, "sector interval at double speed, slowest (console 253,314)", 240000, 261000},
    {7, "first sector after ReadN at single speed, average (console 734,096)", 668000, 800000},
    {10, "first sector after ReadN at double speed after a change of speed, average (console 943,066)", 858000, 1028000},
};

}  // namespace cdrom_console
