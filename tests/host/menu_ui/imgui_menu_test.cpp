// The Dear ImGui renderer of the menu model (on a context without a GPU), the standard runtime
// pages, and the frame blend and flash guard filters.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/menu_ui/flash_guard.h"
#include "host/menu_ui/frame_blend.h"
#include "host/menu_ui/runtime_ui.h"

namespace {

// Shared by the rows other than the gyro one, and it keeps its value from one test to the next, so
// a test that checks a result based on it assigns it first.
int g_value = 0;
// The gyro row reads 150 whatever set_value stored, which gives ValueTexts a fixed number to
// format; a row without a key falls through to g_value.
int get_value(void*, const DravikRuntimeUiItem* item, int* out) {
    *out = item->key && std::strcmp(item->key, "input.gyro_sensitivity") == 0 ? 150 : g_value;
    return 1;
}
int set_value(void*, const DravikRuntimeUiItem*, int value) {
    g_value = value;
    return 1;
}

// The fields are filled by position, so this must follow the order of DravikRuntimeUiItem. The key
// doubles as the label, and the step is 1.
DravikRuntimeUiItem row(const char* key, const char* section, int kind, int min = 0, int max = 1) {
    return DravikRuntimeUiItem{key, section, key, "help line", kind, min, max, 1, nullptr, 0, nullptr};
}

// An ImGui context whose frames are drawn to nowhere.
struct Frames {
    ImGuiContext* ctx;
    // CreateContext makes the new context current only if none was, and GetIO below works on the
    // current one. Two Frames must therefore not overlap, which is why the tests put them in
    // scopes of their own.
    explicit Frames(float w, float h) : ctx(ImGui::CreateContext()) {
        ImGuiIO& io = ImGui::GetIO();
        // Without an ini file ImGui neither loads nor saves window positions, so no earlier run
        // can move a window that a test measures.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(w, h);
        unsigned char* px = nullptr;
        int tw = 0, th = 0;
        // Fetching the pixels builds the font atlas, which NewFrame needs; with no renderer
        // backend nothing else would do it. The pixels stay with the atlas and are not used.
        io.Fonts->GetTexDataAsRGBA32(&px, &tw, &th);
    }
    ~Frames() { ImGui::DestroyContext(ctx); }
    // Time passes only through dt, never through a clock, so a test can play any frame rate at
    // full speed. dt must be above zero, as ImGui asserts on it.
    void draw(DravikRuntimeUi* ui, float dt = 1.f / 60.f) {
        ImGui::GetIO().DeltaTime = dt;
        ImGui::NewFrame();
        dravik_runtime_ui_render_imgui(ui);
        ImGui::Render();
    }
    // ImGui keeps windows it no longer draws in its list, so only Active tells whether the last
    // frame had one. A child's name contains its parent's, hence the search for a part; the parent
    // comes before its children in the list.
    ImGuiWindow* window_containing(const char* part) {
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->Active && std::strstr(w->Name, part)) return w;
        return nullptr;
    }
};

// The items are a member because the model goes on using them after the constructor, while the
// descriptor is a local that ends with it. The vector must not grow while ui lives.
struct Model {
    std::vector<DravikRuntimeUiItem> items = {row("display.a", "Display", 0), row("audio.b", "Audio", 1, 0, 100),
                                              row("input.gyro_sensitivity", "Input", 1, 0, 400)};
    DravikRuntimeUi* ui;
    Model() {
        DravikRuntimeUiDesc d{};
        d.title = "Game menu";
        d.items = items.data();
        d.item_count = items.size();
        d.get_value = get_value;
        d.set_value = set_value;
        d.theme = "psx";
        ui = dravik_runtime_ui_create(&d);
        dravik_runtime_ui_open(ui);
    }
    ~Model() { dravik_runtime_ui_destroy(ui); }
};

