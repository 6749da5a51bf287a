/*
 * Holds the constant tables that describe the supported consoles and picks one by platform name. A
 * profile is a plain aggregate that points at the button, pad-mode, screen and file-pattern tables
 * above it. All of them live as long as the program, so a caller can keep the returned pointer and
 * must not free it. The lookup folds case, and only a null name yields null.
 */
#include "launcher/launcher_profiles.h"

#include "launcher/launcher_game_info.h"

namespace {

// Index and code agree in this table: "Cross" sits at index 6 and has code 6.
const LauncherPadButton kPsxButtons[] = {
    {"Up", 0},           {"Down", 1},          {"Left", 2},          {"Right", 3},          {"Triangle", 4},
    {"Circle", 5},       {"Cross", 6},         {"Square", 7},        {"L1", 8},             {"L2", 9},
    {"R1", 10},          {"R2", 11},           {"L3", 12},           {"R3", 13},            {"Start", 14},
    {"Select", 15},      {"L-Stick Up", 16},   {"L-Stick Down", 17}, {"L-Stick Left", 18},  {"L-Stick Right", 19},
    {"R-Stick Up", 20},  {"R-Stick Down", 21}, {"R-Stick Left", 22}, {"R-Stick Right", 23},
};
// The PS1 profile and kPsxPadModes write 24 as a literal, so a button added or dropped stops the
// build here instead of leaving a wrong count.
static_assert(sizeof kPsxButtons / sizeof kPsxButtons[0] == 24);

// The mode number is a value of its own, not an index: this entry sits at index 0 and carries mode
// 1.
const LauncherPadMode kPsxPadModes[] = {{1, "Auto", 24}};
const LauncherPadMode kGenesisPadModes[] = {{0, "3-Button", 8}, {1, "6-Button", 12}};

// The Game Boy and Game Boy Color profiles both point here with a literal count of 7, so a change
// of length must be made in both.
const char* const kGbScreens[] = {"DMG",          "Game Boy Pocket",  "Game Boy Light",
                                  "Black & White", "Amber (Phosphor)", "Super Game Boy",
                                  "Super Game Boy (No Border)"};
const char* const kGbaScreens[] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};
// The profile has no count field for renderer labels, so a reader of this table must know that it
// has two entries.
const char* const kNesRenderers[] = {"Accelerated", "Software"};

// The length of a pattern table is repeated by hand in its profile, 4 here. A larger count would
// read past the array, a smaller one would hide the last patterns.
const char* const kPsxPatterns[] = {"*.cue", "*.bin", "*.car", "*.chd"};
const char* const kSnesPatterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};
const char* const kN64Patterns[] = {"*.z64", "*.n64", "*.v64"};
const char* const kNesPatterns[] = {"*.nes"};
const char* const kGenesisPatterns[] = {"*.bin", "*.md", "*.gen", "*.smd"};
const char* const kGbaPatterns[] = {"*.gba", "*.bin", "*.agb"};
const char* const kGbPatterns[] = {"*.gb", "*.gbc", "*.sgb"};
// Shares .gb and .gbc with kGbPatterns, so the extension alone does not tell which of the two
// profiles a ROM belongs to.
const char* const kGbcPatterns[] = {"*.gbc", "*.gb", "*.cgb"};
const char* const kNdsPatterns[] = {"*.nds", "*.srl"};
const char* const kVbPatterns[] = {"*.vb", "*.vboy", "*.bin"};
const char* const kCdiPatterns[] = {"*.cue", "*.bin"};

}  // namespace

// Only the PS1 profile lists its buttons by name; the others give their counts.
const LauncherSystemProfile kSystemProfilePsx = {
    "psx", "PLAYSTATION", "psx", "Disc", kPsxButtons, 24, "pad.tga", "pad_analog.tga", "pad_digital.tga", 8,
    kPsxPadModes, 1, 0, 1, 2, 2, 0, 1, 0, 0x07FFC391u, nullptr, 0, kPsxPatterns, 4,
    "PlayStation disc (.cue .bin .car .chd)", nullptr, 1, "brand_psx.tga", nullptr};
// Values are positional, in the field order of LauncherSystemProfile: a field inserted in the
// struct must be inserted in all the profiles, and between int32_t neighbours a slip still
// compiles. The mask 0xC7FF sets bits 0 to 10, 14 and 15, so hotkeys 11 to 13 are not offered.
const LauncherSystemProfile kSystemProfileSnes = {
    "snes", "SUPER NINTENDO", nullptr, "ROM", nullptr, 12, "pad.tga", nullptr, nullptr, 8, nullptr, 0, 0, 0, 1, 0, 0, 0,
    0, 0xC7FFu, nullptr, 0, kSnesPatterns, 4, "SNES ROM (.sfc .smc .fig .swc)", nullptr, 0, nullptr, nullptr};
// The one profile with offer_paks set. Its hotkey_mask of 0 offers no hotkey.
const LauncherSystemProfile kSystemProfileN64 = {
    "n64", "NINTENDO 64", "n64", "ROM", nullptr, 18, "pad_n64.tga", nullptr, nullptr, 4, nullptr, 0, 1, 0, 1, 0, 0, 0,
    0, 0, nullptr, 0, kN64Patterns, 3, "N64 ROM (.z64 .n64 .v64)", nullptr, 0, nullptr, "wordmark_n64.tga"};
const LauncherSystemProfile kSystemProfileNes = {
    "nes", "NINTENDO ENTERTAINMENT SYSTEM", "nes", "ROM", nullptr, 8, "pad_nes.tga", nullptr, nullptr, 4, nullptr, 0,
    0, 0, 1, 0, 0, 0, 0, 0, nullptr, 0, kNesPatterns, 1, "NES ROM (.nes)", kNesRenderers, 1, "brand_nes.tga", nullptr};
