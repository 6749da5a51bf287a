// No OpenXR runtime is compiled into this build (Debian ships only the loader): the statistics
// stay zero with the stage "off" until XR output is asked for, which names it "not_compiled" and is
// refused. What works without a runtime is checking and storing what mods inject and the reads
// that apply it.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <numbers>

#include "render/openxr.h"
#include "render/xr/openxr_mod.h"

namespace {

// Answers each XR call from state kept in this namespace. Injected controller and hand records are
// validated, then stored beside an override flag; psx_openxr_input turns the controller record
// into the current input, masks it and publishes a snapshot, while psx_openxr_hands copies out
// either the injected or the empty hands record. Psx_openxr_shutdown drops both overrides, so
// records must be injected after psx_openxr_enable, which calls it. The pose override and native
// surface are separate state that shutdown leaves alone. The psx_mod_ calls either forward to
// these functions or answer 0.
OpenXrStats s_stats{};
OpenXrInput s_snapshot{};
XrInputRecord s_input{}, s_injected{};
int s_input_override = 0;
OpenXrHands s_hands{}, s_hands_injected{};
int s_hands_override = 0;
// Counts resets and accepted hands overrides alike, and shutdown does not rewind it, so a reader
// can tell a new hands record from an old one by the number alone.
uint32_t s_hands_sequence = 0;
double s_pose_offset[3] = {}, s_pose_pitch = 0.0;
// Set by either pose setter and cleared only by psx_openxr_pose_clear; psx_openxr_pose_bob does
// nothing while it is 0.
int s_pose_armed = 0;
OpenXrNativeSurface s_native{};

// Both bounds are inclusive. NaN and infinities are refused by the isfinite test.
bool finite_in(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }
bool flag(uint32_t v) { return v <= 1; }

// Leaves an empty record that still carries a valid size, the largest possible age and a fresh
// sequence number. It touches neither s_hands_injected nor its flag, so an active hands override
// survives it.
void reset_hands() {
    s_hands = OpenXrHands{};
    s_hands.size = sizeof(OpenXrHands);
    s_hands.age_ms = 0xFFFFFFFF;
    s_hands.sequence = ++s_hands_sequence;
}

// The four components must be finite in either mode, but the length is tested only on request: an
// all-zero quaternion passes with check_norm false and fails with it true, since its squared norm
// of 0 is below 0.5. This lets a record leave unused orientations blank.
bool quaternion_ok(const float q[4], bool check_norm) {
    double n2 = 0.0;
    for (int i = 0; i < 4; i++) {
        if (!std::isfinite(q[i])) return false;
        n2 += double(q[i]) * double(q[i]);
    }
    return !check_norm || (n2 >= 0.5 && n2 <= 1.5);
}

bool position_ok(const float p[3]) {
    for (int i = 0; i < 3; i++)
        if (!finite_in(p[i], -100.0f, 100.0f)) return false;
    return true;
}

// The synthetic and sequence fields are not checked because psx_openxr_input overwrites both.
// Buttons are masks of four bits, hence the limit of 15.
bool input_valid(const XrInputRecord& r) {
    if (r.size != sizeof(XrInputRecord) || !flag(r.focused)) return false;
    for (int h = 0; h < 2; h++) {
        if (!flag(r.active[h]) || !flag(r.trigger_active[h]) || !flag(r.squeeze_active[h])) return false;
        if (!finite_in(r.stick[h][0], -1.0f, 1.0f) || !finite_in(r.stick[h][1], -1.0f, 1.0f)) return false;
        if (!finite_in(r.trigger[h], 0.0f, 1.0f) || !finite_in(r.squeeze[h], 0.0f, 1.0f)) return false;
        if (r.buttons[h] > 15 || r.buttons_active[h] > 15) return false;
    }
    return true;
}

// Runs at the end of each successful psx_openxr_input, so the snapshot holds the values after
// masking. Reading the snapshot neither advances the sequence nor applies a newly injected record.
void publish_snapshot() {
    OpenXrInput& s = s_snapshot;
    s = OpenXrInput{};
    s.sequence = s_input.sequence;
    s.synthetic = int32_t(s_input.synthetic);
    s.focused = int32_t(s_input.focused);
    for (int h = 0; h < 2; h++) {
        s.active[h] = int32_t(s_input.active[h]);
        s.stick[h][0] = s_input.stick[h][0];
        s.stick[h][1] = s_input.stick[h][1];
        s.trigger[h] = s_input.trigger[h];
        s.squeeze[h] = s_input.squeeze[h];
        s.trigger_active[h] = int32_t(s_input.trigger_active[h]);
        s.squeeze_active[h] = int32_t(s_input.squeeze_active[h]);
        s.buttons[h] = s_input.buttons[h];
        s.buttons_active[h] = s_input.buttons_active[h];
    }
}

void stats_reset() {
    s_stats = OpenXrStats{};
    std::strcpy(s_stats.stage, "off");
}

// Runs the resets during static initialisation, so the stage reads "off" and the hands record has
// its size before any enable call.
const bool s_ready = [] {
    stats_reset();
    reset_hands();
    return true;
}();

}  // namespace

