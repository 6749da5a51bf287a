// One session BIOS for every console of a match, settled from the players' offers, and the CRC
// and name texts the lobbies exchange.
#pragma once

#include <cstddef>
#include <cstdint>

struct NetplayBiosOffer {
    int32_t present;
    int32_t can_openbios;
    int32_t can_scph1001;
    int32_t prefer_openbios;
    uint32_t retail_crc;
    int32_t is_lobby_host;
};

struct NetplayBiosSettle {
    int32_t kind;  // 0 OpenBIOS, 1 the retail image, 2 refused
    uint32_t retail_crc;
    int32_t conflict_a, conflict_b;
};

NetplayBiosSettle* netplay_bios_settle(NetplayBiosSettle* out, const NetplayBiosOffer* offers, int count);
const char* netplay_bios_token(int kind);
void netplay_bios_format_crc(uint32_t crc, char* buf, size_t size);
uint32_t netplay_bios_parse_crc(const char* text);
void netplay_bios_describe_crc(uint32_t crc, char* buf, size_t size);
void netplay_bios_describe_refusal(const NetplayBiosSettle* result, const NetplayBiosOffer* offers, int count,
                                   char* buf, size_t size);
