// No launcher pages yet: the window shows the theme's background, the test script drives it, and
// it leaves once the model has an outcome or the window is closed.
#include <GL/gl.h>
#include <SDL.h>

#include "host/menu_ui/launcher_theme.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_script.h"
#include "launcher/launcher_services.h"

// Each turn of the loop handles the waiting events, draws the background, runs one script step and
// presents the frame. A missing platform, model or window counts as leaving, while a missing theme
// only means a black background.
int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme) {
    if (!platform || !model || !platform->window) return 2;
    launcher_boot_timing_mark("dui:backend_run:begin");
    launcher_debug_init();
    bool closed = false, first = true;
    while (!closed && model->outcome == 0) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_QUIT) closed = true;
            // SDL sends SDL_QUIT by itself only when the last window closes, so the close event is
            // checked as well, by window id so that another window does not end the launcher.
            if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE &&
                e.window.windowID == SDL_GetWindowID(platform->window))
                closed = true;
        }
        // Comes before the viewport call, which uses the pixel size refreshed here.
        launcher_platform_refresh_metrics(platform);
        glViewport(0, 0, platform->pixel_w, platform->pixel_h);
        const LauncherThemeColor bg = theme ? theme->window_bg : LauncherThemeColor{0, 0, 0, 1};
        glClearColor(bg.r, bg.g, bg.b, bg.a);
        glClear(GL_COLOR_BUFFER_BIT);
        launcher_debug_step(platform, model);
        launcher_platform_present(platform);
        if (first) {
            launcher_boot_timing_mark("dui:first_swap");
            first = false;
        }
    }
    if (model->outcome != 0) launcher_boot_timing_mark("dui:action_requested");
    launcher_boot_timing_mark("dui:input_closed");
    launcher_boot_timing_mark("dui:backend_closed");
    // Outcomes other than 1 and 3 become 2, as does a closed window with outcome 0.
    return model->outcome == 1 || model->outcome == 3 ? model->outcome : 2;
}
