// Our scenes drawn by the reference timing profile's GPU runtime through the bit-exact raster,
// against the same scenes on the normal software renderer: the pictures and the VRAM the scenes
// read back are the same.
#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"
#include "support/scene_runner.h"

namespace {

using rendertest::Renderer;
using rendertest::SceneOptions;
using rendertest::SceneRun;

TEST(ReferenceScenes, TheBitExactRasterMatchesTheSoftwareRenderer) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const std::filesystem::path route = p.dir / "scene.route";
    ASSERT_EQ(
        platform::run_process({MKROUTE_PROGRAM, route.string(), "--version", "3", "--step", "3600:0xFFFF"}).exit_code,
        0);
    const SceneOptions reference{
        Renderer::software,
        1,
        {"PSX_INPUT_ROUTE_FILE=" + route.string(), "PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-raster",
         "PSX_GPU_DMA_MODEL=octoshock-2.2.2-bounded-quad"}};
    for (const char* guest : {"scene_prims", "scene_sprites", "scene_copy"}) {
        SCOPED_TRACE(guest);
        const SceneRun normal = rendertest::run_scene(p, guest, {Renderer::software, 1, {}});
        const SceneRun exact = rendertest::run_scene(p, guest, reference);
        ASSERT_TRUE(normal.done) << normal.error;
        ASSERT_TRUE(exact.done) << exact.error << exact.log;
        EXPECT_NE(exact.log.find("[input-raster-clock]"), std::string::npos) << exact.log;
        if (std::string(guest) == "scene_prims") {
            EXPECT_NE(exact.log.find("[source-gpu-service] first quad at "), std::string::npos) << exact.log;
        }
        const rendertest::Parity parity = rendertest::picture_parity(normal.file, exact.file);
        std::printf("%s\n", rendertest::parity_row("reference", guest, parity).c_str());
        EXPECT_EQ(rendertest::picture_difference(normal.file, exact.file, false), "");
        EXPECT_EQ(normal.readback, exact.readback);
    }
}

}  // namespace
