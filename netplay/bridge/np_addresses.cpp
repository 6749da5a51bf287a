// This machine's IPv4 addresses for the launcher's host dialogs.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <cstdio>

#include "netplay/bridge/np_callbacks.h"

namespace {

// The index-th IPv4 address of an interface that is up and not loopback.
bool nth_address(int index, char* addr, size_t addr_size, char* name, size_t name_size) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    int k = 0;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        if (k++ != index) continue;
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        if (addr && addr_size) zq_np_copy(addr, addr_size, text);
        if (name && name_size) zq_np_copy(name, name_size, i->ifa_name ? i->ifa_name : "");
        found = true;
    }
    freeifaddrs(list);
    return found;
}

}  // namespace

int zq_np_local_ip(void*, char* buffer, size_t size) {
    if (buffer && size) buffer[0] = '\0';
    return nth_address(0, buffer, size, nullptr, 0) ? 1 : 0;
}

// No address lookup service is asked in this build.
int zq_np_external_ip(void*, char* buffer, size_t size) {
    if (buffer && size) buffer[0] = '\0';
    return 0;
}

int zq_np_local_address_get(void*, int index, DravikLauncherCNetplayLocalAddress* out) {
    if (!out) return 0;
    *out = DravikLauncherCNetplayLocalAddress{};
    return nth_address(index, out->address, sizeof out->address, out->adapter, sizeof out->adapter) ? 1 : 0;
}
