// Weak by nature only: inline functions and templates, and the word in comments and strings.
/* __attribute__((weak)) in a comment */
inline int inline_answer() { return 4; }  // [[gnu::weak]] in a comment
template <typename T>
T template_answer(T v) {
    return v;
}
const char* text = "weakly canonical";
