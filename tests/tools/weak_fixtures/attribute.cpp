// A weak definition through the attribute.
int weak_answer() __attribute__((weak));
int weak_answer() { return 0; }
