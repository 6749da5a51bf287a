// The video, renderer, render-pass, VR, widescreen and runtime commands through the command table:
// validation before a change, setters that answer with the value in force, and the answers of the
// subsystems this build runs without (render passes, OpenXR, netplay), and an empty resident pack registry.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>

#include "debug/debug_server.h"
#include "debug/host_services.h"
#include "mods/mod_commands.h"
#include "mods/mod_counters.h"
#include "psx/cycle_scale.h"
#include "psx/lockstep.h"
#include "render/opengl_present.h"
#include "render/opengl_renderer.h"
#include "tests/debug/debug_machine.h"

namespace {

// Holds strings and not pointers, because some expected replies are joined from parts at run time.
struct Case {
    std::string request;
    std::string reply;  // the whole reply without its line feed
};

// Runs the requests in list order on the same machine, so a case may rely on what an earlier one
// set. The request is printed on a mismatch, as many replies look alike.
void expect_replies(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(debug_run(c.request), c.reply + "\n") << c.request;
}

// A host whose video settings record what was applied and whose present ring holds `total` records.
PsxHostVideoSettings s_video{};
// Counts the calls that apply settings, which lets a test prove that a refused request never
// reached the host.
int s_applies = 0;
uint64_t s_present_total = 0;
// The state of the pretended dynamic resolution session: -1 means there is none, any other value
// is the scale last held. Scale 0 hands control back and yields 4, and other requests are clamped
// to 2..4.
int s_forced = -1;

// Replaces the host services with small functions over the variables above, so that the video
// commands can be tested without a window or a graphics context.
class DebugVideo : public testing::Test {
protected:
    // The settings start at native resolution and a supersample of 1000 thousandths. s_forced is
    // not reset here, so the test that uses it sets it itself.
    void SetUp() override {
        debug_boot_machine();
        s_video = PsxHostVideoSettings{};
        s_video.internal_resolution = 1;
        s_video.supersample = 1000;
        s_applies = 0;
        s_present_total = 0;
        // Starts from the default services and replaces the ones these tests need, so every other
        // service keeps its default.
        DebugHostServices h = debug_host_services_defaults();
        // None of these lambdas captures anything; their state lives in the file's variables,
        // where the tests can set and read it.
        h.video_current = [](PsxHostVideoSettings* out) { *out = s_video; };
        // The returned 2 has no meaning of its own here. It is a recognisable value that must come
        // back as "restart":2 in the reply.
        h.video_apply_live = [](const PsxHostVideoSettings* want) {
            s_applies++;
            s_video = *want;
            return 2;
        };
        // Reports the same settings that were applied last, so the wanted and the applied values
        // agree in each successful reply and restart_pending stays 0.
        h.video_resolution_applied = [](int* code, int* milli, int* capable, int* failed) {
            *code = s_video.internal_resolution;
            *milli = s_video.supersample;
            *capable = 1;
            *failed = 0;
        };
        h.present_ring_total = [] { return s_present_total; };
        // Makes up a record from its sequence number. The kind is the number modulo 5: 0 to 3 have
        // names in the reply, and 4 has none and is shown as "?". The fixed sizes differ from each
        // other, so swapped columns would show.
        h.present_ring_get = [](uint64_t seq, PresentRecord* out) {
            // A number at or past the total has no record, and the output is left untouched.
            if (seq >= s_present_total) return false;
            *out = PresentRecord{};
            out->frame = uint32_t(seq);
            out->kind = uint8_t(seq % 5);
            out->source_width = 320;
            out->output_height = 240;
            out->present_width = 427;
            out->frames_since_tag = -1;
            return true;
        };
        // A session between scales 2 and 4.
        h.dynres_force = [](int scale) { return s_forced < 0 ? -1 : (s_forced = scale ? std::clamp(scale, 2, 4) : 4); };
        // Installed once the table is complete, since the commands read the services from this
        // global.
        g_debug_host_services = h;
    }
    // Puts the defaults back, so that later tests do not call into this fixture's functions.
    void TearDown() override { g_debug_host_services = debug_host_services_defaults(); }
};

TEST_F(DebugVideo, VideoSetValidatesBeforeItApplies) {
    // The raw string needs the delimiter x, because the text contains a closing parenthesis
    // followed by a quote, which would end a plain raw string early.
    const std::string bad_ir =
        R"x({"id":1,"ok":false,"error":"invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)"})x";
    const std::string bad_ss = R"x({"id":1,"ok":false,"error":"invalid supersample (1000..4000 thousandths)"})x";
    // Each value lies just outside an accepted range or in a gap: 0 is neither native nor a line
    // count, 9000 is above 8640 and -3 is below -2. For the supersample, 999 and 4001 are one step
    // outside the limits.
    expect_replies({
        {R"({"cmd":"video_set","id":1})",
         R"({"id":1,"ok":false,"error":"video_set needs internal_resolution and/or supersample"})"},
        {R"({"cmd":"video_set","id":1,"internal_resolution":0})", bad_ir},
        {R"({"cmd":"video_set","id":1,"internal_resolution":9000})", bad_ir},
        {R"({"cmd":"video_set","id":1,"internal_resolution":-3})", bad_ir},
        // A bad supersample refuses the whole request, also a good resolution given with it.
        {R"({"cmd":"video_set","id":1,"internal_resolution":4,"supersample":999})", bad_ss},
        {R"({"cmd":"video_set","id":1,"supersample":4001})", bad_ss},
    });
    // The host was not called at all, so no refused request was applied in part.
    EXPECT_EQ(s_applies, 0);
    // The cases build on each other. "0x438" is 1080, given as a hex string, and the last case
    // expects that 1080 to be still in force.
    expect_replies({
        {R"({"cmd":"video_set","id":2,"internal_resolution":-1})",
         R"({"id":2,"ok":true,"restart":2,"internal_resolution":-1,"supersample":1000,"applied_internal_resolution":-1,"applied_supersample":1000,"live_capable":1,"restart_pending":0})"},
        {R"({"cmd":"video_set","id":3,"internal_resolution":-2})",
         R"({"id":3,"ok":true,"restart":2,"internal_resolution":-2,"supersample":1000,"applied_internal_resolution":-2,"applied_supersample":1000,"live_capable":1,"restart_pending":0})"},
        {R"({"cmd":"video_set","id":4,"internal_resolution":"0x438"})",
         R"({"id":4,"ok":true,"restart":2,"internal_resolution":1080,"supersample":1000,"applied_internal_resolution":1080,"applied_supersample":1000,"live_capable":1,"restart_pending":0})"},
        // Only the supersample: the resolution in force stays and is reported.
        {R"({"cmd":"video_set","id":5,"supersample":1500})",
         R"({"id":5,"ok":true,"restart":2,"internal_resolution":1080,"supersample":1500,"applied_internal_resolution":1080,"applied_supersample":1500,"live_capable":1,"restart_pending":0})"},
    });
    // One apply for each of the four accepted requests.
    EXPECT_EQ(s_applies, 4);
}

