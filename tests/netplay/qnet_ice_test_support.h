// ICE agents in one process: signals are carried between them the way the lobby would.
#pragma once

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "netplay/qnet/qnet_ice.h"

namespace qnet_test {

struct SignalBox {
    std::vector<QNetSignal> out;
    std::vector<uint32_t> emitted_types;
};

inline void collect_signal(const QNetSignal* signal, void* user) {
    auto* box = static_cast<SignalBox*>(user);
    box->out.push_back(*signal);
    box->emitted_types.push_back(signal->type);
}

// The emitted form turned into the pushed form: a description becomes type 2, a candidate type 4.
inline QNetSignal as_pushed(QNetSignal signal) {
    if (signal.type == 1) signal.type = 2;
    if (signal.type == 3) signal.type = 4;
    return signal;
}

inline void deliver(SignalBox& box, const std::function<void(const QNetSignal&)>& push) {
    std::vector<QNetSignal> batch;
    batch.swap(box.out);
    for (const QNetSignal& s : batch) push(as_pushed(s));
}

inline QNetIceConfig loopback_config(uint8_t gather_at_once) {
    QNetIceConfig c{};
    c.bind_address = "127.0.0.1";
    c.gather_at_once = gather_at_once;
    return c;
}

// A loopback agent that may reach its peer only through the TURN server at turn_port.
inline QNetIceConfig relay_only_config(uint8_t gather_at_once, int turn_port, const char* user, const char* password) {
    QNetIceConfig c = loopback_config(gather_at_once);
    c.turn_host = "127.0.0.1";
    c.turn_port = uint16_t(turn_port);
    c.turn_user = user;
    c.turn_password = password;
    c.force_relay = 1;
    return c;
}

// Polls until the condition holds or the time runs out.
inline bool wait_until(const std::function<bool()>& done, int ms, const std::function<void()>& step = {}) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (step) step();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

}  // namespace qnet_test
