// splice's entry point.
#include "splice.h"

int main(int argc, char** argv) { return splice_main(argc, argv); }
