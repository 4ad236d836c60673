#include <csignal>
#include <exception>
#include <new>
#include <string>

#include "fatal.h"
#include "palcut.h"

int main(int argc, char** argv) {
  // A file-size limit shows as a failed write, reported like any other.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return palcut::palcut_main(argc, argv);
  } catch (const std::bad_alloc&) {
    palvex::report("Out of memory\n");
    return 2;
  } catch (const std::exception& e) {
    palvex::report(std::string("Internal error: ") + e.what() + "\n");
    return 255;
  }
}