// These commands are getters and setters in one: without a value they report, and with a value
// they cannot use most of them keep the current one and still answer ok.
TEST_F(DebugVideo, SettersAnswerTheValueInForce) {
    // Renderer settings are process-wide, so the test first puts known values in place; 0.25 is
    // the 25 percent in the first reply.
    gl_renderer_set_scanlines(0, 0.25f);
    gl_renderer_set_texture_lod(0, 1);
    // For the scanlines 150 and -4 are out of range and leave the strength at 25, yet "on" in the
    // same request still takes effect, unlike video_set, which refuses the whole request. A
    // strength of 0 is valid. For gl_ws_ablate an unknown mode gives 0 and does not keep the 2 set
    // before. Both switches end in a fixed state.
    expect_replies({
        {R"({"cmd":"scanline","id":1})", R"({"id":1,"ok":true,"scanlines":0,"strength_pct":25})"},
        {R"({"cmd":"scanline","id":1,"pct":150})", R"({"id":1,"ok":true,"scanlines":0,"strength_pct":25})"},
        {R"({"cmd":"scanline","id":1,"on":1,"pct":-4})", R"({"id":1,"ok":true,"scanlines":1,"strength_pct":25})"},
        {R"({"cmd":"scanline","id":1,"pct":0})", R"({"id":1,"ok":true,"scanlines":1,"strength_pct":0})"},
        {R"({"cmd":"scanline","id":1,"on":0,"pct":70})", R"({"id":1,"ok":true,"scanlines":0,"strength_pct":70})"},
        {R"({"cmd":"texture_lod","id":2,"aniso":8})", R"({"id":2,"ok":true,"mode":0,"aniso":8})"},
        {R"({"cmd":"texture_lod","id":2,"mode":1})", R"({"id":2,"ok":true,"mode":1,"aniso":8})"},
        {R"({"cmd":"gl_ws_ablate","id":3,"mode":2})", R"({"id":3,"ok":true,"mode":2})"},
        {R"({"cmd":"gl_ws_ablate","id":3,"mode":7})", R"({"id":3,"ok":true,"mode":0})"},
        {R"({"cmd":"gl_wide_fast","id":4,"on":1})", R"({"id":4,"ok":true,"on":1})"},
        {R"({"cmd":"gl_wide_fast","id":4})", R"({"id":4,"ok":true,"on":1})"},
        {R"({"cmd":"gl_wide_fast","id":4,"on":0})", R"({"id":4,"ok":true,"on":0})"},
        {R"({"cmd":"gl_texwin_batch","id":5,"on":0})", R"({"id":5,"ok":true,"on":0})"},
        {R"({"cmd":"gl_texwin_batch","id":5,"on":1})", R"({"id":5,"ok":true,"on":1})"},
    });
    // The reply holds more fields than this test fixes, so the start, one field in the middle and
    // the end are compared.
    const std::string fg = debug_run(R"({"cmd":"frame_gen","id":6})");
    EXPECT_EQ(fg.rfind(R"({"id":6,"ok":true,"enabled":0,"active":0,"forced":0,)", 0), 0u) << fg;
    EXPECT_NE(fg.find(R"("ceiling":15,)"), std::string::npos) << fg;
    EXPECT_EQ(fg.substr(fg.size() - 2), "}\n") << fg;
    // A strength outside 0..2 leaves the bloom strength as it was.
    const std::string before = debug_run(R"({"cmd":"bloom","id":7})");
    // Both replies are cut off before the threshold, so the comparison covers the strength and
    // whatever stands in front of it.
    const std::string after = debug_run(R"({"cmd":"bloom","id":7,"strength":3})");
    EXPECT_EQ(after.substr(0, after.find(",\"threshold\"")), before.substr(0, before.find(",\"threshold\""))) << after;
    // A value inside the range proves that the setter works, so the unchanged strength above comes
    // from the range check.
    const std::string set = debug_run(R"({"cmd":"bloom","id":7,"strength":1.5})");
    EXPECT_EQ(set.rfind(R"({"id":7,"ok":true,"strength":1.500,)", 0), 0u) << set;
}

