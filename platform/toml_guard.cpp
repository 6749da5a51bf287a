/*
 * Measures a TOML text in one forward pass, without recursion, and returns the first limit it
 * breaks. The size is checked first; then Scanner's run calls step until the text ends or a
 * problem is set. The scanner switches between reading keys and reading values, and keeps a stack
 * of open arrays and inline tables. Depth is summed from that stack plus the parts of the current
 * header and key, and is checked whenever one of them grows. Line lengths are checked at each line
 * feed and once more at the end.
 */
#include "platform/toml_guard.h"

#include <algorithm>
#include <vector>

namespace platform {

namespace {

constexpr const char* kLimitNote = " (the limit for a TOML file)";

// A scan just deep enough to measure nesting: strings and comments are skipped, keys are told
// from values so that dots in numbers and dates do not count. Malformed text is the parser's
// business; the scan only has to move forward and count.
class Scanner {
public:
    Scanner(std::string_view text, std::string_view name) : t_(text), name_(name) {}

    std::string run() {
        while (i_ < t_.size() && problem_.empty()) step();
        // The last line may have no line feed, so it is measured here.
        if (problem_.empty()) end_line();
        return problem_;
    }

private:
    struct Level {
        char kind;      // '[' array, '{' inline table
        int key_parts;  // parts of the key being read inside an inline table
    };

    std::string_view t_;
    std::string_view name_;
    std::string problem_;
    size_t i_ = 0;
    size_t line_ = 1;
    size_t line_start_ = 0;
    bool key_mode_ = true;
    int header_parts_ = 0;
    int top_key_parts_ = 0;
    std::vector<Level> stack_;

    void fail(const std::string& what) {
        // The first problem is kept; later ones do not replace it.
        if (problem_.empty()) problem_ = std::string(name_) + ": " + what + kLimitNote;
    }

    void end_line() {
        // The line feed itself is not counted: 4096 bytes pass, 4097 do not.
        if (i_ - line_start_ > kTomlMaxLineBytes)
            fail("line " + std::to_string(line_) + " is longer than " + std::to_string(kTomlMaxLineBytes) + " bytes");
    }

    // At a line feed: i_ is on it.
    void newline() {
        end_line();
        ++line_;
        line_start_ = i_ + 1;
    }

    int depth() const {
        // Under [a.b], the line c.d = [{e.f = 1}] reaches 2 for the header, 2 for the key, 1 for
        // the array and 1 + 2 for the inline table: 8.
        int d = header_parts_ + top_key_parts_;
        for (const Level& l : stack_) d += 1 + l.key_parts;
        return d;
    }

    void check_depth() {
        if (depth() > kTomlMaxDepth)
            fail("nesting deeper than " + std::to_string(kTomlMaxDepth) + " levels at line " + std::to_string(line_));
    }

    static bool bare_key_char(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    }

    void skip_blanks() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\r')) ++i_;
    }

    // i_ on the opening quote; leaves i_ after the closing one (or at the end of the text).
    void skip_string() {
        const char q = t_[i_];
        // An empty "" is not taken for a triple quote, since three equal characters are needed; it
        // is opened and closed as a plain string.
        const bool multi = t_.compare(i_, 3, std::string(3, q)) == 0;
        i_ += multi ? 3 : 1;
        while (i_ < t_.size() && problem_.empty()) {
            const char c = t_[i_];
            // Only double-quoted strings have escapes; in apostrophes a backslash is plain text.
            // The escaped character is skipped too, so \" does not end the string.
            if (c == '\\' && q == '"') {
                ++i_;
                if (i_ < t_.size() && t_[i_] == '\n') {
                    // i_ stays on the line feed, so that step counts the line and returns to key
                    // mode.
                    if (!multi) return;
                    // Lines inside a multi-line string count too, for both the line number and the
                    // length limit.
                    newline();
                }
                ++i_;
                continue;
            }
            if (c == '\n') {
                if (!multi) return;  // an unterminated string ends with its line
                newline();
                ++i_;
                continue;
            }
            if (c == q) {
                if (!multi) {
                    ++i_;
                    return;
                }
                if (t_.compare(i_, 3, std::string(3, q)) == 0) {
                    i_ += 3;
                    while (i_ < t_.size() && t_[i_] == q) ++i_;  // up to two quotes may close the content
                    return;
                }
            }
            ++i_;
        }
    }