void psx_openxr_stats(OpenXrStats* out) {
    if (out) *out = s_stats;
}

void psx_openxr_views(OpenXrViews* out) {
    if (out) *out = OpenXrViews{};
}

void psx_openxr_input_snapshot(OpenXrInput* out) {
    if (out) *out = s_snapshot;
}

int psx_openxr_hands(OpenXrHands* hands) {
    // The caller must fill in size before the call; a mismatch is refused with the record
    // unwritten.
    if (!hands || hands->size != sizeof(OpenXrHands)) return 0;
    *hands = s_hands_override ? s_hands_injected : s_hands;
    if (!s_hands_override) {
        hands->size = sizeof(OpenXrHands);
        hands->age_ms = 0xFFFFFFFF;
    }
    return 1;
}

int psx_mod_openxr_enable(int on) { return psx_openxr_enable(on); }

void psx_mod_openxr_recenter() { psx_openxr_recenter(); }

int psx_openxr_enable(int on) {
    // Shutdown comes first to drop the input and hands state; stats_reset then clears the
    // statistics and writes "off", which the next line replaces, so the stage name has to be set
    // last.
    psx_openxr_shutdown();
    stats_reset();
    std::strcpy(s_stats.stage, "not_compiled");
    return on ? 0 : 1;
}

void psx_openxr_shutdown() {
    s_stats.enabled = 0;
    s_input = XrInputRecord{};
    s_snapshot = OpenXrInput{};
    reset_hands();
    s_input_override = 0;
    // With the flag down, psx_openxr_hands goes back to the empty record made by reset_hands
    // above.
    s_hands_override = 0;
    s_hands_injected = OpenXrHands{};
}

int psx_openxr_session_active(int) { return 0; }

uint32_t psx_openxr_recenter() {
    reset_hands();
    // reset_hands has already advanced the counter, so this is the number of the record now in
    // s_hands. An injected hands record stays in force.
    return s_hands_sequence;
}

int psx_openxr_input_override(const XrInputRecord* record) {
    if (!record) {
        s_input_override = 0;
        s_injected = XrInputRecord{};
        return 1;
    }
    // Validation comes before any store, so a refused record leaves the earlier override and its
    // flag as they were.
    if (!input_valid(*record)) return 0;
    s_injected = *record;
    s_input_override = 1;
    return 1;
}

