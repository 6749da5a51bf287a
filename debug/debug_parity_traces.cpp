// The parity and device trace commands and their arming from the environment at start-up.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/parity_trace.h"
#include "debug/trace_reply.h"
#include "platform/log.h"

namespace {

using ull = unsigned long long;

constexpr size_t kDumpBuffer = 12u << 20;
// The dump loops test these limits before adding an entry, so the last entry may start right at
// the limit. The gap up to kDumpBuffer (12582912) must hold that entry and the closing text: 2048
// bytes for parity, 256 for device events. Recheck the gaps when an entry gains fields.
constexpr size_t kParityDumpLimit = 12580864, kDevtraceDumpLimit = 12582656;

void reply_oom(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, "oom"); }

// "reset" first, then "arm" when it is 0 or 1.
template <class Reset, class Arm>
void ctl(const char* line, Reset reset, Arm arm) {
    if (json_get_int(line, "reset", 0) != 0) reset();
    // Without an "arm" field the value is -1 and the armed state is not touched, so a request with
    // neither field just reads the status.
    const int on = json_get_int(line, "arm", -1);
    if (on == 0 || on == 1) arm(on);
}

// Writes one record as a JSON object. The caller passes first = true for the opening entry so that
// the separating comma is left out. Each of the five watch arrays has kParityWatchSlots elements,
// even when fewer addresses were configured.
void add_parity_entry(ReplyText& t, const ParityRecord& r, uint32_t reps, bool first) {
    t.add("%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
          "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\","
          "\"target\":\"0x%08X\",",
          first ? "" : ",", ull(r.seq), r.frame, ull(r.cycle), reps, parity_kind_str(r.kind), r.current_tcb, r.pc, r.ra,
          r.sp, r.epc, r.state, r.target);
    auto hex_array = [&t](const char* key, const uint32_t* v, bool last) {
        t.add("\"%s\":[", key);
        for (int i = 0; i < kParityWatchSlots; i++) t.add("%s\"0x%08X\"", i ? "," : "", v[i]);
        t.add("]%s", last ? "" : ",");
    };
    hex_array("w", r.w, false);
    hex_array("wwpc", r.wpc, false);
    t.add("\"wwcy\":[");
    for (int i = 0; i < kParityWatchSlots; i++) t.add("%s%llu", i ? "," : "", ull(r.wcycle[i]));
    t.add("],\"wwf\":[");
    for (int i = 0; i < kParityWatchSlots; i++) t.add("%s%u", i ? "," : "", r.wframe[i]);
    t.add("],");
    hex_array("wwt", r.wtcb, true);
    t.add("}");
}

// Two dispatch records a transitions dump folds into one entry.
bool same_state(const ParityRecord& a, const ParityRecord& b) {
    // Fields such as pc, ra, sp and cycle are not compared, so records that differ only there
    // still fold. Records of any other kind never do.
    return a.kind == kParityDispatch && b.kind == kParityDispatch && a.epc == b.epc && a.state == b.state &&
           std::memcmp(a.w, b.w, sizeof a.w) == 0;
}

// An unset or empty variable gives the fallback, but "0" gives 0. Base 0 accepts decimal, 0x hex
// and leading-zero octal; text that is not a number gives 0.
uint32_t env_number(const char* name, uint32_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 0)) : fallback;
}

}  // namespace

void cmd_parity_ctl(int id, const char* line) {
    ctl(line, parity_trace_reset, parity_trace_arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}", id,
                          parity_trace_is_armed(), parity_trace_is_frozen(), ull(parity_trace_total()));
}

void cmd_devtrace_ctl(int id, const char* line) {
    ctl(line, device_trace_reset, device_trace_arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}", id, device_trace_is_armed(),
                          ull(device_trace_total()));
}

void cmd_parity_dump(int id, const char* line) {
    const uint32_t count = static_cast<uint32_t>(trace_get_count(line, "count", kParityRingCapacity, 1,
                                                                 static_cast<int>(kParityRingCapacity)));
    const bool transitions = json_get_int(line, "transitions", 0) != 0;
    std::unique_ptr<ParityRecord[]> records(new (std::nothrow) ParityRecord[count]);
    ReplyText t(kDumpBuffer);
    // Both allocations are checked before any text is added, so a failure yields one short error
    // instead of a partial dump.
    if (!records || !t.ok()) return reply_oom(id);
    const uint32_t taken = parity_trace_get(records.get(), count);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", id,
          ull(parity_trace_total()), parity_trace_is_armed(), parity_trace_is_frozen(), taken);
    uint32_t emitted = 0;
    for (uint32_t i = 0; i < taken && t.size() <= kParityDumpLimit; i++) {
        uint32_t reps = 1;
        if (transitions)
            while (i + 1 < taken && same_state(records[i], records[i + 1])) {
                i++;
                reps++;
            }
        add_parity_entry(t, records[i], reps, emitted == 0);
        emitted++;
    }
    // Comes after the entries because the number is known only now. It can be lower than "count"
    // through folding or the size limit.
    t.add("],\"emitted\":%u}", emitted);
    t.send();
}

