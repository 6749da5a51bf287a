// The registry of plugin debug commands.
#include "mods/mod_commands.h"

#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr int kMaxCommands = 16;

// A slot is free exactly when command is null; name and user mean nothing then.
struct Entry {
    std::string name;
    PsxModCommand command = nullptr;
    void* user = nullptr;
};

struct Registry {
    std::mutex mutex;
    Entry entries[kMaxCommands];
};

// Created on first use: plugins register before main, in any order of static construction.
Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

int psx_mod_register_command(const char* name, PsxModCommand command, void* user) {
    if (!name || !*name || std::strlen(name) > 63 || !command) return 0;
    std::lock_guard<std::mutex> lock(registry().mutex);
    Entry* free_slot = nullptr;
    for (Entry& e : registry().entries) {
        // The scan runs on past a free slot because the name may sit further down. With slot 0
        // free and the name in slot 3, slot 3 is replaced; stopping at slot 0 would register the
        // name twice.
        if (e.command && e.name == name) {
            e.command = command;
            e.user = user;
            return 1;
        }
        if (!e.command && !free_slot) free_slot = &e;
    }
    if (!free_slot) return 0;
    *free_slot = Entry{name, command, user};
    return 1;
}

void psx_mod_unregister_command(const char* name) {
    if (!name) return;
    std::lock_guard<std::mutex> lock(registry().mutex);
    for (Entry& e : registry().entries)
        if (e.command && e.name == name) e = Entry{};
}

int psx_mod_command_registered(const char* name) {
    if (!name) return 0;
    std::lock_guard<std::mutex> lock(registry().mutex);
    for (const Entry& e : registry().entries)
        if (e.command && e.name == name) return 1;
    return 0;
}

int psx_mod_run_command(const char* name, const char* args, char* reply, size_t cap) {
    if (!reply || cap == 0) return -1;
    // Cleared before the name is looked up, so an unknown name still leaves the caller an empty,
    // terminated text.
    reply[0] = '\0';
    if (!name) return -1;
    PsxModCommand command = nullptr;
    void* user = nullptr;
    {
        // The pair is copied under the lock and called after it is released: std::mutex is not
        // recursive, so a command that registers or runs another one would otherwise block on
        // itself.
        std::lock_guard<std::mutex> lock(registry().mutex);
        for (const Entry& e : registry().entries)
            if (e.command && e.name == name) {
                command = e.command;
                user = e.user;
                break;
            }
    }
    if (!command) return -1;
    const int result = command(args ? args : "", reply, cap, user);
    // Bounds the text even when the command filled the buffer: with cap 8, reply[7] becomes the
    // NUL.
    reply[cap - 1] = '\0';
    return result;
}
