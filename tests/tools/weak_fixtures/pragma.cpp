// The pragma form.
int pragma_answer() { return 3; }
#pragma weak pragma_answer