int psx_openxr_input(XrInputRecord* out) {
    if (!out || out->size != sizeof(XrInputRecord)) return 0;
    // Taken before s_input is cleared, so the count runs on across reads whether or not an
    // override is active. A refused call does not advance it.
    const uint64_t sequence = s_input.sequence + 1;
    s_input = XrInputRecord{};
    s_input.size = sizeof(XrInputRecord);
    s_input.sequence = sequence;
    if (!s_input_override) {
        reset_hands();
    } else {
        // Works on a copy: the masking below never alters s_injected, and each later read starts
        // again from the full injected record. The sequence is put back afterwards because the
        // copy brings the injected one with it.
        s_input = s_injected;
        s_input.synthetic = 1;
        s_input.sequence = sequence;
        // Without focus the controls read as neutral, yet the active flags keep their injected
        // values. The hands record is reset as well.
        if (!s_input.focused) {
            std::memset(s_input.stick, 0, sizeof s_input.stick);
            std::memset(s_input.trigger, 0, sizeof s_input.trigger);
            std::memset(s_input.squeeze, 0, sizeof s_input.squeeze);
            std::memset(s_input.buttons, 0, sizeof s_input.buttons);
            reset_hands();
        } else {
            for (int h = 0; h < 2; h++) {
                if (!s_input.active[h]) s_input.stick[h][0] = s_input.stick[h][1] = 0.0f;
                if (!s_input.trigger_active[h]) s_input.trigger[h] = 0.0f;
                if (!s_input.squeeze_active[h]) s_input.squeeze[h] = 0.0f;
                // Drops buttons whose source is inactive: buttons 11 with buttons_active 3 gives
                // 3.
                s_input.buttons[h] &= s_input.buttons_active[h];
            }
        }
    }
    publish_snapshot();
    *out = s_input;
    return 1;
}

int psx_openxr_hands_override(const OpenXrHands* record) {
    if (!record) {
        s_hands_override = 0;
        s_hands_injected = OpenXrHands{};
        reset_hands();
        return 1;
    }
    const OpenXrHands& r = *record;
    if (r.size != sizeof(OpenXrHands) || r.focused < 0 || r.focused > 1 || r.origin_valid < 0 || r.origin_valid > 1)
        return 0;
    // The origin orientation needs a plausible length only when the origin is declared valid; its
    // position must be within 100 on each axis in both cases.
    if (!position_ok(r.origin_position_m) || !quaternion_ok(r.origin_orientation_xyzw, r.origin_valid == 1)) return 0;
    for (int h = 0; h < 2; h++)
        for (int j = 0; j < 2; j++) {
            const OpenXrHandPose& p = r.pose[h][j];
            // Either of the two lowest flag bits makes the orientation's length count; with both
            // clear, finite components are enough.
            if (p.active < 0 || p.active > 1 || p.flags > 15 || !position_ok(p.position_m) ||
                !quaternion_ok(p.orientation_xyzw, (p.flags & 3u) != 0))
                return 0;
        }
    s_hands_injected = r;
    s_hands_injected.synthetic = 1;
    s_hands_injected.sequence = ++s_hands_sequence;
    // A pose survives only if it is active and the whole record is focused with a valid origin.
    // With focused 0, all four poses are blanked although the record is accepted.
    for (int h = 0; h < 2; h++)
        for (int j = 0; j < 2; j++)
            if (!r.pose[h][j].active || !r.focused || !r.origin_valid) s_hands_injected.pose[h][j] = OpenXrHandPose{};
    s_hands_override = 1;
    return 1;
}

int psx_openxr_surface_valid(const XrSurfaceRecord* r) {
    if (!r || r->size != sizeof(XrSurfaceRecord) || r->index > 1 || r->width < 1 || r->width > 1024 ||
        r->height < 1 || r->height > 1024 || r->face_viewer > 1 || !r->pixels)
        return 0;
    if (!position_ok(r->position)) return 0;
    double n2 = 0.0;
    for (float q : r->orientation) {
        if (!std::isfinite(q)) return 0;
        n2 += double(q) * double(q);
    }
    // Tighter than quaternion_ok, as the squared length must be within 0.01 of 1: a length of 1.01
    // gives 1.0201 and is refused.
    if (std::fabs(n2 - 1.0) > 0.01) return 0;
    return finite_in(r->width_m, 0.001f, 2.0f) && finite_in(r->height_m, 0.001f, 2.0f);
}

// No XR frame is ever open without a runtime.
int psx_openxr_surface(const XrSurfaceRecord* record) {
    psx_openxr_surface_valid(record);
    return 0;
}