    // A dotted key; the number of its parts (0 when none starts here).
    int read_key() {
        int parts = 0;
        for (;;) {
            skip_blanks();
            if (i_ >= t_.size()) break;
            const char c = t_[i_];
            if (c == '"' || c == '\'') {
                // A quoted part counts as one, whatever dots it holds: a."b.c".d has 3 parts.
                skip_string();
            } else if (bare_key_char(c)) {
                while (i_ < t_.size() && bare_key_char(t_[i_])) ++i_;
            } else {
                break;
            }
            ++parts;
            skip_blanks();
            if (i_ < t_.size() && t_[i_] == '.') {
                ++i_;
                continue;
            }
            break;
        }
        return parts;
    }

    void step() {
        const char c = t_[i_];
        if (c == '\n') {
            newline();
            ++i_;
            // A new line starts a new key only outside all brackets; an array spread over lines
            // goes on reading values.
            if (stack_.empty()) {
                key_mode_ = true;
                top_key_parts_ = 0;
            }
            return;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i_;
            return;
        }
        if (c == '#') {
            while (i_ < t_.size() && t_[i_] != '\n') ++i_;
            return;
        }
        if (key_mode_) {
            if (stack_.empty() && c == '[') {
                ++i_;
                if (i_ < t_.size() && t_[i_] == '[') ++i_;
                // Replaces the previous header's count, since each header gives its path from the
                // root.
                header_parts_ = read_key();
                top_key_parts_ = 0;
                check_depth();
                return;
            }
            // Reached for an empty table or after a trailing comma; a table that ends after a
            // value is closed in the switch below.
            if (!stack_.empty() && c == '}') {
                stack_.pop_back();
                // The closed table was itself a value, so a comma or a new line decides whether a
                // key comes next.
                key_mode_ = false;
                ++i_;
                return;
            }
            // Remembers the start so that a character that fits no key is stepped over below;
            // otherwise run would loop on it forever.
            const size_t at = i_;
            const int parts = read_key();
            (stack_.empty() ? top_key_parts_ : stack_.back().key_parts) = parts;
            check_depth();
            skip_blanks();
            if (i_ < t_.size() && t_[i_] == '=') {
                ++i_;
                key_mode_ = false;
            } else if (i_ == at) {
                ++i_;
            }
            return;
        }
        switch (c) {
            case '"':
            case '\'': skip_string(); return;
            case '[':
                stack_.push_back({'[', 0});
                check_depth();
                break;
            case '{':
                stack_.push_back({'{', 0});
                key_mode_ = true;
                check_depth();
                break;
            case ']':
            case '}':
                if (!stack_.empty()) stack_.pop_back();
                break;
            case ',':
                if (!stack_.empty() && stack_.back().kind == '{') {
                    // The finished key's parts no longer count for the next one. In an array a
                    // comma changes nothing, as another value follows.
                    stack_.back().key_parts = 0;
                    key_mode_ = true;
                }
                break;
            default: break;
        }
        ++i_;
    }
};

}  // namespace

std::string toml_text_refusal(std::string_view text, std::string_view name, size_t max_bytes) {
    if (text.size() > max_bytes) {
        // Counts the line feeds in the allowed part, so the line named is the one where the limit
        // is crossed.
        const size_t line = size_t(std::count(text.begin(), text.begin() + std::ptrdiff_t(max_bytes), '\n')) + 1;
        return std::string(name) + ": larger than " + std::to_string(max_bytes) + " bytes at line " +
               std::to_string(line) + kLimitNote;
    }
    return Scanner(text, name).run();
}

}  // namespace platform
