// The bare window in a binary of its own that links Qt Widgets alone: what
// a bare window costs without loading the program's libraries.
#include "bench/vazia.h"

int main(int argc, char** argv) { return vazia(argc, argv); }
