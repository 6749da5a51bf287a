// The console's drive timing as rules of its controller's firmware and of the drive's mechanics:
// how long a command waits to be taken up and answered, and how long the drive's own work after
// it lasts. Figures are cycles at 33.8688 MHz, fitted to consoles measured by test programs.
#include "runtime/cdrom/cdrom_internal.h"

namespace cdrom {

namespace {

// The firmware polls for a command once a pass of its main loop. A pass is longest while the
// spinning drive holds its place (servo upkeep), shorter while it reads, shortest with the motor off.
constexpr uint32_t kPassHolding = 40000;
constexpr uint32_t kPassReading = 16000;
constexpr uint32_t kPassStopped = 11000;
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
constexpr uint32_t kGetIdRead = 18700;

// Where in its pass the firmware is when a command arrives: spread over the pass by the cycle of
// the write (a mix of its bits, so that commands sent at a steady rhythm do not lock to one phase).
uint32_t pass_phase(uint64_t cycle, uint32_t pass) {
    uint64_t x = cycle + 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    return uint32_t(x % pass);
}

bool spinning(const CdromController& c) { return (c.stat_reg & 0x02) != 0; }
bool streaming(const CdromController& c) { return c.reading || c.cdda_playing; }

uint32_t current_pass(const CdromController& c) {
    if (!spinning(c)) return kPassStopped;
    return streaming(c) ? kPassReading : kPassHolding;
}

}  // namespace

uint32_t console_ack_cycles(uint8_t command, int params) {
    const CdromController& c = cdrom_ctl();
    const uint64_t t = now();
    uint32_t wait;
    if (command == 0x0A) {
        // Init drops the drive's upkeep at once: the next check of the short loop takes it.
        wait = pass_phase(t, kPassStopped);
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
