#include <csignal>
#include <exception>
#include <new>

#include "fatal.h"
#include "palvex.h"

int main(int argc, char** argv) {
  // A file-size limit shows as a failed write, reported like any other.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return palvex::palvex_main(argc, argv);
  } catch (const std::bad_alloc&) {
    palvex::report("Out of memory\n");
    return 2;
  } catch (const std::exception& e) {
    palvex::report(std::string("Internal error: ") + e.what() + "\n");
    return 255;
  }
}