// Walks the pretended session from absent to present and back. The reply tells the level the host
// returned, and adds "asked" and "why" when that differs from the scale requested.
TEST_F(DebugVideo, DynamicResolutionNeedsTheHostsSession) {
    // With -1 the host function refuses, which the command turns into an error.
    s_forced = -1;
    EXPECT_EQ(debug_run(R"({"cmd":"dynres_force","id":1,"scale":2})"),
              "{\"id\":1,\"ok\":false,\"error\":\"dynamic resolution is not on\"}\n");
    // Any value from 0 up stands for a running session.
    s_forced = 0;
    EXPECT_EQ(debug_run(R"({"cmd":"dynres_force","id":2,"scale":2})"),
              "{\"id\":2,\"ok\":true,\"level\":2,\"forced\":1}\n");
    // Scale 0 releases the forced level: the host goes to its highest scale, 4, and forced is 0.
    // It is not a request for a level, so no "asked" is added.
    EXPECT_EQ(debug_run(R"({"cmd":"dynres_force","id":3,"scale":0})"),
              "{\"id\":3,\"ok\":true,\"level\":4,\"forced\":0}\n");
    // The host clamps 1 to 2. The request is still ok and forced, and the two extra fields explain
    // why the level is not the one asked for.
    EXPECT_EQ(debug_run(R"({"cmd":"dynres_force","id":3,"scale":1})"),
              "{\"id\":3,\"ok\":true,\"level\":2,\"forced\":1,\"asked\":1,\"why\":\"below the floor: held at the "
              "lowest scale\"}\n");
    // The same at the other end: 9 is held at 4.
    EXPECT_EQ(debug_run(R"({"cmd":"dynres_force","id":3,"scale":9})"),
              "{\"id\":3,\"ok\":true,\"level\":4,\"forced\":1,\"asked\":9,\"why\":\"above the ceiling: held at the "
              "highest scale\"}\n");
    // The session is taken away again before the status commands, which then report the feature as
    // off.
    s_forced = -1;
    EXPECT_EQ(debug_run(R"({"cmd":"dynres","id":4})"), "{\"id\":4,\"ok\":true,\"enabled\":0}\n");
    // Timing samples come from OpenGL timer queries. With no OpenGL frames there are none, and the
    // command says so instead of sending zeros.
    EXPECT_EQ(debug_run(R"({"cmd":"frame_perf","id":5})"),
              "{\"id\":5,\"ok\":false,\"error\":\"no frame_perf samples (GL timer queries unavailable, or no GL frames "
              "yet)\"}\n");
    // Without a graphics context the backend is the software one and the OpenGL limits are 0. The
    // swap interval is -2, so a client can tell it from the real settings 0, 1 and -1.
    const std::string info = debug_run(R"({"cmd":"video_info","id":6})");
    EXPECT_EQ(
        info.rfind(R"({"id":6,"ok":true,"dynamic":0,"level":0,"floor":0,"alloc_scale":0,"backend":"software",)", 0), 0u)
        << info;
    EXPECT_NE(info.find(R"("gl":0,"gl_max_dim":0,"gl_max_scale":0,"gl_swap_interval":-2,)"), std::string::npos) << info;
}

