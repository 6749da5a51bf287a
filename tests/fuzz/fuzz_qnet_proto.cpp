// The peer wire decoder over arbitrary datagrams: the input's first bytes become the magic and its
// last four the checksum, so the fuzzer reaches the type rules; a valid decode keeps its bounds.
#include <cstdint>
#include <cstring>
#include <vector>

#include "netplay/qnet/qnet_proto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kQNetMaxDatagram) return 0;
    static QNetDecoded decoded;
    qnet_proto_decode(data, size, kQNetMagic, &decoded);
    if (size < 14) return 0;
    std::vector<uint8_t> sealed(data, data + size);
    std::memcpy(sealed.data(), &kQNetMagic, 4);
    const uint32_t sum = qnet_proto_checksum(sealed.data(), size - 4);
    std::memcpy(sealed.data() + size - 4, &sum, 4);
    if (qnet_proto_decode(sealed.data(), size, kQNetMagic, &decoded) != 0) return 0;
    if (decoded.frame_count > kQNetMaxInputFrames || decoded.ack_count > 8 || decoded.row_count > kQNetMaxSealRows)
        __builtin_trap();
    for (int i = 0; i < decoded.frame_count; ++i)
        if (decoded.frames[i].length > 32) __builtin_trap();
    if (decoded.chunk && (decoded.chunk < sealed.data() || decoded.chunk + decoded.chunk_length > sealed.data() + size))
        __builtin_trap();
    if (decoded.text_length >= sizeof decoded.text || decoded.text[decoded.text_length] != 0) __builtin_trap();
    return 0;
}