// One model is drawn by several contexts in turn, so the choice between one and two panes has to
// come from the display size of the frame and not from the model.
TEST(ImGuiMenu, WideDisplaysGetTwoPanesAndNarrowOnesOne) {
    Model m;
    {
        Frames f(1280, 720);
        f.draw(m.ui);
        ImGuiWindow* w = f.window_containing("##dravik-runtime-ui");
        ASSERT_NE(w, nullptr);
        // The width stops at 780 and is centred: (1280 - 780) / 2 = 250. The height leaves 24
        // pixels above and below: 720 - 2 * 24 = 672.
        EXPECT_FLOAT_EQ(w->Size.x, 780.f);
        EXPECT_FLOAT_EQ(w->Size.y, 672.f);
        EXPECT_FLOAT_EQ(w->Pos.x, 250.f);
        EXPECT_FLOAT_EQ(w->Pos.y, 24.f);
        EXPECT_NE(f.window_containing("##sections"), nullptr);
        EXPECT_NE(f.window_containing("##items"), nullptr);
    }
    {
        Frames f(600, 480);
        f.draw(m.ui);
        EXPECT_EQ(f.window_containing("##sections"), nullptr);
        EXPECT_NE(f.window_containing("##content"), nullptr);
    }
    // Closed: no window; no context or no model: nothing happens.
    dravik_runtime_ui_close(m.ui);
    Frames f(1280, 720);
    f.draw(m.ui);
    EXPECT_EQ(f.window_containing("##dravik-runtime-ui"), nullptr);
    f.draw(nullptr);
    // ImGui calls need a current context, so the renderer has to return before its first one here.
    ImGui::SetCurrentContext(nullptr);
    dravik_runtime_ui_render_imgui(m.ui);
    ImGui::SetCurrentContext(f.ctx);
}

TEST(ImGuiMenu, AStatusOfThreeSecondsEndsAfterThreeSecondsAtAnyFrameRate) {
    for (float fps : {30.f, 144.f}) {
        Model m;
        Frames f(1280, 720);
        dravik_runtime_ui_set_status(m.ui, "Saved");
        // 180 counts are three seconds at 60 a second, and the renderer must take them off by
        // DeltaTime. One count per frame would end the status after 1.25 seconds at 144 frames a
        // second, and leave 89 counts after the 91 frames drawn at 30.
        m.ui->status_frames = 180;
        const int frames_2_9s = int(2.9f * fps);
        for (int i = 0; i < frames_2_9s; ++i) f.draw(m.ui, 1.f / fps);
        EXPECT_GT(m.ui->status_frames, 0u) << fps;
        for (int i = frames_2_9s; i < int(3.05f * fps); ++i) f.draw(m.ui, 1.f / fps);
        EXPECT_EQ(m.ui->status_frames, 0u) << fps;
    }
}

// Down past the last of eight sections comes back to the first, and every selection scrolls into
// view, also the second time round.
TEST(ImGuiMenu, TheSelectionStaysInViewWhenItWrapsPastTheLastSection) {
    const char* names[8] = {"S0", "S1", "S2", "S3", "S4", "S5", "S6", "S7"};
    std::vector<DravikRuntimeUiItem> items;
    // One item per section makes the list exactly eight rows long, each with its section's name.
    for (const char* n : names) items.push_back(row(n, n, 0));
    DravikRuntimeUiDesc d{};
    d.items = items.data();
    d.item_count = items.size();
    d.get_value = get_value;
    d.theme = "psx";
    DravikRuntimeUi* ui = dravik_runtime_ui_create(&d);
    dravik_runtime_ui_open(ui);
    Frames f(600, 480);
    // ImGui measures content and applies a requested scroll a frame later, so positions are read
    // only after a few frames have settled them.
    for (int i = 0; i < 3; ++i) f.draw(ui);
    ImGuiWindow* list = f.window_containing("##content");
    ASSERT_NE(list, nullptr);
    // Where the selected row lies in the list's visible part: rows are row_height apart from the top.
    auto visible = [&] {
        const float row_h = (list->ContentSize.y) / 8.f;
        const float top = float(ui->section) * row_h - list->Scroll.y;
        // The pixel of slack on both sides absorbs rounding, as row_h is an average over the
        // content height.
        return top >= -1.f && top + row_h <= list->InnerRect.GetHeight() + 1.f;
    };
    // Seventeen steps pass the end twice: step 8 and step 16 land on section 0, step 17 on section
    // 1.
    for (int step = 1; step <= 17; ++step) {
        dravik_runtime_ui_handle_input(ui, kUiInputDown, 1, 0);
        for (int i = 0; i < 3; ++i) f.draw(ui);
        // visible() captures list by reference, so this new lookup is also the window it measures.
        list = f.window_containing("##content");
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(ui->section, size_t(step % 8));
        EXPECT_TRUE(visible()) << "step " << step << " section " << ui->section << " scroll " << list->Scroll.y;
    }
    dravik_runtime_ui_destroy(ui);
}

