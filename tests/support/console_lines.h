// Our console-behaviour programs print what the console prints for their item, one fact per line
// (tests/guest/console_log.h); the program's output carries them as "tty: " lines. A test holds
// the console's lines and compares them with the printed ones line by line.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<std::string> tty_lines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("tty: ");
        if (at != std::string::npos) lines.push_back(line.substr(at + 5));
    }
    return lines;
}

// Each console line "fact: value" is compared with the line the program printed for the same fact,
// in order; lines the kernel prints between them are passed over.
inline void expect_console_lines(const std::string& output, const std::vector<std::string>& console) {
    const std::vector<std::string> printed = tty_lines(output);
    size_t at = 0;
    for (const std::string& want : console) {
        const std::string fact = want.substr(0, want.find(": ") + 2);
        size_t found = at;
        while (found < printed.size() && printed[found].compare(0, fact.size(), fact) != 0) ++found;
        if (found == printed.size()) {
            ADD_FAILURE() << "the program printed nothing for \"" << want << "\"\n" << output;
            continue;
        }
        std::printf("console: %-60s program: %s\n", want.c_str(), printed[found].c_str());
        EXPECT_EQ(printed[found], want);
        at = found + 1;
    }
}

}  // namespace testsupport
