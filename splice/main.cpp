#include "splice.h"

int main(int argc, char** argv) { return splice_main(argc, argv); }
