/* Controller traffic on port 0 (and one selection of port 1): a digital poll, DualShock
   configuration into analog mode with a motor map, and an analog poll that drives the motors. */
#include "sio_guest.h"

static const u8 kPoll[] = {0x01, 0x42, 0x00, 0x00, 0x00};
static const u8 kSelect[] = {0x01};
static const u8 kEnterConfig[] = {0x01, 0x43, 0x00, 0x01, 0x00};
static const u8 kAnalogLock[] = {0x01, 0x44, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00};
static const u8 kMotorMap[] = {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
static const u8 kLeaveConfig[] = {0x01, 0x43, 0x00, 0x00, 0x00};
static const u8 kRumblePoll[] = {0x01, 0x42, 0x00, 0xAA, 0xBB, 0x00, 0x00, 0x00, 0x00};

int main(void) {
    IO16(JOY_MODE) = 0x000D;
    IO16(JOY_BAUD) = 0x0088;
    joy_exchange(0, kPoll, sizeof kPoll);
    joy_exchange(1, kSelect, sizeof kSelect);
    joy_exchange(0, kEnterConfig, sizeof kEnterConfig);
    joy_exchange(0, kAnalogLock, sizeof kAnalogLock);
    joy_exchange(0, kMotorMap, sizeof kMotorMap);
    joy_exchange(0, kLeaveConfig, sizeof kLeaveConfig);
    joy_exchange(0, kRumblePoll, sizeof kRumblePoll);
    return 0;
}
