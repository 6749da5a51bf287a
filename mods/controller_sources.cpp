// Controller sources and pad transforms for slots 0 and 1 (see controller_sources.h).
#include "mods/controller_sources.h"

#include "platform/log.h"

namespace {

// Keeps one controller source and one pad transform per slot in two static arrays, and checks what
// the plugin callbacks answer before handing it on. A source's answer is sampled, checked and
// cached until mod_controller_source_begin_frame drops it, while a transform's callback runs again
// on each call. Removing either one leaves a release flag behind, which the next sample or run
// turns into a neutral result and clears.
constexpr unsigned kSlots = 2, kLogEvery = 600;

// The release flag outlives the source pointer, since it is needed once the source is gone.
// cache_released is stored with the cached state so that repeated samples in one frame agree on
// both.
struct SourceSlot {
    int (*source)(PSXModControllerState*);
    bool connected, release;
    PSXModControllerState cache;
    bool cache_valid, cache_released;
    uint32_t bad_count;
};

// xf is a copy of the registration, so the caller's struct need not outlive the call; the callback
// is handed a pointer to this copy.
struct TransformSlot {
    PSXModPadTransform xf;
    bool active, release;
    uint32_t bad_count;
};

SourceSlot s_sources[kSlots];
TransformSlot s_transforms[kSlots];

// Buttons are active low, so 0xFFFF means nothing pressed; 128 is a centred stick.
PSXModControllerState neutral_state() { return {28, 0xFFFF, 128, 128, 128, 128, 1}; }

bool valid_state(const PSXModControllerState& s) {
    return s.struct_size == 28 && s.buttons <= 0xFFFF && s.left_x <= 255 && s.left_y <= 255 && s.right_x <= 255 &&
           s.right_y <= 255 && s.analog <= 1;
}

bool valid_output(const PSXModPadOutput& o, uint32_t allowed) {
    // The pad type is bounded before it is used as a shift count. With allowed 5 (binary 101),
    // types 0 and 2 pass, while type 1 gives 5 >> 1 = 2, whose low bit is 0, and is refused.
    if (o.struct_size != 40 || o.buttons > 0xFFFF || o.pad_type > 3 || !((allowed >> o.pad_type) & 1u)) return false;
    const uint32_t analog[7] = {o.left_x, o.left_y, o.right_x, o.right_y, o.extra[0], o.extra[1], o.extra[2]};
    for (uint32_t v : analog)
        if (v > 255) return false;
    return true;
}

}  // namespace

int psx_mod_set_controller_source(unsigned slot, int (*source)(PSXModControllerState*)) {
    if (slot >= kSlots) return 0;
    SourceSlot& s = s_sources[slot];
    // Swapping one source for another owes no release, and a new source cancels one still owed.
    // Clearing an already empty slot leaves the flag as it was, so a repeated removal does not
    // lose the release.
    if (s.source)
        s.release = source == nullptr;
    else if (source)
        s.release = false;
    s.source = source;
    s.connected = source != nullptr;
    // Dropping the cache lets the change take effect within the current frame.
    s.cache_valid = false;
    s.bad_count = 0;
    return 1;
}

int psx_mod_set_controller_source_connected(unsigned slot, unsigned connected) {
    if (slot >= kSlots || !s_sources[slot].source || connected > 1) return 0;
    s_sources[slot].connected = connected != 0;
    return 1;
}

bool mod_controller_source_present(int slot) {
    // A slot that only owes its release counts as not present, though sampling it still returns 1
    // once.
    return slot >= 0 && unsigned(slot) < kSlots && s_sources[slot].source != nullptr;
}

bool mod_controller_source_connected(int slot) {
    return mod_controller_source_present(slot) && s_sources[slot].connected;
}

void mod_controller_source_begin_frame() {
    for (SourceSlot& s : s_sources) s.cache_valid = false;
}

