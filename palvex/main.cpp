#include "common/diagnostics.h"
#include "palvex.h"

int main(int argc, char** argv) { return palvex::guarded_main(palvex::palvex_main, argc, argv); }
