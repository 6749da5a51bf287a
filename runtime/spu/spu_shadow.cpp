// The "High-quality SPU" shadow mix: a floating-point remix of the voices that replaces the
// canonical output only while a verifier keeps proving that both agree.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "psx/switches.h"
#include "runtime/spu/spu_internal.h"

namespace {

SpuShadowTapFrame s_shadow_tap[spu_detail::kBatchMax];
int s_tap_count;

// The requested state. spu_shadow_enabled combines it with the switch once and keeps the result in
// s_flag until spu_shadow_set_enabled clears s_resolved.
int s_setting;
bool s_resolved;
int s_flag;

ShadowVerifier s_verifier;
SpuShadowInfo s_info;
// The player is told once per session whether the high-quality mix is heard, and why not.
bool s_told_proven;
bool s_told_unproven;
float s_shadow_out[2][spu_detail::kBatchMax];
// Pushed minus queued at the last look. A change means CD frames left the queue since then, even
// if it is empty again now.
uint64_t s_cd_mark;
bool s_cd_bypass;

bool in_range(double x, double lo, double hi) { return x >= lo && x <= hi; }

enum Verdict { kNone = 0, kPass = 1, kFail = 2 };

// An unproven verifier needs passes_needed passes in a row; a proven one uses each pass to cancel
// one earlier failure.
int verdict_pass(ShadowVerifier* v) {
    if (!v->proven) {
        v->pass_streak++;
        if (v->pass_streak >= v->passes_needed) {
            v->proven = 1;
            v->fail_count = 0;
        }
    } else if (v->fail_count > 0) {
        v->fail_count--;
    }
    v->last_failure_correlation = 0;
    return kPass;
}

// Before proof a failure only restarts the streak. Once proven, the third uncancelled failure
// withdraws the proof and doubles the passes needed next time: 1, 2, 4, 8 and then 16 at most.
int verdict_fail(ShadowVerifier* v, bool correlation_failure) {
    if (!v->proven) {
        v->pass_streak = 0;
    } else if (++v->fail_count >= 3) {
        snprintf(v->reason, sizeof v->reason,
                 "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                 (double)v->last_correlation, (double)v->last_level_ratio);
        v->passes_needed = v->passes_needed * 2 > 16 ? 16 : v->passes_needed * 2;
        v->proven = 0;
        v->pass_streak = 0;
        v->fail_count = 0;
        v->reverts++;
    }
    v->last_failure_correlation = correlation_failure ? 1 : 0;
    return kFail;
}

// Level check of a verifier that has not calibrated its gain yet.
int ratio_check(ShadowVerifier* v, double ratio) {
    if (in_range(ratio, 0.85, 1.15)) return verdict_pass(v);
    bool off = (ratio >= 0.2 && ratio < 0.85) || (ratio > 1.15 && ratio <= 5.0);
    // Up to six off-level windows feed a ring of three ratios without giving a verdict. Once the
    // ring is full and its entries lie within 10 % of their mean, the gain is divided by that
    // mean: three ratios of 0.5 turn gain 1 into 2. After six tries the wider range 0.55 to 1.6
    // decides.
    if (off && v->calibration_count < 6) {
        v->calibration_ratios[v->calibration_count % 3] = (float)ratio;
        v->calibration_count++;
        if (v->calibration_count >= 3) {
            double m = (v->calibration_ratios[0] + v->calibration_ratios[1] + v->calibration_ratios[2]) / 3.0;
            bool close = true;
            for (float r : v->calibration_ratios) close = close && std::fabs(r - m) <= 0.1 * m;
            if (close) {
                double g = v->gain / m;
                v->gain = (float)(g < 0.25 ? 0.25 : g > 4.0 ? 4.0 : g);
                v->calibrated = 1;
                v->fail_count = 0;
            }
        }
        return kNone;
    }
    if (off && in_range(ratio, 0.55, 1.6)) return verdict_pass(v);
    return verdict_fail(v, false);
}

// A nearly constant series has no usable variance, so counted becomes false and the caller leaves
// the channel out, instead of dividing by about zero here.
double pearson(const float (*a)[2], const float (*b)[2], int ch, int n, bool* counted) {
    double ma = 0, mb = 0;
    for (int i = 0; i < n; ++i) ma += a[i][ch], mb += b[i][ch];
    ma /= n;
    mb /= n;
    double sab = 0, saa = 0, sbb = 0;
    for (int i = 0; i < n; ++i) {
        double x = a[i][ch] - ma, y = b[i][ch] - mb;
        sab += x * y;
        saa += x * x;
        sbb += y * y;
    }
    *counted = saa > 1e-12 && sbb > 1e-12;
    return *counted ? sab / std::sqrt(saa * sbb) : 0.0;
}

// Cubic through the two middle samples: t = 0 returns s[1] and t = 1 returns s[2], so neighbouring
// segments join.
float catmull_rom(const int16_t* s, float t) {
    float s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3];
    return s1 + t * (s2 - s0) / 2.0f + t * t * (s0 - 2.5f * s1 + 2.0f * s2 - 0.5f * s3) +
           t * t * t * (1.5f * s1 - 0.5f * s0 - 1.5f * s2 + 0.5f * s3);
}

}  // namespace

