// palcut's entry point: the run, with no exception leaving main.
#include "common/diagnostics.h"
#include "palcut.h"

int main(int argc, char** argv) { return palvex::guarded_main(palcut::palcut_main, argc, argv); }
