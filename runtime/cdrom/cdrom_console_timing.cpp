// The console's drive timing as rules of its controller's firmware and of the drive's mechanics:
// how long a command waits to be taken up and answered, and how long the drive's own work after
// it lasts. Figures are cycles at 33.8688 MHz, fitted to consoles measured by test programs.
#include <cmath>

#include "runtime/cdrom/cdrom_internal.h"

namespace cdrom {

namespace {

// The firmware polls for a command once a pass of its main loop. A pass is longest while the
// spinning drive holds its place (servo upkeep), shortest with the motor off.
constexpr uint32_t kPassHolding = 40000;
constexpr uint32_t kPassStopped = 11000;
// While the drive reads, the firmware looks for a command only at one of the four ticks of its
// pass, this far apart: the console's answers during a read lie on whole steps above the fastest,
// within a few hundred cycles, never between.
constexpr uint32_t kReadTick = 5070;
constexpr uint32_t kReadTicks = 4;
// Where in a read's pass a Pause's braking starts.
constexpr uint32_t kPassReading = 16000;
// About fifteen times a second the upkeep of a drive holding its place makes one pass much longer.
constexpr uint64_t kSlowPassEvery = 2257920;
constexpr uint32_t kSlowPass = 90000;

// Taking a command up and answering it; the motor's servo adds to it while the disc turns.
constexpr uint32_t kAnswerSpinning = 24000;
constexpr uint32_t kAnswerStopped = 18500;
constexpr uint32_t kPerParameter = 2000;  // each byte taken from the parameter FIFO
constexpr uint32_t kSetlocCheck = 4000;   // the position's BCD checked and converted
constexpr uint32_t kAttenuator = 3000;    // Mute and Demute set the audio attenuator
constexpr uint32_t kInitWork = 45500;     // Init resets the decoder and the drive before it answers
constexpr uint32_t kReadSetup = 10000;    // ReadN and ReadS set the decoder up for the stream
constexpr uint32_t kPauseWork = 4500;     // Pause stops the decoder

// After the first response.
constexpr uint32_t kInitSettle = 450000;           // the drive reset and the head's return to the first track
constexpr uint32_t kPauseSettle = 1000000;         // a read or play braked onto a holding track
constexpr uint32_t kPauseSettleDouble = 28000;     // more from double speed
constexpr uint32_t kPauseIdle = 7700;              // nothing to stop
constexpr uint32_t kStopBrake = 1920000;           // the brake's fixed part ...
constexpr uint32_t kStopBrakePerSpeed = 11940000;  // ... and its part per unit of disc speed
constexpr uint32_t kStopIdle = 7550;
constexpr uint32_t kGetIdRead = 18900;

// Moving the head. Over a few dozen turns of the spiral the lens jumps tracks on its own; farther
// the sled carries it, which costs more to start and stop but less per turn. The drive takes the
// quicker way.
constexpr uint32_t kLensSettle = 120000;      // the jump's end: the lens settled on a track
constexpr uint32_t kLensPerTurn = 3400;       // each turn of the spiral the lens jumps
constexpr uint32_t kSledSettle = 200000;      // the sled started, stopped and the lens settled
constexpr double kSledPerMetre = 338688000.0;  // 10 ms a millimetre
constexpr double kTrackPitch = 1.5e-6;
// A change of speed accelerates or brakes the spindle; the change of its turning rate, and so the
// time, grows towards the disc's centre.
constexpr uint32_t kSpeedChangeInnermost = 624000;
// The disc's speed regulation and the firmware's pass make each sector's interrupt come up to this
// much after its place on the disc's clock.
constexpr uint32_t kSectorLag = 30000;

// A value in 0..range-1 spread by the bits of key (a mix of them, so that keys at a steady rhythm
// do not lock to one value).
uint32_t spread(uint64_t key, uint32_t range) {
    uint64_t x = key + 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    return uint32_t(x % range);
}

// Where in its pass the firmware is when a command arrives: spread over the pass by the cycle of
// the write.
uint32_t pass_phase(uint64_t cycle, uint32_t pass) { return spread(cycle, pass); }

bool spinning(const CdromController& c) { return (c.stat_reg & 0x02) != 0; }
bool streaming(const CdromController& c) { return c.reading || c.cdda_playing; }

uint32_t current_pass(const CdromController& c) { return spinning(c) ? kPassHolding : kPassStopped; }

uint64_t lba_key(int32_t from, int32_t to) { return uint64_t(uint32_t(from)) << 32 | uint32_t(to); }

}  // namespace

uint32_t console_move_cycles(int32_t from, int32_t to) {
    const double metres = std::fabs(console_track_radius(to) - console_track_radius(from));
    const double lens = kLensSettle + kLensPerTurn * (metres / kTrackPitch);
    const double sled = kSledSettle + kSledPerMetre * metres;
    return uint32_t(std::llround(lens < sled ? lens : sled));
}

// Where the head lands depends on the disc's angle when it arrives: the cycle of the start.
uint32_t console_landing_cycles(int32_t from, int32_t to, uint32_t period) {
    return spread(lba_key(from, to) ^ now(), period / 2) + period;
}

uint32_t console_speed_change_cycles(int32_t lba) {
    const double inner = console_track_radius(-150);
    return uint32_t(std::llround(kSpeedChangeInnermost * inner / console_track_radius(lba)));
}

uint32_t console_sector_lag(int32_t lba, bool double_speed) {
    return spread(uint64_t(uint32_t(lba)) | (double_speed ? 3ull : 1ull) << 40, kSectorLag);
}

uint32_t console_ack_cycles(uint8_t command, int params) {
    const CdromController& c = cdrom_ctl();
    const uint64_t t = now();
    uint32_t wait;
    if (command == 0x0A) {
        // Init drops the drive's upkeep at once: the next check of the short loop takes it.
        wait = pass_phase(t, kPassStopped);
    } else if (spinning(c) && streaming(c)) {
        wait = kReadTick * pass_phase(t, kReadTicks);
    } else {
        wait = pass_phase(t, current_pass(c));
        const uint64_t into = t % kSlowPassEvery;
        if (spinning(c) && !streaming(c) && into < kSlowPass) wait += kSlowPass - uint32_t(into);
    }
    uint32_t work = spinning(c) ? kAnswerSpinning : kAnswerStopped;
    work += uint32_t(params < 0 ? 0 : params) * kPerParameter;
    if (command == 0x02) work += kSetlocCheck;
    if (command == 0x0B || command == 0x0C) work += kAttenuator;
    if (command == 0x0A) work += kInitWork;
    if (command == 0x06 || command == 0x1B) work += kReadSetup;
    if (command == 0x09) work += kPauseWork;
    return wait + work;
}

uint32_t console_second_response_cycles(uint8_t command, bool was_streaming, bool was_spinning) {
    const CdromController& c = cdrom_ctl();
    const bool dbl = (c.mode_reg & 0x80) != 0;
    const uint64_t t = now();
    switch (command) {
        case 0x0A: return kInitSettle + pass_phase(t, kPassHolding);
        case 0x09:
            if (!was_streaming) return kPauseIdle;
            return kPauseSettle + (dbl ? kPauseSettleDouble : 0) + pass_phase(t, kPassReading);
        case 0x08: return was_spinning ? kStopBrake + kStopBrakePerSpeed * (dbl ? 2 : 1) : kStopIdle;
        case 0x07: return uint32_t(kConsoleSpinUp);
        case 0x1A: return kGetIdRead + pass_phase(t, 600);
        default: return kIrqDelay;
    }
}

}  // namespace cdrom
