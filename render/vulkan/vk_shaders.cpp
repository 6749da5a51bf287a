// The renderer's SPIR-V, compiled from shaders/ at build time and embedded as word arrays.
#include <cstdint>

#include "render/vulkan/vk_internal.h"
#include "spirv/spv_blit_frag.h"
#include "spirv/spv_blit_vert.h"
#include "spirv/spv_geo_frag.h"
#include "spirv/spv_geo_tex_frag.h"
#include "spirv/spv_geo_tex_vert.h"
#include "spirv/spv_geo_vert.h"
#include "spirv/spv_pack_comp.h"
#include "spirv/spv_present_frag.h"
#include "spirv/spv_present_vert.h"

namespace vkr {

// Maps a Shader value to its embedded SPIR-V words and turns them into a Vulkan shader module.
// spirv supplies the pointer and size, and make_module hands both unchanged to the create call.
// The sizes come from sizeof on the arrays themselves, so they count bytes, which is the unit
// codeSize expects.
Spirv spirv(Shader s) {
    switch (s) {
        case Shader::geo_vert: return {spv_geo_vert, sizeof spv_geo_vert};
        case Shader::geo_frag: return {spv_geo_frag, sizeof spv_geo_frag};
        case Shader::geo_tex_vert: return {spv_geo_tex_vert, sizeof spv_geo_tex_vert};
        case Shader::geo_tex_frag: return {spv_geo_tex_frag, sizeof spv_geo_tex_frag};
        case Shader::blit_vert: return {spv_blit_vert, sizeof spv_blit_vert};
        case Shader::blit_frag: return {spv_blit_frag, sizeof spv_blit_frag};
        case Shader::pack_comp: return {spv_pack_comp, sizeof spv_pack_comp};
        case Shader::present_vert: return {spv_present_vert, sizeof spv_present_vert};
        case Shader::present_frag: return {spv_present_frag, sizeof spv_present_frag};
    }
    // A value without a case above yields a null pointer and a size of zero.
    return {nullptr, 0};
}

// The caller owns the returned module; VK_NULL_HANDLE means that creation failed.
VkShaderModule make_module(Shader s) {
    const Spirv code = spirv(s);
    VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    ci.codeSize = code.bytes;
    ci.pCode = code.code;
    VkShaderModule m = VK_NULL_HANDLE;
    if (vkf.CreateShaderModule(g_ctx.device, &ci, nullptr, &m) != VK_SUCCESS) return VK_NULL_HANDLE;
    return m;
}

}  // namespace vkr