// Requests more, fewer and no stated number of records against a ring whose contents follow from
// the sequence number.
TEST_F(DebugVideo, PresentRingListsTheNewestOldestFirst) {
    s_present_total = 5000;
    // 10000 is held at 4096 records, so with 5000 in total the list begins at 5000 - 4096 = 904.
    // As 904 % 5 is 4, its kind is the one without a name.
    const std::string all = debug_run(R"({"cmd":"present_ring","id":1,"n":10000})");
    EXPECT_EQ(all.rfind(R"({"id":1,"ok":true,"total":5000,"events":[[904,904,"?",427,320,240,0,0,0,-1,0,0,0,0],)", 0),
              0u)
        << all.substr(0, 200);
    // Counts the separators between events; there is one event more than separators, hence the + 1
    // below.
    size_t events = 0;
    for (size_t at = all.find("],["); at != std::string::npos; at = all.find("],[", at + 1)) events++;
    EXPECT_EQ(events + 1, 4096u);
    EXPECT_NE(all.find(R"([4999,4999,"?",427,320,240,0,0,0,-1,0,0,0,0]]})"), std::string::npos);
    // With four records every named kind appears once. An n of 0 is raised to 1 and gives the
    // newest record, and without n all four are listed, oldest first.
    s_present_total = 4;
    expect_replies({
        {R"({"cmd":"present_ring","id":2,"n":0})",
         R"({"id":2,"ok":true,"total":4,"events":[[3,3,"canonical",427,320,240,0,0,0,-1,0,0,0,0]]})"},
        {R"({"cmd":"present_ring","id":3})",
         R"({"id":3,"ok":true,"total":4,"events":[[0,0,"blank",427,320,240,0,0,0,-1,0,0,0,0],[1,1,"native43",427,320,240,0,0,0,-1,0,0,0,0],[2,2,"wide",427,320,240,0,0,0,-1,0,0,0,0],[3,3,"canonical",427,320,240,0,0,0,-1,0,0,0,0]]})"},
    });
}