void cmd_devtrace_dump(int id, const char* line) {
    const uint32_t count = static_cast<uint32_t>(trace_get_count(line, "count", 65536, 1,
                                                                 static_cast<int>(kDeviceRingCapacity)));
    // The window is half open: 100 to 200 keeps cycles 100 and 199 and drops 200. The defaults
    // span practically the whole range.
    uint64_t cyc_lo = 0, cyc_hi = ~0ull;
    trace_get_auto(line, "cyc_lo", &cyc_lo);
    trace_get_auto(line, "cyc_hi", &cyc_hi);
    // A negative value turns the source filter off.
    const int src = json_get_int(line, "src", -1);
    std::unique_ptr<DeviceRecord[]> records(new (std::nothrow) DeviceRecord[count]);
    ReplyText t(kDumpBuffer);
    if (!records || !t.ok()) return reply_oom(id);
    // The filters run on the records fetched here, so a narrow filter does not make the search
    // reach beyond "count" records.
    const uint32_t taken = device_trace_get(records.get(), count);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", id, ull(device_trace_total()),
          device_trace_is_armed(), taken);
    uint32_t emitted = 0;
    for (uint32_t i = 0; i < taken && t.size() <= kDevtraceDumpLimit; i++) {
        const DeviceRecord& r = records[i];
        if (r.cycle < cyc_lo || r.cycle >= cyc_hi) continue;
        if (src >= 0 && r.source != static_cast<uint32_t>(src)) continue;
        // The comma depends on emitted, not on i, since filtered records at the start would
        // otherwise leave a leading comma.
        t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}", emitted ? "," : "",
              ull(r.seq), ull(r.cycle), r.frame, r.source, device_source_str(r.source), r.detail);
        emitted++;
    }
    t.add("],\"emitted\":%u}", emitted);
    t.send();
}

// PSX_PARITY_TRACE=1 arms both traces; PSX_DEVTRACE=1 with the parity variable unset arms only the
// device trace.
void parity_traces_arm_from_env() {
    const char* parity = std::getenv("PSX_PARITY_TRACE");
    if (parity && *parity && std::strcmp(parity, "0") != 0) {
        static const uint32_t kDefaultWatch[kParityWatchSlots] = {0x801FEB78, 0x8006D9AC, 0x800CD3F8,
                                                                  0x800CD3FC, 0x800CD404, 0x800200F4};
        uint32_t watch[kParityWatchSlots];
        int count = 0;
        const char* list = std::getenv("PSX_PARITY_WATCH");
        if (list && *list) {
            // A given list replaces the defaults entirely and stops at kParityWatchSlots items.
            // Empty items are skipped: "0x80010000,,0x80010004" stores two addresses, as the
            // middle item has length 0 and only its comma is stepped over.
            for (const char* p = list; *p && count < kParityWatchSlots;) {
                const char* comma = std::strchr(p, ',');
                const size_t len = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
                if (len > 0) {
                    char item[32];
                    // Cuts an item to 31 characters to leave room for the terminator that strtoul
                    // needs.
                    const size_t n = len < sizeof item - 1 ? len : sizeof item - 1;
                    std::memcpy(item, p, n);
                    item[n] = '\0';
                    watch[count++] = static_cast<uint32_t>(std::strtoul(item, nullptr, 0));
                }
                p += len + (comma ? 1 : 0);
            }
        } else {
            std::memcpy(watch, kDefaultWatch, sizeof watch);
            count = kParityWatchSlots;
        }
        const uint32_t tcb = env_number("PSX_PARITY_TCB", 0xA000E35Cu);
        const uint32_t trigger = env_number("PSX_PARITY_TRIGGER", 0x800CD3F8u);
        // Only the first count elements of watch are filled, so count has to travel with the
        // array. The settings are in place before the trace is armed.
        parity_trace_config(tcb, trigger, 0x88, 0, watch, count);
        parity_trace_arm(1);
        platform::log_raw_stdout("kestrivel: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger,
                                 count);
    }
    const char* dev = std::getenv("PSX_DEVTRACE");
    const bool parity_on = parity && parity[0] != '0';
    const bool dev_on = dev && dev[0] != '0';
    if (parity_on || dev_on) {
        device_trace_arm(1);
        platform::log_raw_stdout("kestrivel: device-event trace ARMED\n");
    }
}
