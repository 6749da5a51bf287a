// The standard attribute syntax with the GNU name.
[[gnu::weak]] int bracket_answer() { return 2; }