TEST(ImGuiMenu, ValueTexts) {
    Model m;
    char text[64];
    // The stored 150 is shown as a factor with two decimals: 150 / 100 = 1.50x.
    dravik_runtime_ui_imgui_value_text(m.ui, &m.items[2], text, sizeof text);
    EXPECT_STREQ(text, "1.50x");
    g_value = 1;
    dravik_runtime_ui_imgui_value_text(m.ui, &m.items[0], text, sizeof text);
    EXPECT_STREQ(text, "On");
    const DravikRuntimeUiItem action = row("system.go", "System", 3);
    dravik_runtime_ui_imgui_value_text(m.ui, &action, text, sizeof text);
    EXPECT_STREQ(text, ">");
    const char* const labels[] = {"A", "B"};
    DravikRuntimeUiItem choice = row("x.c", "X", 2, 0, 1);
    choice.choices = labels;
    choice.choice_count = 2;
    // 5 lies beyond the two labels, so the text must come from a bounds check and not from
    // choices[5].
    g_value = 5;
    dravik_runtime_ui_imgui_value_text(m.ui, &choice, text, sizeof text);
    EXPECT_STREQ(text, "Unavailable");
}

// entries is a bit mask of the standard rows wanted. The rest stays zero, so a caller sets only
// the extras it needs.
DravikRuntimeUiStandardDesc standard(uint64_t entries) {
    DravikRuntimeUiStandardDesc d{};
    d.base.get_value = get_value;
    d.base.set_value = set_value;
    d.entries = entries;
    return d;
}

// The keys come in model order, so one comparison checks both which rows exist and how they are
// arranged.
std::vector<std::string> keys(const DravikRuntimeUi* ui) {
    std::vector<std::string> k;
    for (size_t i = 0; i < ui->desc.item_count; ++i) k.push_back(ui->desc.items[i].key);
    return k;
}

TEST(StandardPages, TheCatalogueBuildsWhatIsAskedFor) {
    DravikRuntimeUiStandardDesc none = standard(0);
    EXPECT_EQ(dravik_runtime_ui_create_standard(&none), nullptr);
    EXPECT_EQ(dravik_runtime_ui_create_standard(nullptr), nullptr);

    DravikRuntimeUiStandardDesc view = standard(1u << 2);
    view.view_modes = 4;
    DravikRuntimeUi* ui = dravik_runtime_ui_create_standard(&view);
    ASSERT_NE(ui, nullptr);
    const DravikRuntimeUiItem& v = ui->desc.items[0];
    ASSERT_EQ(v.choice_count, 2u);
    EXPECT_STREQ(v.choices[0], "Native");
    EXPECT_STREQ(v.choices[1], "Adaptive");
    // The second label stands for value 2, not for its index 1; choice_values holds that mapping.
    EXPECT_EQ(v.choice_values[1], 2);
    dravik_runtime_ui_open(ui);
    dravik_runtime_ui_enter_section(ui, 0);
    g_value = 0;
    // Adjusting moves along the list of choices and stores the mapped value: index 0 to 1 stores
    // 2, and the next step wraps to index 0 and stores 0.
    dravik_runtime_ui_adjust_current(ui, +1, 0, 0);
    EXPECT_EQ(g_value, 2);
    dravik_runtime_ui_adjust_current(ui, +1, 0, 0);
    EXPECT_EQ(g_value, 0);
    dravik_runtime_ui_destroy(ui);

    // A single bit may bring more than one row; this one gives two.
    DravikRuntimeUiStandardDesc dims = standard(1u << 19);
    ui = dravik_runtime_ui_create_standard(&dims);
    EXPECT_EQ(keys(ui), (std::vector<std::string>{"display.menu_dim", "display.menu_opacity"}));
    dravik_runtime_ui_destroy(ui);

    DravikRuntimeUiStandardDesc bounds = standard((1u << 1) | (1u << 21) | (1u << 18));
    ui = dravik_runtime_ui_create_standard(&bounds);
    EXPECT_EQ(ui->desc.items[0].max, 8);
    EXPECT_EQ(ui->desc.items[1].max, 10);
    // owned_confirm_texts runs parallel to the items, so index 2 is the prompt of the third row.
    EXPECT_STREQ(ui->owned_confirm_texts[2], "Press again to quit");
    dravik_runtime_ui_destroy(ui);

    // Extra items come after every standard row; a new section comes after the standard ones.
    const DravikRuntimeUiItem extra[] = {row("display.extra", "Display", 0), row("media.disc", "Disc", 1, 1, 2)};
    DravikRuntimeUiStandardDesc mixed = standard((1u << 0) | (1u << 4) | (1u << 12));
    mixed.extra_items = extra;
    mixed.extra_count = 2;
    ui = dravik_runtime_ui_create_standard(&mixed);
    EXPECT_EQ(keys(ui), (std::vector<std::string>{"display.fullscreen", "graphics.integer_scale", "system.resume",
                                                  "display.extra", "media.disc"}));
    // Five rows give four sections, because display.extra joins the Display section that already
    // exists although its row comes later.
    ASSERT_EQ(ui->section_count, 4u);
    EXPECT_STREQ(ui->sections[0], "Display");
    EXPECT_STREQ(ui->sections[3], "Disc");
    dravik_runtime_ui_destroy(ui);
}

