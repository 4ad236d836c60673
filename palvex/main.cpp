// palvex's main: the run sequence under the guard that keeps every failure
// a message and a status.
#include "common/diagnostics.h"
#include "palvex.h"

int main(int argc, char** argv) { return palvex::guarded_main(palvex::palvex_main, argc, argv); }
