// Texture images from untrusted bytes: the probe and the decode must agree, and a decode that
// succeeds must hold exactly width x height x 4 bytes. The first byte also picks the caller's
// decoded-size limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "render/texture_image_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint64_t limit = size ? uint64_t(1) << (8 + data[0] % 20) : 0;
    TextureImageProbe probe;
    DecodedTextureImage image;
    std::string probe_error, decode_error;
    const bool probed = texture_image_probe(data, size, limit, probe, probe_error);
    const bool decoded = texture_image_decode(data, size, limit, image, decode_error);
    if (decoded && (!probed || probe.width != image.width || probe.height != image.height ||
                    image.rgba.size() != size_t(image.width) * size_t(image.height) * 4 ||
                    image.rgba.size() > limit))
        abort();
    if (!decoded && (!image.rgba.empty() || image.width || decode_error.empty())) abort();
    if (!probed && (probe.width || probe_error != decode_error)) abort();
    return 0;
}