TEST(FrameBlend, AveragesWithThePreviousSourceFrame) {
    // Each of the four bytes is averaged by itself and rounded down, alpha included: (255 + 0) / 2
    // = 127 = 0x7F. No carry may pass into the next byte.
    EXPECT_EQ(dravik_frame_blend_average(0xFF000000u, 0x00FFFFFFu), 0x7F7F7F7Fu);
    DravikFrameBlend* fb = dravik_frame_blend_create();
    std::vector<uint32_t> a(4 * 2, 0xFF000000u), b(4 * 2, 0x00FFFFFFu);
    // With no history the first frame is only recorded: the result is 0 and the pixels stay as
    // they were.
    EXPECT_EQ(dravik_frame_blend_apply(fb, a.data(), 4, 2, 16), 0);
    EXPECT_EQ(a[0], 0xFF000000u);
    EXPECT_EQ(dravik_frame_blend_apply(fb, b.data(), 4, 2, 16), 1);
    EXPECT_EQ(b[7], 0x7F7F7F7Fu);
    // A held frame blends with the history (the unblended source) alike each time.
    std::vector<uint32_t> held(8, 0xFF000000u), again(8, 0xFF000000u);
    EXPECT_EQ(dravik_frame_blend_apply_holding(fb, held.data(), 4, 2, 16), 1);
    // Had the first held frame replaced the history, this one would average 0xFF000000 with itself
    // and stay 0xFF000000.
    EXPECT_EQ(dravik_frame_blend_apply_holding(fb, again.data(), 4, 2, 16), 1);
    EXPECT_EQ(held, again);
    EXPECT_EQ(held[0], 0x7F7F7F7Fu);
    // A stride below the row is refused; a size change only records.
    EXPECT_EQ(dravik_frame_blend_apply(fb, a.data(), 4, 2, 15), 0);
    std::vector<uint32_t> small(2, 0x01010101u);
    EXPECT_EQ(dravik_frame_blend_apply(fb, small.data(), 2, 1, 8), 0);
    EXPECT_EQ(small[0], 0x01010101u);
    dravik_frame_blend_reset(fb);
    // The size matches the frame recorded just before, so without the reset this call would blend
    // and return 1.
    EXPECT_EQ(dravik_frame_blend_apply(fb, small.data(), 2, 1, 8), 0);
    dravik_frame_blend_destroy(fb);
    dravik_frame_blend_destroy(nullptr);
}