// Replaces the stored offset rather than adding to it, and leaves the pitch unchanged. All three
// values are checked before the first is stored.
int psx_openxr_pose_override(double x, double y, double z) {
    for (double v : {x, y, z})
        if (!std::isfinite(v) || std::fabs(v) > 10.0) return 0;
    s_pose_offset[0] = x;
    s_pose_offset[1] = y;
    s_pose_offset[2] = z;
    s_pose_armed = 1;
    return 1;
}

int psx_openxr_pose_pitch_override(double pitch_deg) {
    if (!std::isfinite(pitch_deg) || std::fabs(pitch_deg) > 90.0) return 0;
    s_pose_pitch = pitch_deg;
    s_pose_armed = 1;
    return 1;
}

void psx_openxr_pose_clear() {
    s_pose_offset[0] = s_pose_offset[1] = s_pose_offset[2] = 0.0;
    s_pose_pitch = 0.0;
    s_pose_armed = 0;
}

void psx_openxr_pose_bob(float orientations[2][4], float positions[2][3]) {
    if (!s_pose_armed || !orientations || !positions) return;
    // Half the pitch angle, as a quaternion rotation needs: 90 degrees gives s = c = 0.7071 and
    // turns the identity (0, 0, 0, 1) into (0.7071, 0, 0, 0.7071).
    const double h = s_pose_pitch * std::numbers::pi / 180.0 / 2.0, s = std::sin(h), c = std::cos(h);
    for (int eye = 0; eye < 2; eye++) {
        for (int i = 0; i < 3; i++) positions[eye][i] = float(double(positions[eye][i]) + s_pose_offset[i]);
        // With no pitch the orientations are left bit for bit as given.
        if (s_pose_pitch == 0.0) continue;
        // The old components are saved first because each output mixes two of them. The pitch is
        // multiplied on the left, so it turns about the x axis of the space the poses are given
        // in, not the eye's own; positions are not rotated.
        const double x = orientations[eye][0], y = orientations[eye][1], z = orientations[eye][2],
                     w = orientations[eye][3];
        orientations[eye][0] = float(c * x + s * w);
        orientations[eye][1] = float(c * y - s * z);
        orientations[eye][2] = float(c * z + s * y);
        orientations[eye][3] = float(c * w - s * x);
    }
}

int psx_openxr_interp_gate(int a, int b, int c, int d) { return a && b && c && d ? 1 : 0; }

int psx_openxr_begin(int, int, double) { return 0; }
int psx_openxr_quad(double, double, double) { return 0; }
void psx_openxr_native_metadata(uint64_t) {}
int psx_openxr_end(int, OpenXrCopyFn) { return 0; }

int psx_openxr_native_surface_set(double distance, double width, double units) {
    if (!std::isfinite(distance) || !std::isfinite(width) || !std::isfinite(units)) return 0;
    // A distance of 0 skips the range checks, so (0, 0, 0) is stored as disabled, while the finite
    // test above still applies to all three values.
    if (distance != 0.0 &&
        (distance < 0.25 || distance > 20.0 || width <= 0.0 || width > 10.0 || units < 1.0 || units > 65536.0))
        return 0;
    s_native = OpenXrNativeSurface{distance != 0.0 ? 1 : 0, distance, width, units};
    return 1;
}

void psx_openxr_native_surface_get(OpenXrNativeSurface* out) {
    if (out) *out = s_native;
}

int psx_mod_openxr_begin(int, int) { return 0; }
int psx_mod_openxr_view(int) { return 0; }
int psx_mod_openxr_quad(double, double, double) { return 0; }
int psx_mod_openxr_surface(const XrSurfaceRecord* record) { return psx_openxr_surface(record); }
// Only a runtime could show it: without one (or with an XR frame open) the surface is refused.
int psx_mod_openxr_native_surface(double distance, double width, double units_per_meter) {
    if (!s_stats.compiled || s_stats.frame_open) return 0;
    return psx_openxr_native_surface_set(distance, width, units_per_meter);
}
int psx_mod_openxr_input(XrInputRecord* out) { return psx_openxr_input(out); }
int psx_mod_openxr_hands(OpenXrHands* out) { return psx_openxr_hands(out); }
int psx_mod_openxr_end(int) { return 0; }
