// The launcher widgets in a Dear ImGui context without a window: the tab strip's clamping and
// stepping, left elision, image fitting and the tracked eyebrow's item.
#include "launcher/ui/launcher_widgets.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <string>

namespace {

struct Frame {
    ImGuiContext* ctx;
    Frame() {
        ctx = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(800, 600);
        io.DeltaTime = 1.f / 60.f;
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration);
    }
    ~Frame() {
        ImGui::End();
        ImGui::EndFrame();
        ImGui::DestroyContext(ctx);
    }
};

TEST(LauncherWidgets, TabStripClampsAndSteps) {
    Frame f;
    const char* labels[12] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"};
    const DuiPlayerTabsLook look = dash_tabs_look(nullptr);
    struct Case {
        int count, selected, step, result;
    } const cases[] = {
        {0, 3, 0, 0}, {12, 9, 0, 7}, {8, -3, 0, 0}, {8, 7, 1, 0}, {8, 0, -1, 7}, {4, 1, 1, 2},
    };
    for (const Case& c : cases) {
        ImGui::PushID(&c);
        EXPECT_EQ(dui_tab_rows("tabs", c.count, c.selected, labels, nullptr, 600.f, look, 4, c.step), c.result)
            << c.count << " " << c.selected << " " << c.step;
        ImGui::PopID();
    }
}

TEST(LauncherWidgets, ElideLeftKeepsTheTail) {
    Frame f;
    char out[320];
    elide_left("short", 1000.f, out, sizeof out);
    EXPECT_STREQ(out, "short");
    const std::string path = "/a/very/long/folder/name/with/many/parts/game.cue";
    const float tail = ImGui::CalcTextSize(
                           "\xE2\x80\xA6"
                           "game.cue")
                           .x;
    elide_left(path.c_str(), tail, out, sizeof out);
    EXPECT_STREQ(out,
                 "\xE2\x80\xA6"
                 "game.cue");
    elide_left(path.c_str(), 0.5f, out, sizeof out);
    EXPECT_STREQ(out, "\xE2\x80\xA6");
}

TEST(LauncherWidgets, ImageFitEnlargesAndCentres) {
    Frame f;
    const LauncherTexture tex{7, 100, 50};
    image_fit(tex, 300, 300);
    EXPECT_EQ(ImGui::GetItemRectSize().x, 300.f);
    EXPECT_EQ(ImGui::GetItemRectSize().y, 150.f);
    image_fit(LauncherTexture{0, 100, 50}, 300, 300);  // nothing to draw: a blank item of the box
    EXPECT_EQ(ImGui::GetItemRectSize().x, 300.f);
    EXPECT_EQ(ImGui::GetItemRectSize().y, 300.f);
    const float x = ImGui::GetCursorPosX();
    image_fit_centered(LauncherTexture{7, 100, 100}, 120, 60, 200);
    EXPECT_EQ(ImGui::GetItemRectMin().x - ImGui::GetWindowPos().x, x + 70.f);
    EXPECT_EQ(ImGui::GetItemRectSize().x, 60.f);
}

}  // namespace
