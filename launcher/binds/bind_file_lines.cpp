/*
 * Splits a text at its LFs with a cursor that each next() call moves past the line returned; all()
 * drains what remains.
 */
#include "launcher/binds/bind_file_lines.h"

bool BindFileLines::next(std::string& line) {
    if (at_ >= text_.size()) return false;
    size_t end = text_.find('\n', at_);
    if (end == std::string_view::npos) end = text_.size();
    line.assign(text_.substr(at_, end - at_).substr(0, limit_));
    // Skips the cut-off rest too; without an LF, at_ lands past the end.
    at_ = end + 1;
    if (cr_ == BindLineCr::strip)
        while (!line.empty() && line.back() == '\r') line.pop_back();
    else if (cr_ == BindLineCr::one && !line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

std::vector<std::string> BindFileLines::all() {
    std::vector<std::string> lines;
    for (std::string line; next(line);) lines.push_back(line);
    return lines;
}
