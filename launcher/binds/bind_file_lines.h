// The bind files are read a line at a time, the way the console runtimes read them into a fixed
// line buffer: the text up to each LF, cut to the buffer's size. The rest of a longer line is
// dropped, never read as a line of its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// What becomes of the CRs at the end of a line (after the cut).
enum class BindLineCr {
    strip,  // all of them go
    one,    // the one CR of a CR LF line end goes
    keep,   // the line stays as it is, for text that is written back verbatim
};

class BindFileLines {
public:
    static constexpr size_t kWhole = std::string_view::npos;

    explicit BindFileLines(std::string_view text, size_t limit = kWhole, BindLineCr cr = BindLineCr::strip)
        : text_(text), limit_(limit), cr_(cr) {}

    // The next line; false past the last. A final LF ends the last line and opens no empty one.
    bool next(std::string& line);
    std::vector<std::string> all();

private:
    std::string_view text_;
    size_t at_ = 0;
    size_t limit_;
    BindLineCr cr_;
};