namespace spu_detail {

// Zeroed frames have no voice present and spu_enabled off, so anything not filled in later mixes
// as silence. The count must not exceed kBatchMax.
void shadow_tap_clear(int count) {
    std::memset(s_shadow_tap, 0, sizeof(SpuShadowTapFrame) * (size_t)count);
    s_tap_count = count;
}

SpuShadowTapFrame* shadow_tap_frame(int index) { return &s_shadow_tap[index]; }

}  // namespace spu_detail

ShadowVerifier* shadow_verifier_init(ShadowVerifier* v) {
    if (!v) return v;
    std::memset(v, 0, sizeof *v);
    // A zero gain would silence the shadow mix. With passes_needed at 1 the first passing window
    // proves it.
    v->gain = 1.0f;
    v->passes_needed = 1;
    return v;
}

int shadow_verifier_judge(ShadowVerifier* v, float cl, float cr, float sl, float sr) {
    const float in[4] = {cl, cr, sl, sr};
    // Smoothed levels are compared rather than waveforms, so small phase differences between the
    // mixes hardly matter. One point is kept every 64 calls and 1024 points make a window, so a
    // verdict can come once per 65536 samples.
    for (int k = 0; k < 4; ++k) v->envelope[k] += (std::fabs(in[k]) - v->envelope[k]) * 0.0075f;
    v->decimation_count++;
    if (v->decimation_count % 64 != 0) return kNone;
    if (v->history_count < 1024) {
        v->canon_history[v->history_count][0] = v->envelope[0];
        v->canon_history[v->history_count][1] = v->envelope[1];
        v->shadow_history[v->history_count][0] = v->envelope[2];
        v->shadow_history[v->history_count][1] = v->envelope[3];
        v->history_count++;
    }
    if (v->history_count < 1024) return kNone;
    v->history_count = 0;

    double mcl = 0, mcr = 0, msl = 0, msr = 0;
    for (int i = 0; i < 1024; ++i) {
        mcl += v->canon_history[i][0];
        mcr += v->canon_history[i][1];
        msl += v->shadow_history[i][0];
        msr += v->shadow_history[i][1];
    }
    mcl /= 1024;
    mcr /= 1024;
    msl /= 1024;
    msr /= 1024;
    double mc = (mcl + mcr) / 2;
    // Near silence proves nothing, and the ratio below would divide by almost zero.
    if (mc < 0.002) return kNone;
    double ratio = ((msl + msr) / 2) / mc;

    double var = 0;
    for (int i = 0; i < 1024; ++i) {
        double a = v->canon_history[i][0] - mcl, b = v->canon_history[i][1] - mcr;
        var += a * a + b * b;
    }
    var /= 1024;
    // A steady level is flat whatever its loudness: a tone's own ripple (well under 1 % of its
    // level) left a flat shadow without a correlation to find, and the mix was never proven.
    if (var <= 1e-10 || var <= mc * mc * 1e-4) {
        v->last_correlation = 1.0f;
        v->last_level_ratio = (float)ratio;
        if (!v->calibrated) return ratio_check(v, ratio);
        return in_range(ratio, 0.55, 1.6) ? verdict_pass(v) : verdict_fail(v, false);
    }

    bool any = false;
    double best = 0;
    // Slides the shadow window back by two points per lag, up to 56 points or 3584 samples, to
    // absorb a canonical mix that runs later than the shadow. The first 56 points are reserved for
    // this, leaving 968 to compare, and the best lag counts.
    for (int lag = 0; lag <= 28; ++lag) {
        double sum = 0;
        int n = 0;
        for (int ch = 0; ch < 2; ++ch) {
            bool counted;
            double c = pearson(&v->canon_history[56], &v->shadow_history[56 - 2 * lag], ch, 968, &counted);
            if (counted) sum += c, n++;
        }
        if (!n) continue;
        double value = sum / n;
        if (!any || value > best) best = value;
        any = true;
    }
    double corr = any ? best : 0.0;
    v->last_correlation = (float)corr;
    v->last_level_ratio = (float)ratio;
    bool ratio_ok = in_range(ratio, 0.55, 1.6);
    if (!any) return verdict_fail(v, ratio_ok);
    // The gain is calibrated only when the shapes match well; without that a level ratio says
    // little about a gain error.
    if (!v->calibrated && corr >= 0.7) return ratio_check(v, ratio);
    if (!ratio_ok) return verdict_fail(v, false);
    if (corr >= 0.5) return verdict_pass(v);
    return verdict_fail(v, true);
}