int mod_controller_source_sample(int slot, PSXModControllerState* state, int* released) {
    if (released) *released = 0;
    if (!state || slot < 0 || unsigned(slot) >= kSlots) return 0;
    SourceSlot& s = s_sources[slot];
    if (s.cache_valid) {
        *state = s.cache;
        if (released) *released = s.cache_released;
        return 1;
    }
    PSXModControllerState delivered = neutral_state();
    bool release = false;
    if (!s.source) {
        // Nothing is cached here, so a source installed later in the same frame is still asked.
        if (!s.release) return 0;
        release = true;
    } else if (s.release) {
        release = true;
    } else {
        // The answer starts out neutral, so a source may fill in only the fields it changes. A
        // source that returns 0 still keeps the slot: neutral is delivered, without a log line.
        PSXModControllerState answer = neutral_state();
        if (s.source(&answer)) {
            if (valid_state(answer)) {
                delivered = answer;
                // A digital pad has no sticks, so whatever axes the source left are centred.
                if (!delivered.analog)
                    delivered.left_x = delivered.left_y = delivered.right_x = delivered.right_y = 128;
            } else {
                // The count is tested before the increment and printed after it, so the logged
                // totals are 1, 601, 1201 and so on.
                if (s.bad_count++ % kLogEvery == 0)
                    platform::log_raw(
                        "kestrivel: mod controller source (player %u) returned an invalid state (struct_size %u, "
                        "expected %u; buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral (%u so "
                        "far)\n",
                        unsigned(slot), answer.struct_size, 28u, answer.buttons, answer.left_x, answer.left_y,
                        answer.right_x, answer.right_y, answer.analog, s.bad_count);
            }
        }
    }
    // The debt is paid once; later samples in this frame read it from the cache.
    if (release) s.release = false;
    s.cache = delivered;
    s.cache_released = release;
    s.cache_valid = true;
    *state = delivered;
    if (released) *released = release;
    return 1;
}

void mod_controller_source_reset() {
    for (SourceSlot& s : s_sources) {
        // Must be read before the slot is overwritten on the next line.
        const bool had = s.source != nullptr;
        s = SourceSlot{};
        s.release = had;
    }
}

int psx_mod_set_pad_transform(unsigned slot, const PSXModPadTransform* registration) {
    if (slot >= kSlots) return 0;
    TransformSlot& t = s_transforms[slot];
    if (!registration) {
        // Conditional, so removing twice does not clear a release still owed.
        if (t.active) t.release = true;
        t.active = false;
        t.xf = PSXModPadTransform{};
        return 1;
    }
    const PSXModPadTransform& r = *registration;
    // The range checks come first and keep the shift below 4. With allowed_types 6, initial types
    // 1 and 2 are accepted, 0 and 3 refused.
    if (r.struct_size != 24 || !r.callback || r.allowed_types < 1 || r.allowed_types > 15 || r.initial_type > 3 ||
        !((r.allowed_types >> r.initial_type) & 1u)) {
        platform::log_raw(
            "kestrivel: mod pad transform (player %u) rejected: struct_size %u (expected %u), callback %s, "
            "allowed_types 0x%x, initial_type %u\n",
            slot, r.struct_size, 24u, r.callback ? "set" : "NULL", r.allowed_types, r.initial_type);
        return 0;
    }
    t.xf = r;
    t.active = true;
    t.release = false;
    t.bad_count = 0;
    return 1;
}

int mod_pad_transform_initial_type(int slot) {
    if (slot < 0 || unsigned(slot) >= kSlots || !s_transforms[slot].active) return -1;
    return int(s_transforms[slot].xf.initial_type);
}

int mod_pad_transform_run(int slot, const PSXModPadFrame* frame, const PSXModPadOutput* incoming,
                          PSXModPadOutput* output) {
    if (slot < 0 || unsigned(slot) >= kSlots || !output || !frame) return 0;
    TransformSlot& t = s_transforms[slot];
    const PSXModPadOutput start =
        incoming ? *incoming
                 : PSXModPadOutput{40, frame->buttons, frame->pad_type, frame->a0, frame->a1, frame->a2, frame->a3,
                                   {0, 0, 0}};
    // Keeps the incoming pad type, so a release or a malformed answer does not switch the kind of
    // controller.
    const PSXModPadOutput neutral{40, 0xFFFF, start.pad_type, 128, 128, 128, 128, {0, 0, 0}};
    if (!t.active) {
        if (!t.release) return 0;
        t.release = false;
        *output = neutral;
        return 1;
    }
    // The callback edits a copy, so output stays untouched when it declines the frame.
    PSXModPadOutput work = start;
    if (!t.xf.callback(frame, &work, &t.xf, unsigned(slot))) return 0;
    if (valid_output(work, t.xf.allowed_types)) {
        *output = work;
        return 1;
    }
    if (t.bad_count++ % kLogEvery == 0)
        platform::log_raw(
            "kestrivel: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, buttons "
            "0x%x); delivering neutral (%u so far)\n",
            unsigned(slot), work.struct_size, work.pad_type, work.buttons, t.bad_count);
    *output = neutral;
    return 1;
}

void mod_pad_transform_reset() {
    for (TransformSlot& t : s_transforms) {
        const bool had = t.active;
        t = TransformSlot{};
        t.release = had;
    }
}
