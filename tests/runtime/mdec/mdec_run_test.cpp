// The real program decodes our MDEC program with the standard decoder and with the reference
// model (whose channels run on the reference DMA grid): the same pictures come out of both; an
// unknown model name ends the run before the game. Both record the program's steps in the event ring.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest_mailbox_run.h"

namespace {

std::vector<uint32_t> decode_with(const char* model) {
    testsupport::MailboxGuest g{"mdec_decode_hold", {}};
    if (model) g.env.push_back(std::string("PSX_MDEC_SOURCE_MODEL=") + model);
    // The decoder's event ring, as the debug server hands it out, holds what the program did.
    std::string trace;
    g.finished = [&](int port) {
        trace = debugclient::request_first(port, R"({"cmd":"mdec_trace","id":1,"count":4096})");
    };
    auto r = testsupport::run_mailbox_guest(KESTRIVEL_PROGRAM, g);
    for (const char* kind : {"\"reset\"", "\"ctrl_write\"", "\"cmd_begin\"", "\"cmd_done\"", "\"decode_done\"",
                             "\"dma_in_start\"", "\"dma_in_end\"", "\"dma_out_start\"", "\"dma_out_end\""})
        EXPECT_NE(trace.find(std::string("\"kind\":") + kind), std::string::npos)
            << (model ? model : "standard") << " never recorded " << kind << ": " << trace.substr(0, 2000);
    EXPECT_TRUE(r.done) << r.output;
    EXPECT_EQ(r.results.size(), 19u) << r.output;
    if (r.results.size() != 19u) r.results.assign(19, 0xFFFFFFFFu);
    return r.results;
}

TEST(MdecRun, ReferenceModelDecodesTheSamePictures) {
    const auto standard = decode_with(nullptr);
    const auto reference = decode_with("octoshock-2.3");
    // 24-bit, 15-bit with and without bit 15, signed 24-bit, 8-bit and 4-bit monochrome, and a row
    // of a block with AC values rounded as the console does.
    const uint32_t pictures[] = {0xAE8791AE, 0, 0x46564656, 0, 0, 0x07112E, 0, 0, 1, 0x86868584, 0x80818385};
    for (size_t i = 0; i < std::size(pictures); ++i) {
        EXPECT_EQ(standard[2 + i], pictures[i]) << "standard, result " << 2 + i;
        EXPECT_EQ(reference[2 + i], pictures[i]) << "octoshock-2.3, result " << 2 + i;
    }
    // A 16-word block read in 32-word blocks ends the channel after the one block (busy bit, bytes
    // MADR moved); the reference model's channel waits on for the block's second half.
    EXPECT_EQ(standard[13], 0u);
    EXPECT_EQ(standard[14], 128u);
    EXPECT_EQ(reference[13], 1u);
    EXPECT_EQ(reference[14], 0u);
    // Green from both colour differences, each product cut to eighths before they add: Cr 8 and
    // Cb -40 on a Y of 0 give 8 above the middle; Cr -17 and Cb 109 on a Y of -99 give the 15-bit
    // level 0 the console shows (a cut of the products' sum gives 1).
    for (const auto* run : {&standard, &reference}) {
        EXPECT_EQ((*run)[15], 0x8B39888Bu);
        EXPECT_EQ((*run)[16], 0x70017001u);
        // Flat 8-bit blocks of DC -2 and +2 give a Y of 0 both: a negative DC is taken one half
        // nearer zero, a positive one as it is.
        EXPECT_EQ((*run)[17], 0x80808080u) << "DC -2";
        EXPECT_EQ((*run)[18], 0x80808080u) << "DC +2";
    }
    EXPECT_EQ(standard[0], 0x80040000u);
    EXPECT_EQ(reference[0], 0x80000000u) << "the reference model's status after a reset";
}

TEST(MdecRun, UnknownModelEndsTheRun) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const auto disc = p.boot_disc("guest.cue", "mdec_decode_hold");
    platform::ProcessOptions o =
        p.run_options({"PSX_MDEC_SOURCE_MODEL=octoshock-9", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
    const auto r = platform::run_process({p.exe.string(), "--headless", "--no-launcher", "--disc", disc.string()}, o);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_NE(r.output.find("[mdec-source] unknown model\n"), std::string::npos) << r.output;
}

}  // namespace
