// What the setup host asks of the program that hosts it. The program fills the record at start;
// a member left null is skipped, which keeps the setup host's own behaviour.
#pragma once

struct SetupHostHooks {
    // Records a launcher status text under "bios" or "disc" for the start report.
    void (*note_launcher)(const char* key, const char* text);
};

extern SetupHostHooks g_setup_host_hooks;

void setup_host_hooks_install(const SetupHostHooks& hooks);
