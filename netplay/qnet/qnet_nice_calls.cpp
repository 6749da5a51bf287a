// Opens libnice for the ICE agent on first use.
#include "netplay/qnet/qnet_nice_calls.h"

#include <iterator>

#include "platform/dynlib.h"

const QNetNiceCalls* qnet_nice_calls() {
    static QNetNiceCalls calls;
    // Runs once, on the first call, while concurrent callers wait. A failed load is remembered
    // too, so later calls return null without trying again.
    static const bool loaded = [] {
        const platform::LibraryEntry entries[] = {
#define QNET_NICE_ENTRY(name) {#name, reinterpret_cast<void**>(&calls.name)},
            QNET_NICE_ENTRY_POINTS(QNET_NICE_ENTRY)
#undef QNET_NICE_ENTRY
        };
        return platform::open_system_library(KESTRIVEL_NICE_LIBRARY, "netplay over ICE", entries, std::size(entries));
    }();
    return loaded ? &calls : nullptr;
}
