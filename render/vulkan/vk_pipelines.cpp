// The one render pass every VRAM and native-wide drawing uses and the graphics pipelines, built on
// first use and keyed by kind, blend type, stencil mode and colour writes. The mask bit lives in
// the colour alpha and in stencil bit 0: check-mask is a stencil test, set-mask a stencil write.
#include <algorithm>

#include "render/vulkan/vk_internal.h"

namespace vkr {

// Supplies the state that drawing into VRAM and wide surfaces needs: a render pass, pipelines,
// barriers, viewport and scissor. create_vram_render_pass has to succeed first, because
// get_pipeline builds against g_rpass and begin_geo_pass opens it. A draw then binds a pipeline
// from get_pipeline and sets its dynamic state, of which set_vp_scissor covers all but the stencil
// reference. build_pipeline and barrier are general helpers that the present code uses too.
VkRenderPass g_rpass = VK_NULL_HANDLE;

namespace {

// Three kinds with 60 slots each; a null entry has not been built yet.
VkPipeline s_pipe_cache[180] = {};

struct Blend {
    bool on;
    VkBlendFactor src, dst;
    VkBlendOp op;
    // Copied to all four blend constants, but it affects the result only where a factor is
    // CONSTANT_ALPHA.
    float constant;
};

// With source 80 over destination 100, type 1 gives 90, type 2 gives 180, type 3 gives 20 and type
// 4 gives 120. Any other type turns blending off, so the source replaces the destination.
Blend blend_of(int type) {
    switch (type) {
        case 1: return {true, VK_BLEND_FACTOR_CONSTANT_ALPHA, VK_BLEND_FACTOR_CONSTANT_ALPHA, VK_BLEND_OP_ADD, 0.5f};
        case 2: return {true, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_ADD, 1.0f};
        // Reverse subtract is destination minus source; the UNORM target clamps a negative result
        // to 0.
        case 3: return {true, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_REVERSE_SUBTRACT, 1.0f};
        case 4: return {true, VK_BLEND_FACTOR_CONSTANT_ALPHA, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_ADD, 0.25f};
        default: return {false, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, 0.0f};
    }
}

// Modes 1 and 2 draw only where stencil bit 0 equals the dynamic reference; any other mode draws
// everywhere and writes the reference into that bit.
VkStencilOpState stencil_of(int mode) {
    VkStencilOpState s{};
    s.failOp = s.depthFailOp = VK_STENCIL_OP_KEEP;
    // Both masks are 1, so the remaining stencil bits are neither compared nor changed.
    s.compareMask = s.writeMask = 1;
    switch (mode) {
        case 1:
            s.compareOp = VK_COMPARE_OP_EQUAL;
            s.passOp = VK_STENCIL_OP_KEEP;
            break;
        case 2:
            s.compareOp = VK_COMPARE_OP_EQUAL;
            // Replace would write back the very value that just compared equal. Invert changes it:
            // with reference 0, a clear pixel passes the test and ends up as 1.
            s.passOp = VK_STENCIL_OP_INVERT;
            break;
        default:
            s.compareOp = VK_COMPARE_OP_ALWAYS;
            s.passOp = VK_STENCIL_OP_REPLACE;
            break;
    }
    return s;
}

}  // namespace

// Returns 1 on success and 0 on failure, with g_rpass null in that case. g_ds_format must be
// chosen before the call.
int create_vram_render_pass() {
    VkAttachmentDescription at[2] = {};
    at[0].format = VK_FORMAT_R8G8B8A8_UNORM;
    at[0].samples = VK_SAMPLE_COUNT_1_BIT;
    // Loading and storing keep what earlier passes drew, since a pass usually touches just part of
    // the image.
    at[0].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    at[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    at[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    at[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Equal initial and final layouts mean the pass changes no layout; the image must already be a
    // colour attachment when it begins.
    at[0].initialLayout = at[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    at[1].format = g_ds_format;
    at[1].samples = VK_SAMPLE_COUNT_1_BIT;
    // Depth values are not carried between passes; the stencil half of the same image is, because
    // it holds the mask bit.
    at[1].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    at[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    at[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    at[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    at[1].initialLayout = at[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    const VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    const VkAttachmentReference depth{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &colour;
    sub.pDepthStencilAttachment = &depth;
    // No subpass dependencies are given, so ordering between successive passes rests on
    // depth_colour_barriers.
    VkRenderPassCreateInfo ci{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    ci.attachmentCount = 2;
    ci.pAttachments = at;
    ci.subpassCount = 1;
    ci.pSubpasses = &sub;
    if (vkf.CreateRenderPass(g_ctx.device, &ci, nullptr, &g_rpass) != VK_SUCCESS) {
        g_rpass = VK_NULL_HANDLE;
        return 0;
    }
    return 1;
}

// Fills in the fixed state common to the VRAM and present pipelines: triangle lists, no culling,
// one sample. ds may be null for a pass without a depth-stencil attachment. Returns a null handle
// on failure and leaves logging to the caller.
VkPipeline build_pipeline(const VkPipelineShaderStageCreateInfo stages[2],
                          const VkPipelineVertexInputStateCreateInfo& vin,
                          const VkPipelineDepthStencilStateCreateInfo* ds,
                          const VkPipelineColorBlendStateCreateInfo& blend, uint32_t dynamic_count,
                          VkPipelineLayout layout, VkRenderPass pass) {
    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // Only the counts are given here; the rectangles are dynamic and must be set in the command
    // buffer before drawing.
    vp.viewportCount = 1;
    vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    // dynamic_count takes a prefix of this list, so the order matters: 2 means viewport and
    // scissor, 3 adds the stencil reference.
    const VkDynamicState dyn[3] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                   VK_DYNAMIC_STATE_STENCIL_REFERENCE};
    VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dy.dynamicStateCount = dynamic_count;
    dy.pDynamicStates = dyn;
    VkGraphicsPipelineCreateInfo ci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    ci.stageCount = 2;
    ci.pStages = stages;
    ci.pVertexInputState = &vin;
    ci.pInputAssemblyState = &ia;
    ci.pViewportState = &vp;
    ci.pRasterizationState = &rs;
    ci.pMultisampleState = &ms;
    ci.pDepthStencilState = ds;
    ci.pColorBlendState = &blend;
    ci.pDynamicState = &dy;
    ci.layout = layout;
    ci.renderPass = pass;
    VkPipeline p = VK_NULL_HANDLE;
    if (vkf.CreateGraphicsPipelines(g_ctx.device, VK_NULL_HANDLE, 1, &ci, nullptr, &p) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    return p;
}

// Returns the cached pipeline for the key or builds and stores it. A failed build is logged and
// not cached, so the next request tries again.
VkPipeline get_pipeline(int kind, int blend, int stencil, int colour_off) {
    // Kind 1, blend 3, stencil 2 and colour_off 1 give 60 + 18 + 4 + 1 = 83. stencil must stay
    // within 0 to 2 and colour_off must be exactly 0 or 1, or the key runs into the slot of
    // another combination.
    const int slot = kind * 60 + blend * 6 + stencil * 2 + colour_off;
    if (s_pipe_cache[slot]) return s_pipe_cache[slot];
    VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                                 {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[0].pName = stages[1].pName = "main";
    VkPipelineLayout layout;
    VkVertexInputBindingDescription binding{0, 0, VK_VERTEX_INPUT_RATE_VERTEX};
    VkVertexInputAttributeDescription attrs[9] = {};
    uint32_t nattrs = 0;
    if (kind == kKindGeo) {
        stages[0].module = g_mod_geo_vert;
        stages[1].module = g_mod_geo_frag;
        layout = g_pl_geo;
        // Two position floats and four more floats, 8 + 16 bytes, with no padding. Vertex data
        // written for this kind must match.
        binding.stride = 24;
        attrs[0] = {0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
        attrs[1] = {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 8};
        nattrs = 2;
    } else if (kind == kKindTex) {
        stages[0].module = g_mod_tex_vert;
        stages[1].module = g_mod_tex_frag;
        layout = g_pl_tex;
        // The last attribute is one float at offset 72, which makes 76 bytes. Changing an
        // attribute means changing the offsets after it, the stride and the code that fills the
        // vertices.
        binding.stride = 76;
        attrs[0] = {0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
        attrs[1] = {1, 0, VK_FORMAT_R32G32_SFLOAT, 8};
        attrs[2] = {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16};
        attrs[3] = {3, 0, VK_FORMAT_R32G32_SFLOAT, 32};
        attrs[4] = {4, 0, VK_FORMAT_R32G32_SFLOAT, 40};
        attrs[5] = {5, 0, VK_FORMAT_R32_SFLOAT, 48};
        attrs[6] = {6, 0, VK_FORMAT_R32_SFLOAT, 52};
        attrs[7] = {7, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 56};
        attrs[8] = {8, 0, VK_FORMAT_R32_SFLOAT, 72};
        nattrs = 9;
    } else {
        // This kind reads no vertex buffer: nattrs stays 0 and the vertex input state below stays
        // empty.
        stages[0].module = g_mod_blit_vert;
        stages[1].module = g_mod_blit_frag;
        layout = g_pl_blit;
    }
    VkPipelineVertexInputStateCreateInfo vin{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    if (nattrs) {
        vin.vertexBindingDescriptionCount = 1;
        vin.pVertexBindingDescriptions = &binding;
        vin.vertexAttributeDescriptionCount = nattrs;
        vin.pVertexAttributeDescriptions = attrs;
    }
    VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    // Enabled for every mode, because Vulkan performs no stencil writes while the test is off.
    ds.stencilTestEnable = VK_TRUE;
    // Culling is off, so triangles of either winding arrive and both faces need the same rule.
    ds.front = ds.back = stencil_of(stencil);
    const Blend b = blend_of(blend);
    VkPipelineColorBlendAttachmentState cba{};
    cba.blendEnable = b.on ? VK_TRUE : VK_FALSE;
    cba.srcColorBlendFactor = b.src;
    cba.dstColorBlendFactor = b.dst;
    cba.colorBlendOp = b.op;
    // Alpha is replaced even when colour is blended; mixing it would corrupt the mask bit kept
    // there.
    cba.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    cba.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
    cba.alphaBlendOp = VK_BLEND_OP_ADD;
    // With colour writes off a draw still updates the stencil.
    cba.colorWriteMask = colour_off ? 0
                                    : VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                                          VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cb.attachmentCount = 1;
    cb.pAttachments = &cba;
    std::fill(cb.blendConstants, cb.blendConstants + 4, b.constant);
    VkPipeline p = build_pipeline(stages, vin, &ds, cb, 3, layout, g_rpass);
    if (!p) {
        log_reason("graphics pipeline create failed");
        return VK_NULL_HANDLE;
    }
    s_pipe_cache[slot] = p;
    return p;
}

// Covers one mip level and one layer. Passing the same layout twice gives a pure ordering and
// visibility barrier, as depth_colour_barriers does. No queue ownership is transferred.
void barrier(VkCommandBuffer cb, VkImage image, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to,
             VkAccessFlags src_access, VkAccessFlags dst_access, VkPipelineStageFlags src_stage,
             VkPipelineStageFlags dst_stage) {
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcAccessMask = src_access;
    b.dstAccessMask = dst_access;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {aspect, 0, 1, 0, 1};
    vkf.CmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Makes the writes of an earlier pass visible to the next one, which reads them again through its
// load operations, the stencil test and blending. Both images must already be in their attachment
// layouts.
void depth_colour_barriers(VkCommandBuffer cb, VkImage colour, VkImage depth) {
    const VkImageLayout ds = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    const VkImageLayout co = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    barrier(cb, depth, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, ds, ds,
            VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
            VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
            VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
            VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT);
    barrier(cb, colour, VK_IMAGE_ASPECT_COLOR_BIT, co, co, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
            VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
}

// Must be called outside a render pass, since it records barriers first. The area covers the whole
// 1024 by 512 VRAM at the current scale; the caller ends the pass.
void begin_geo_pass(VkCommandBuffer cb) {
    depth_colour_barriers(cb, g_vram.image, g_ds.image);
    const uint32_t s = uint32_t(g_st.scale);
    VkRenderPassBeginInfo bi{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    bi.renderPass = g_rpass;
    bi.framebuffer = g_fbo;
    bi.renderArea = {{0, 0}, {1024 * s, 512 * s}};
    vkf.CmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
}

void set_vp_scissor(VkCommandBuffer cb) {
    const int s = g_st.scale;
    const VkViewport v{0.0f, 0.0f, float(1024 * s), float(512 * s), 0.0f, 1.0f};
    vkf.CmdSetViewport(cb, 0, 1, &v);
    // The area holds inclusive corners in unscaled VRAM pixels. Clamping comes before scaling, as
    // Vulkan rejects negative scissor offsets. Area {-10, 20, 2000, 20} becomes 1024 by 1 at (0,
    // 20), and at scale 2 it is 2048 by 2 at (0, 40).
    const int x1 = std::max(g_st.area[0], 0), y1 = std::max(g_st.area[1], 0);
    const int x2 = std::min(g_st.area[2], 1023), y2 = std::min(g_st.area[3], 511);
    // The + 1 accounts for the inclusive corners; an inverted area gives size 0 and draws nothing.
    const int w = std::max(x2 - x1 + 1, 0), h = std::max(y2 - y1 + 1, 0);
    const VkRect2D sc{{x1 * s, y1 * s}, {uint32_t(w * s), uint32_t(h * s)}};
    vkf.CmdSetScissor(cb, 0, 1, &sc);
}

// The GPU must have finished with the pipelines. Cleared slots let get_pipeline build them again
// later.
void destroy_pipelines() {
    for (VkPipeline& p : s_pipe_cache) {
        if (p) vkf.DestroyPipeline(g_ctx.device, p, nullptr);
        p = VK_NULL_HANDLE;
    }
}

}  // namespace vkr
