/*
 * Holds at most one note per fall-back kind in a fixed array under one mutex: noting appends,
 * taking advances a read index, and clearing rewinds both and lets each kind be noted again.
 */
#include "netplay/qnet/qnet_fallbacks.h"

#include <mutex>

namespace {

// delay_sync_forced must stay the last enumerator: a kind added behind it would fail the range
// check and never be noted.
constexpr int kKinds = int(QNetFallback::delay_sync_forced) + 1;

struct Note {
    QNetFallback kind;
    int value;
};

// ICE agents note from libnice's thread, the lobby from the launcher's, the driver from the frame loop.
std::mutex s_lock;
Note s_notes[kKinds];
int s_count = 0, s_taken = 0;
bool s_noted[kKinds];

}  // namespace

void qnet_fallback_note(QNetFallback kind, int value) {
    const int k = int(kind);
    if (k < 0 || k >= kKinds) return;
    std::lock_guard<std::mutex> guard(s_lock);
    if (s_noted[k]) return;
    s_noted[k] = true;
    // Stays in bounds because s_noted admits each kind once between clears.
    s_notes[s_count++] = Note{kind, value};
}

bool qnet_fallback_take(QNetFallback* kind, int* value) {
    std::lock_guard<std::mutex> guard(s_lock);
    if (s_taken >= s_count) return false;
    const Note& n = s_notes[s_taken++];
    if (kind) *kind = n.kind;
    if (value) *value = n.value;
    return true;
}

void qnet_fallback_clear() {
    std::lock_guard<std::mutex> guard(s_lock);
    s_count = s_taken = 0;
    for (bool& b : s_noted) b = false;
}
