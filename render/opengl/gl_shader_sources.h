// The texts of the built-in programs.
#pragma once

// Full-screen triangle from the vertex index, with the sampled rectangle u_uv_rect as v_uv.
extern const char* const kFullscreenUvVs;
// The same triangle without texture coordinates.
extern const char* const kFullscreenVs;
extern const char* const kPresentFs;
extern const char* const kInterpFs;
extern const char* const kGeoVs;
extern const char* const kGeoFs;
extern const char* const kTexVs;
extern const char* const kTexFs;
extern const char* const kBlitVs;
extern const char* const kBlitHiVs;
extern const char* const kBlitFs;
extern const char* const kPackFs;
extern const char* const kDecodePageFs;
extern const char* const kStencilFs;
extern const char* const kFillVs;
extern const char* const kFillFs;
// Depth reprojection: the depth-class image of a frame, the grid warp of a capture and the resolve.
extern const char* const kRpDepthVs;
extern const char* const kRpDepthFs;
extern const char* const kRpCornerFs;
extern const char* const kRpWarpVs;
extern const char* const kRpWarpFs;
extern const char* const kRpResolveVs;
extern const char* const kRpResolveFs;