// Each subsystem must still answer with its full shape when it is not there, so that a client can
// parse the reply without first asking what was built in.
TEST_F(DebugVideo, RenderPassesStereoAndXrAnswerWithoutTheirSubsystems) {
    // The start shared by the XR replies. It ends in a comma because the remaining fields differ
    // by command and are checked separately.
    const std::string zero_xr =
        R"("compiled":0,"enabled":0,"initialized":0,"running":0,"state":0,"tracking":0,"frame_open":0,"result":0,"stage":"not_compiled","runtime":"","last_failure":"",)";
    // The order matters in two places: the refused enable comes before the request further down
    // that turns XR off, and the refusal switch is put back to 0 by its second case. The stereo
    // dump limits its count to 1..100, while the render pass dump accepts 0 and 500.
    expect_replies({
        {R"({"cmd":"stereo_dump","id":1,"count":0,"path":"."})",
         R"({"id":1,"ok":false,"error":"count must be 1..100"})"},
        {R"({"cmd":"stereo_dump","id":1,"count":101,"path":"."})",
         R"({"id":1,"ok":false,"error":"count must be 1..100"})"},
        {R"({"cmd":"stereo_dump","id":1,"count":5})", R"({"id":1,"ok":false,"error":"missing path"})"},
        // A valid stereo dump request arms the next pairs; generation dumps take any count.
        {R"({"cmd":"stereo_dump","id":1,"count":100,"path":"."})", R"({"id":1,"ok":true,"count":100})"},
        {R"({"cmd":"render_pass_dump","id":2,"count":0,"path":"."})", R"({"id":2,"ok":true,"count":0})"},
        {R"({"cmd":"render_pass_dump","id":2,"count":500,"path":"."})", R"({"id":2,"ok":true,"count":500})"},
        {R"({"cmd":"render_pass_dump","id":2})", R"({"id":2,"ok":false,"error":"missing path"})"},
        // Forced refusal switches, but without an OpenGL context the backend is not ready (1).
        {R"({"cmd":"render_pass_refuse","id":3})", R"({"id":3,"ok":true,"on":1,"status":1})"},
        {R"({"cmd":"render_pass_refuse","id":3,"on":0})", R"({"id":3,"ok":true,"on":0,"status":1})"},
        {R"({"cmd":"openxr_control","id":4,"enable":1})",
         R"x({"id":4,"ok":false,"error":"OpenXR enable refused (not compiled or rendering)"})x"},
    });
    // Once XR output was asked for, the stage says the runtime is not compiled; asking it off is granted.
    const std::string off = debug_run(R"({"cmd":"openxr_control","id":4,"enable":0})");
    // Turning XR off succeeds where turning it on was refused, so a client can send the off
    // request without checking first.
    EXPECT_EQ(off.rfind(R"({"id":4,"ok":true,"compiled":0,"enabled":0,)", 0), 0u) << off;
    EXPECT_NE(off.find(R"("stage":"not_compiled",)"), std::string::npos) << off;
    // A recenter request and a plain status request answer with the same body, so both go through
    // the same checks.
    for (const char* request :
         {R"({"cmd":"openxr_control","id":5,"recenter":1})", R"({"cmd":"openxr_stats","id":5})"}) {
        const std::string r = debug_run(request);
        EXPECT_EQ(r.rfind("{\"id\":5,\"ok\":true," + zero_xr, 0), 0u) << r;
        EXPECT_NE(r.find(R"("surface_failures":0})"), std::string::npos) << r;
    }
    // Two kinds of empty are used here: the missing failure is null, and the missing detail text
    // is an empty string.
    const std::string passes = debug_run(R"({"cmd":"render_pass_stats","id":6})");
    EXPECT_NE(passes.find(R"("status":1,)"), std::string::npos) << passes;
    EXPECT_NE(passes.find(R"("last_failure":null,"last_abort_detail":"",)"), std::string::npos) << passes;
    // The hashes are sent as 16 hex digits in quotes, as a 64-bit number could lose digits in a
    // JSON reader that uses doubles.
    const std::string stereo = debug_run(R"({"cmd":"stereo_stats","id":7})");
    EXPECT_NE(stereo.find(R"("eye_hashes":["0000000000000000","0000000000000000"],)"), std::string::npos) << stereo;
    EXPECT_NE(stereo.find(R"("captures":[]})"), std::string::npos) << stereo;
    // An inactive hand still lists its pose with zeros, so "active" has to be read before the
    // position is used.
    const std::string hands = debug_run(R"({"cmd":"openxr_hands","id":8})");
    EXPECT_NE(hands.find(R"("pose":[[{"active":0,"flags":0,"position_m":[0.000000000,0.000000000,0.000000000],)"),
              std::string::npos)
        << hands;
    const std::string input = debug_run(R"({"cmd":"openxr_input","id":9})");
    EXPECT_NE(input.find(R"("stick":[[0.000000,0.000000],[0.000000,0.000000]],)"), std::string::npos) << input;
    EXPECT_NE(input.find(R"("p1_source":0})"), std::string::npos) << input;
    // The views come in four lines: the header, each eye, the closing brackets.
    const std::string views = debug_run(R"({"cmd":"openxr_views","id":10})");
    EXPECT_EQ(views.rfind(R"({"id":10,"ok":true,"predicted_time":0,)", 0), 0u) << views;
    EXPECT_NE(views.find("\"eyes\":[\n{\"eye\":0,"), std::string::npos) << views;
    EXPECT_NE(views.find("\n,{\"eye\":1,"), std::string::npos) << views;
    // The last four characters are a line feed, the closing brackets and the line feed that ends
    // the reply.
    EXPECT_EQ(views.substr(views.size() - 4), "\n]}\n") << views;
    // Without an OpenGL pipeline nothing can be peeked or compared.
    expect_replies({
        {R"({"cmd":"gl_fbo_peek","id":11,"w":300,"h":0})",
         R"({"id":11,"ok":false,"error":"GL pipeline inactive or rect out of range"})"},
        {R"({"cmd":"gl_vram_diff","id":12})", R"({"id":12,"ok":false,"error":"GL pipeline inactive"})"},
    });
}

