// Declares the C library's environment array, a null-terminated list of name=value strings.
extern char** environ;
