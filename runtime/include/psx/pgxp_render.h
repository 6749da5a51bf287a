// Precise-geometry drawing as the renderer asks for it per triangle.
#pragma once

// Depth mode of the next triangle with this blend mode (-1 opaque, else 0-3): 0 no depth, 1 depth
// test and write, 2 clear the depth buffer instead of drawing.
int pgxp_tri_depth_mode(int blend);