// The settings persist between the requests. ws_dome starts at 16 to 9, and a request with num
// alone changes it to 21 to 9; ws_aspect instead refuses a request without den. The threshold may
// be negative, and -7 is reported again by the next request without a value. The last case
// switches the dome probe off again.
TEST_F(DebugVideo, WidescreenSqueezeFarDepthAndDomes) {
    expect_replies({
        {R"({"cmd":"ws_aspect","id":1,"num":4,"den":3})", R"({"id":1,"ok":true,"num":4,"den":3})"},
        {R"({"cmd":"ws_aspect","id":1,"num":16,"den":0})",
         R"x({"id":1,"ok":false,"error":"need num>0 den>0 (4 3 = squash off)"})x"},
        {R"({"cmd":"ws_aspect","id":1,"num":16})",
         R"x({"id":1,"ok":false,"error":"need num>0 den>0 (4 3 = squash off)"})x"},
        {R"({"cmd":"ws_dome","id":2})", R"({"id":2,"ok":true,"on":1,"num":16,"den":9})"},
        {R"({"cmd":"ws_dome","id":2,"on":0,"num":21})", R"({"id":2,"ok":true,"on":0,"num":21,"den":9})"},
        {R"({"cmd":"ws_far_threshold","id":3,"t":-7})",
         R"({"id":3,"ok":true,"threshold":-7,"sz_min":0,"sz_max":0,"sz_n":0,"sz_far":0})"},
        {R"({"cmd":"ws_far_threshold","id":3})",
         R"({"id":3,"ok":true,"threshold":-7,"sz_min":0,"sz_max":0,"sz_n":0,"sz_far":0})"},
        {R"({"cmd":"ws_dome_probe","id":4,"on":1,"thr":100})", R"({"id":4,"ok":true,"n":0,"funcs":[]})"},
        {R"({"cmd":"ws_dome_probe","id":4,"on":0})", R"({"id":4,"ok":true,"n":0,"funcs":[]})"},
    });
}

// A command handler whose reply holds a line feed, quotes, a backslash and a control byte, the
// characters that could break a one-line JSON reply. It returns 7, which must come back as
// "result".
int reply_with_line_feed(const char* args, char* reply, size_t cap, void*) {
    std::snprintf(reply, cap, "line one\n\"%s\"\\\x01", args);
    return 7;
}