const LauncherSystemProfile kSystemProfileGenesis = {
    "genesis", "SEGA GENESIS", "genesis", "ROM", nullptr, 12, "pad_genesis.tga", nullptr, nullptr, 4, kGenesisPadModes,
    2, 0, 0, 1, 0, 1, 0, 0, 0, nullptr, 0, kGenesisPatterns, 4, "Sega Genesis ROM (.bin/.md/.gen/.smd)", nullptr, 0,
    "brand_genesis.tga", nullptr};
// 0x3F5 is 11 1111 0101 in binary: hotkeys 0, 2 and 4 to 9 are offered, 1 and 3 are not.
const LauncherSystemProfile kSystemProfileGba = {
    "gba", "GAME BOY ADVANCE", "gba", "ROM", nullptr, 10, "pad_gba.tga", nullptr, nullptr, 1, nullptr, 0, 0, 0, 1, 0, 0,
    0, 0, 0x3F5u, kGbaScreens, 5, kGbaPatterns, 3, "Game Boy Advance ROM (.gba)", nullptr, 0, nullptr, nullptr};
const LauncherSystemProfile kSystemProfileGb = {
    "gb", "GAME BOY", "gb", "ROM", nullptr, 8, "pad_gb.tga", nullptr, nullptr, 1, nullptr, 0, 0, 0, 1, 0, 0, 0, 0, 0,
    kGbScreens, 7, kGbPatterns, 3, "Game Boy ROM (.gb/.gbc)", nullptr, 0, "brand_gb.tga", nullptr};
const LauncherSystemProfile kSystemProfileGbc = {
    "gbc", "GAME BOY COLOR", "gbc", "ROM", nullptr, 8, "pad_gbc.tga", nullptr, nullptr, 1, nullptr, 0, 0, 0, 1, 0, 0,
    0, 0, 0, kGbScreens, 7, kGbcPatterns, 3, "Game Boy Color ROM (.gbc/.gb)", nullptr, 0, "brand_gbc.tga", nullptr};
const LauncherSystemProfile kSystemProfileNds = {
    "nds", "NINTENDO DS", "nds", "ROM", nullptr, 12, "pad_nds.tga", nullptr, nullptr, 1, nullptr, 0, 0, 0, 1, 0, 0, 0,
    0, 0, nullptr, 0, kNdsPatterns, 2, "Nintendo DS ROM (.nds .srl)", nullptr, 1, "brand_nds.tga", nullptr};
const LauncherSystemProfile kSystemProfile_vb = {
    "vb", "VIRTUAL BOY", nullptr, "ROM", nullptr, 14, "pad.tga", nullptr, nullptr, 4, nullptr, 0, 0, 0, 1, 0, 0, 0, 0,
    0x7FFu, nullptr, 0, kVbPatterns, 3, "Virtual Boy ROM (.vb .vboy .bin)", nullptr, 0, nullptr, nullptr};
// The pad, brand and wordmark images are all null here, so code that draws a profile has to cope
// with missing pictures.
const LauncherSystemProfile kSystemProfileCdi = {
    "cdi", "PHILIPS CD-I", "cdi", "Disc", nullptr, 6, nullptr, nullptr, nullptr, 1, nullptr, 0, 0, 0, 1, 0, 0, 1, 1, 0,
    nullptr, 0, kCdiPatterns, 2, "CD-i disc (.cue .bin)", nullptr, 1, nullptr, nullptr};
// There are no file patterns and no filter label, so a reader must accept a null table with a
// count of 0.
const LauncherSystemProfile kSystemProfile_smsgg = {
    "smsgg", "MASTER SYSTEM", nullptr, "ROM", nullptr, 12, "pad.tga", nullptr, nullptr, 2, nullptr, 0, 0, 0, 1, 0, 0, 0,
    0, 0x7FFu, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr};

const LauncherSystemProfile* launcher_profile_by_platform_name(const char* name) {
    if (!name) return nullptr;
    struct Entry {
        const char* name;
        const LauncherSystemProfile* profile;
    };
    // Whole names are compared, so "GAME BOY" does not catch "GAME BOY COLOR" and the order of
    // entries is free. Profile ids are not listed apart from "genesis": "n64" falls through to the
    // SNES profile.
    static const Entry kNames[] = {
        {"PHILIPS CD-I", &kSystemProfileCdi},
        {"PLAYSTATION", &kSystemProfilePsx},
        {"SUPER NINTENDO", &kSystemProfileSnes},
        {"NINTENDO 64", &kSystemProfileN64},
        {"SEGA GENESIS", &kSystemProfileGenesis},
        {"genesis", &kSystemProfileGenesis},
        {"GAME BOY ADVANCE", &kSystemProfileGba},
        {"NINTENDO ENTERTAINMENT SYSTEM", &kSystemProfileNes},
        {"NINTENDO", &kSystemProfileNes},
        {"FAMICOM", &kSystemProfileNes},
        {"FAMICOM DISK SYSTEM", &kSystemProfileNes},
        {"GAME BOY COLOR", &kSystemProfileGbc},
        {"GAME BOY", &kSystemProfileGb},
        {"NINTENDO DS", &kSystemProfileNds},
        {"MASTER SYSTEM", &kSystemProfile_smsgg},
        {"VIRTUAL BOY", &kSystemProfile_vb},
    };
    for (const Entry& e : kNames)
        if (lps_streq_ci(name, e.name)) return e.profile;
    // The result alone does not tell an unknown platform from a real SNES one.
    return &kSystemProfileSnes;
}