void spu_shadow_set_enabled(int enabled) {
    s_setting = enabled ? 1 : 0;
    s_resolved = false;
}

int spu_shadow_enabled() {
    if (!s_resolved) {
        const int asked = psx_switches().spu.audio_shadow;
        // A switch value of zero or more wins; a negative one leaves the choice to s_setting.
        s_flag = asked >= 0 ? asked : s_setting;
        s_resolved = true;
    }
    return s_flag;
}

int spu_shadow_reset() {
    s_told_proven = s_told_unproven = false;
    s_cd_mark = 0;
    s_cd_bypass = false;
    shadow_verifier_init(&s_verifier);
    std::memset(&s_info, 0, sizeof s_info);
    s_info.enabled = spu_shadow_enabled();
    s_info.gain = 1.0f;
    s_tap_count = 0;
    return s_info.enabled;
}

void spu_shadow_process(int16_t* frames, int count) {
    const spu_detail::State& s = spu_detail::spu_state();
    if (!spu_shadow_enabled() || !frames || count <= 0) return;
    uint64_t queued = s.cd.count, pushed = s.cd.pushed;
    // True when CD frames are waiting or were consumed since the last look. The shadow sums voices
    // only, so CD sound would be missing from it.
    if (queued != 0 || pushed - queued != s_cd_mark) {
        s_cd_mark = pushed - queued;
        if (spu_detail::ctrl(s) & 1) {
            if (!s_cd_bypass) {
                // Starting over means the mix has to be proven and calibrated again after CD
                // audio. s_cd_bypass limits this and the message to the first batch of such a run.
                shadow_verifier_init(&s_verifier);
                s_info.proven = 0;
                s_info.correlation = 0;
                s_info.level_ratio = 0;
                s_info.gain = 1.0f;
                snprintf(s_info.reason, sizeof s_info.reason, "%s", "CD/XA input uses the complete cae canonical mix");
                fprintf(stderr, "[spu_shadow] CD/XA input: canonical mix immediately\n");
                fflush(stderr);
            }
            s_cd_bypass = true;
            return;
        }
    }
    s_cd_bypass = false;

    int m = s_tap_count < count ? s_tap_count : count;
    for (int i = 0; i < m; ++i) {
        const SpuShadowTapFrame& f = s_shadow_tap[i];
        float L = 0, R = 0;
        if (f.spu_enabled) {
            for (const SpuShadowTapVoice& e : f.voices) {
                if (!e.present) continue;
                // Envelope 32768 and volume 16384 stand for unity: a sample of 16384 at envelope
                // 16384 and half volume 8192 contributes 4096.
                float x = catmull_rom(e.s, e.fraction) * (float)e.envelope / 32768.0f;
                L += x * (float)e.vol_l_half / 16384.0f;
                R += x * (float)e.vol_r_half / 16384.0f;
            }
            // The calibrated gain goes in before judging, so later windows measure the corrected
            // level.
            L = L * (float)f.main_l_half / 16384.0f * s_verifier.gain / 32768.0f;
            R = R * (float)f.main_r_half / 16384.0f * s_verifier.gain / 32768.0f;
        }
        s_shadow_out[0][i] = L;
        s_shadow_out[1][i] = R;
    }
    bool was_proven = s_verifier.proven;
    bool failed = false;
    // frames still holds the canonical samples here. This loop has to run before they are
    // overwritten below, or the shadow would be compared with itself.
    for (int i = 0; i < m; ++i)
        failed |= shadow_verifier_judge(&s_verifier, frames[2 * i] / 32768.0f, frames[2 * i + 1] / 32768.0f,
                                        s_shadow_out[0][i], s_shadow_out[1][i]) == kFail;
    if (s_verifier.proven && !s_told_proven) {
        s_told_proven = true;
        std::printf("kestrivel: Enhanced Audio in use: the high-quality mix matched the standard mix\n");
        std::fflush(stdout);
    } else if (failed && !s_verifier.proven && !s_told_proven && !s_told_unproven) {
        s_told_unproven = true;
        std::printf("kestrivel: Enhanced Audio not in use yet: the high-quality mix does not match the standard mix "
                    "(correlation %.2f, level ratio %.2f); the standard mix plays\n",
                    double(s_verifier.last_correlation), double(s_verifier.last_level_ratio));
        std::fflush(stdout);
    }
    s_info.proven = s_verifier.proven;
    s_info.reverts = s_verifier.reverts;
    s_info.correlation = s_verifier.last_correlation;
    s_info.level_ratio = s_verifier.last_level_ratio;
    s_info.gain = s_verifier.gain;
    s_info.enabled = 1;
    // Only a batch that started proven and ended unproven gets here. The verifier's reason is then
    // cleared, while the copy in s_info stays readable.
    if (was_proven && !s_verifier.proven && s_verifier.reason[0]) {
        snprintf(s_info.reason, sizeof s_info.reason, "%s", s_verifier.reason);
        fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 %s\n", s_verifier.reason);
        fflush(stderr);
        s_verifier.reason[0] = 0;
    }
    if (s_verifier.proven) {
        // The whole batch is replaced even if the proof arrived midway; frames past m keep the
        // canonical mix.
        for (int i = 0; i < m; ++i) {
            for (int side = 0; side < 2; ++side) {
                float y = s_shadow_out[side][i] * 32768.0f;
                // Clamped first, since converting an out-of-range float to int16_t is undefined.
                y = y < -32768.0f ? -32768.0f : y > 32767.0f ? 32767.0f : y;
                frames[2 * i + side] = (int16_t)y;
            }
        }
    }
}

void spu_shadow_get_info(SpuShadowInfo* info) {
    if (info) std::memcpy(info, &s_info, sizeof s_info);
}

SpuShadowTapFrame* spu_shadow_tap_buffer() { return s_shadow_tap; }
int spu_shadow_tap_count() { return s_tap_count; }