// The alpha of 0x80 is neither 0 nor 255, so a filter that scales or overwrites it shows up.
std::vector<uint32_t> flat(uint32_t rgb) { return std::vector<uint32_t>(16 * 8, 0x80000000u | rgb); }

// The pictures are of one colour, so the low byte of one pixel stands for the mean of the whole
// channel.
int mean0(const std::vector<uint32_t>& px) { return int(px[0] & 0xFF); }

TEST(FlashGuard, ACutPassesAfterTwoLimitedFramesAndAStrobeHolds) {
    DravikFlashGuard* g = dravik_flash_guard_create();
    EXPECT_EQ(dravik_flash_guard_get_limit(g), 12);
    std::vector<uint32_t> f = flat(0);
    // This black frame is the reference that the white ones are measured against.
    EXPECT_EQ(dravik_flash_guard_apply(g, f.data(), 16, 8, 64), 0);
    int shown[3];
    for (int i = 0; i < 3; ++i) {
        f = flat(0xFFFFFF);
        // -1 marks a frame the guard let through, so it cannot be mistaken for a dimmed level.
        shown[i] = dravik_flash_guard_apply(g, f.data(), 16, 8, 64) ? mean0(f) : -1;
        EXPECT_EQ(f[5] >> 24, 0x80u);
    }
    // In whole numbers the gain is 3072 / 255 = 12, and 255 * 12 = 3060, which shifted by 8 gives
    // 11.
    EXPECT_EQ(shown[0], 11);   // 255 * (12 * 256 / 255) >> 8
    EXPECT_GT(shown[1], 11);
    EXPECT_LT(shown[1], 30);
    EXPECT_EQ(shown[2], -1);  // the third is shown in full
    DravikFlashGuardStats st;
    dravik_flash_guard_get_stats(g, &st);
    EXPECT_EQ(st.frames_limited, 2u);
    // A cut changes direction once and never turns back, so it limits frames without counting as a
    // flash.
    EXPECT_EQ(st.flashes, 0u);

    // Alternation: the second reversal starts one hold of 44 frames, renewed by every reversal; no
    // white frame is ever shown beyond one limited step.
    dravik_flash_guard_reset(g);
    int limited = 0;
    for (int i = 0; i < 20; ++i) {
        f = flat(i % 2 ? 0xFFFFFF : 0);
        limited += dravik_flash_guard_apply(g, f.data(), 16, 8, 64);
        EXPECT_LE(mean0(f), 11) << i;
    }
    dravik_flash_guard_get_stats(g, &st);
    EXPECT_EQ(st.flashes, 1u);
    EXPECT_EQ(st.hold_active, 1);
    EXPECT_EQ(g->hold, 44);
    // Half of the twenty frames are white and each of them must be dimmed to pass the check above,
    // so a total of 10 means that no black frame was limited.
    EXPECT_EQ(limited, 10);

    // Limit 0 leaves every frame and the statistics alone.
    dravik_flash_guard_set_limit(g, 0);
    const DravikFlashGuardStats before = st;
    f = flat(0x123456);
    EXPECT_EQ(dravik_flash_guard_apply(g, f.data(), 16, 8, 64), 0);
    dravik_flash_guard_get_stats(g, &st);
    EXPECT_EQ(st.frames_seen, before.frames_seen);
    dravik_flash_guard_set_limit(g, 999);
    EXPECT_EQ(dravik_flash_guard_get_limit(g), 255);
    dravik_flash_guard_destroy(g);
}

TEST(FlashGuard, CancellingChangesSetNoDirection) {
    DravikFlashGuard* g = dravik_flash_guard_create();
    std::vector<uint32_t> f = flat(0x000080);
    dravik_flash_guard_apply(g, f.data(), 16, 8, 64);
    f = flat(0x008000);  // channel 0 down 128, channel 1 up 128
    dravik_flash_guard_apply(g, f.data(), 16, 8, 64);
    // The changes add up to -128 + 128 = 0, so neither brighter nor darker is recorded, and the
    // next frame has no direction to reverse.
    EXPECT_EQ(g->last_direction, 0);
    dravik_flash_guard_destroy(g);
}

}  // namespace