TEST_F(DebugVideo, ModCommandsAndCounters) {
    // The cases below are pointless without the handler, so a failed registration ends the test
    // here.
    ASSERT_EQ(psx_mod_register_command("echo", reply_with_line_feed, nullptr), 1);
    // A missing name and an empty one are treated alike. In the echoed reply the line feed, quotes
    // and backslash are escaped, and the control byte 0x01 is dropped.
    expect_replies({
        {R"({"cmd":"mod_cmd","id":1})", R"({"id":1,"ok":false,"error":"name required"})"},
        {R"({"cmd":"mod_cmd","id":1,"name":""})", R"({"id":1,"ok":false,"error":"name required"})"},
        {R"({"cmd":"mod_cmd","id":1,"name":"nobody"})", R"({"id":1,"ok":false,"error":"unknown mod command"})"},
        {R"({"cmd":"mod_cmd","id":2,"name":"echo","args":"x y"})",
         R"({"id":2,"ok":true,"result":7,"reply":"line one\n\"x y\"\\"})"},
    });
    // Registered commands are process-wide, so this one is removed again, and the next request
    // shows that the name is unknown afterwards.
    psx_mod_unregister_command("echo");
    EXPECT_EQ(debug_run(R"({"cmd":"mod_cmd","id":3,"name":"echo"})"),
              "{\"id\":3,\"ok\":false,\"error\":\"unknown mod command\"}\n");

    // The registry lives as long as the process: the counter grows by what this case adds.
    const auto count_now = [] {
        // Room for 128 counters with names of up to 95 characters and a terminator.
        char names[128][96];
        uint64_t counts[128], frames[128], overflow = 0;
        const int n = psx_mod_counters_snapshot(names, counts, frames, 128, &overflow);
        // The loop is bounded by the array size as well as by n, so a count larger than the arrays
        // cannot lead past their end.
        for (int i = 0; i < n && i < 128; ++i)
            if (!std::strcmp(names[i], "dbg.\"quoted\"\\name")) return counts[i];
        // A counter that nobody has added to yet counts as 0, which is the case on the first run
        // in a process.
        return uint64_t(0);
    };
    // Read before the two additions, so that the expected value is before + 3 + 2 even when the
    // test is repeated in one process.
    const uint64_t before = count_now();
    psx_mod_counter_add("dbg.\"quoted\"\\name", 3);
    psx_mod_counter_add("dbg.\"quoted\"\\name", 2);
    const std::string counters = debug_run(R"({"cmd":"mod_counters","id":4})");
    // Unlike the command reply above, a counter name loses its quotes and backslash instead of
    // having them escaped: dbg."quoted"\name is listed as dbg.quotedname.
    EXPECT_NE(counters.find(R"({"name":"dbg.quotedname","count":)" + std::to_string(before + 5) + R"(,"last_frame":)"),
              std::string::npos)
        << counters;
    // The last 16 characters are the end of the list, the overflow field and the line feed; an
    // overflow of 0 means that no counter was turned away.
    EXPECT_EQ(counters.substr(counters.size() - 16), "],\"overflow\":0}\n") << counters;
}

