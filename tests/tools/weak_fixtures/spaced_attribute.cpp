// Underscored and spaced spellings, next to another attribute.
__attribute__ (( used, __weak__ )) int spelled_answer() { return 1; }
