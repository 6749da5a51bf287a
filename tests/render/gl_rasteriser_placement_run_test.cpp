// The real program on a hidden OpenGL context under Xvfb (llvmpipe): once frames end, llvmpipe's
// rasteriser threads may run on every processor of the program but one, the drawing thread's; with
// fewer than 4 processors they keep the program's whole mask. With the render thread, that thread
// leaves out the emulation thread's processor, and from 6 processors the rasteriser threads leave
// it out as well.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"

namespace fs = std::filesystem;

namespace {

// "0-3,5,7-9" as a set.
std::set<int> parse_list(const std::string& list) {
    std::set<int> out;
    std::stringstream in(list);
    std::string part;
    while (std::getline(in, part, ',')) {
        const size_t dash = part.find('-');
        const int lo = std::stoi(part.substr(0, dash));
        const int hi = dash == std::string::npos ? lo : std::stoi(part.substr(dash + 1));
        for (int c = lo; c <= hi; ++c) out.insert(c);
    }
    return out;
}

std::set<int> allowed_of(const std::string& status_path) {
    std::ifstream in(status_path);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Cpus_allowed_list:", 0) == 0) return parse_list(line.substr(line.find_first_not_of(" \t", 18)));
    return {};
}

struct Placement {
    std::set<int> process;
    std::vector<std::set<int>> rasterisers, others;  // others: the program's threads besides main
};

Placement placement_of(int pid) {
    Placement p;
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    p.process = allowed_of(task + "/" + std::to_string(pid) + "/status");
    if (DIR* dir = opendir(task.c_str())) {
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(task + "/" + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name.rfind("llvmpipe-", 0) == 0)
                p.rasterisers.push_back(allowed_of(task + "/" + e->d_name + "/status"));
            else if (std::to_string(pid) != e->d_name)
                p.others.push_back(allowed_of(task + "/" + e->d_name + "/status"));
            // A thread that ended meanwhile has no mask to read.
            if (!p.others.empty() && p.others.back().empty()) p.others.pop_back();
        }
        closedir(dir);
    }
    return p;
}

int processors_here() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// The processors of `all` that `mask` leaves out.
std::set<int> left_out(const std::set<int>& all, const std::set<int>& mask) {
    std::set<int> out;
    for (int cpu : all)
        if (!mask.count(cpu)) out.insert(cpu);
    return out;
}

TEST(GlRasteriserPlacement, RasteriserThreadsLeaveTheDrawingThreadsProcessorFromFourProcessors) {
    struct Case {
        const char* processors;  // taskset's list, or null for the whole machine
        int needs;               // processors the case needs here
        size_t left_out;         // processors the rasterisers leave out
        bool render_thread;
    } cases[] = {
        {nullptr, 4, 1, false},
        {"0-3", 4, 1, false},
        {"0-2", 3, 0, false},
        {"0-5", 6, 2, true},
        {"0-4", 5, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.processors ? c.processors : "all") + (c.render_thread ? ", render thread" : ""));
        if (processors_here() < c.needs) continue;
        testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
        const fs::path disc = p.boot_disc("scene.cue", "scene_textris");
        std::vector<std::string> argv;
        if (c.processors) argv = {"taskset", "-c", c.processors};
        argv.insert(argv.end(), {testsupport::source_path("tests/support/with_x").string(), p.exe.string(),
                                 "--headless-opengl", "--no-launcher", "--disc", disc.string()});
        debugclient::ProgramRun run(argv,
                                    p.run_options({"PSX_DEBUG_SERVER=1", "PSX_INTERNAL_RESOLUTION=1x",
                                                   c.render_thread ? "PSX_RENDER_THREAD=1" : "PSX_RENDER_THREAD=0"}),
                                    30000);
        Placement seen;
        if (run.listening()) {
            debugclient::wait_frame(run.port(), 30, 30000);
            seen = placement_of(p.pid());
        }
        const std::string output = run.finish().output;
        ASSERT_FALSE(seen.rasterisers.empty()) << output;
        ASSERT_GE(seen.process.size(), size_t(c.needs)) << output;
        for (const std::set<int>& mask : seen.rasterisers) {
            EXPECT_EQ(left_out(seen.process, mask).size(), c.left_out);
            for (int cpu : mask) EXPECT_TRUE(seen.process.count(cpu)) << cpu;
        }
        // The render thread alone of the other threads leaves one out, from 6 processors one the
        // rasterisers leave out too.
        int narrowed = 0;
        for (const std::set<int>& mask : seen.others) {
            const std::set<int> out = left_out(seen.process, mask);
            if (out.empty()) continue;
            narrowed++;
            EXPECT_EQ(out.size(), 1u);
            if (c.left_out == 2) {
                EXPECT_FALSE(seen.rasterisers.front().count(*out.begin())) << *out.begin();
            }
        }
        EXPECT_EQ(narrowed, c.render_thread ? 1 : 0) << output;
    }
}

}  // namespace