TEST_F(DebugVideo, RuntimeCommandsWithoutNetplayPacksOrMenu) {
    // The comparisons keep their window for the process: start from none, as a run does.
    ls_set_window(-1, -1);
    // The record-only switch is process state as well, and the first lockstep reply below expects
    // it to be 0.
    ls_set_record_only(0);
    // The function comparison has its own window and switch, separate from the block comparison
    // above.
    ls_func_set_window(-1, -1);
    ls_func_set_record_only(0);
    g_idle_skip_enabled = 0;
    // The end of each idle_skip reply, written once. It is exact because the four counters it
    // shows are set to 0 just below.
    const std::string off_skip = R"("skips":0,"cycles_skipped":0,"last_pc":"0x00000000","last_quantum":0})";
    g_idle_skip_count = 0;
    g_idle_skip_cycles = 0;
    g_idle_skip_last_pc = 0;
    g_idle_skip_last_quantum = 0;
    // Each runtime_menu reply that carries the state ends this way, and just the "ok" in front of
    // it differs.
    const std::string menu_state =
        R"("open":false,"selected":0,"mounted":0,"tray_events":0,"last_result":0,"status":""})";
    // For idle_skip, 2 and -1 leave the setting alone, and poll_pass is the opposite of enabled.
    // The first lockstep request gives hi without lo, which leaves the window at -1,-1; it has to
    // come before the request that sets both bounds. For resident_events a count below 1 is an
    // error, whereas a negative frame_lo is accepted. Opening the menu or an unknown op is
    // answered with ok false and the unchanged state.
    expect_replies({
        // With idle skip off its poll-wait part alone runs (the default).
        {R"({"cmd":"idle_skip","id":1,"enable":2})", R"({"id":1,"ok":true,"enabled":0,"poll_pass":1,)" + off_skip},
        {R"({"cmd":"idle_skip","id":1,"enable":1})", R"({"id":1,"ok":true,"enabled":1,"poll_pass":0,)" + off_skip},
        {R"({"cmd":"idle_skip","id":1,"enable":-1})", R"({"id":1,"ok":true,"enabled":1,"poll_pass":0,)" + off_skip},
        {R"({"cmd":"idle_skip","id":1,"enable":0})", R"({"id":1,"ok":true,"enabled":0,"poll_pass":1,)" + off_skip},
        {R"({"cmd":"netplay_status","id":2})",
         R"({"id":2,"ok":true,"active":0,"host":0,"rollback":0,"architecture":"off","max_players":0,"players":0,"tick":0,"resolved_through":0,"stall":"inactive","remote_lead":0,"desync":0,"desync_tick":0,"games_differ":0,"local_hash":"0000000000000000","remote_hash":"0000000000000000","rtt_ms":0,"notices":[]})"},
        {R"({"cmd":"resident_status","id":3})", R"({"id":3,"ok":true,"packs":[]})"},
        {R"({"cmd":"resident_events","id":4,"count":0})", R"({"id":4,"ok":false,"error":"count must be positive"})"},
        {R"({"cmd":"resident_events","id":4,"count":-3})", R"({"id":4,"ok":false,"error":"count must be positive"})"},
        {R"({"cmd":"resident_events","id":4,"frame_lo":-9})",
         R"({"id":4,"ok":true,"total":0,"capacity":8192,"entries":[]})"},
        {R"({"cmd":"runtime_menu","id":5,"op":"status"})", R"({"id":5,"ok":true,)" + menu_state},
        {R"({"cmd":"runtime_menu","id":5})", R"({"id":5,"ok":true,)" + menu_state},
        {R"({"cmd":"runtime_menu","id":5,"op":"dance"})", R"({"id":5,"ok":false,)" + menu_state},
        {R"({"cmd":"runtime_menu","id":5,"op":"open"})", R"({"id":5,"ok":false,)" + menu_state},
        {R"({"cmd":"runtime_menu","id":5,"op":"input","button":3})",
         R"({"id":5,"ok":false,"error":"runtime_menu input is not available in this build"})"},
        {R"({"cmd":"runtime_menu","id":5,"op":"close"})",
         R"({"id":5,"ok":false,"error":"runtime_menu close is not available in this build"})"},
        {R"({"cmd":"lockstep","id":6,"hi":500})",
         R"({"id":6,"ok":true,"lockstep":{"found":0,"kind":"none","frame":0,"block":"0x00000000","pc":"0x00000000","addr":"0x00000000","interp_expected":"0x00000000","compiled_actual":"0x00000000","reg":0,"record_only":0,"blocks_checked":0,"window":[-1,-1],"div_idx":0,"trace":[]}})"},
        {R"({"cmd":"lockstep","id":6,"lo":100,"hi":500,"record_only":1})",
         R"({"id":6,"ok":true,"lockstep":{"found":0,"kind":"none","frame":0,"block":"0x00000000","pc":"0x00000000","addr":"0x00000000","interp_expected":"0x00000000","compiled_actual":"0x00000000","reg":0,"record_only":1,"blocks_checked":0,"window":[100,500],"div_idx":0,"trace":[]}})"},
        {R"({"cmd":"lockstep_func","id":7,"lo":3,"hi":9})",
         R"({"id":7,"ok":true,"lockstep_func":{"found":0,"kind":"none","frame":0,"entry":"0x00000000","pc":"0x00000000","addr":"0x00000000","interp_expected":"0x00000000","compiled_actual":"0x00000000","reg":0,"record_only":0,"segments_checked":0,"skipped_irq":0,"skipped_overflow":0,"skipped_unhandled":0,"skipped_conflict":0,"skipped_disabled":0,"window":[3,9],"trace_ops":0,"replay_ops":0,"steps":0,"div_idx":0,"trace":[]}})"},
        {R"({"cmd":"game_options","id":8})",
         R"({"id":8,"ok":true,"go":{"count":0,"file":"","have_file":0,"opened":0,"matched":0,"rejected":0,"version_rejected":0,"fields":[]}})"},
    });
}

}  // namespace
