// The output file written whole or not at all: the temporary beside it, its
// removal on failure, exit and signals, and its rename into place.
#include "output/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <utility>

namespace palvex {
namespace {

constexpr int kSignals[3] = {SIGHUP, SIGINT, SIGTERM};
// The random part, then the part mkstemps keeps: ".tmp", 4 characters.
constexpr char kSuffix[] = ".XXXXXX.tmp";
constexpr std::size_t kSuffixLength = sizeof kSuffix - 1;
constexpr int kKeptSuffix = 4;

// The temporary a signal or exit() removes; null when none is pending.
const char* volatile pending = nullptr;

extern "C" void remove_pending_and_raise(int signal_number) {
  const char* name = pending;
  if (name != nullptr) ::unlink(name);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

extern "C" void remove_pending_at_exit() {
  const char* name = pending;
  pending = nullptr;
  if (name != nullptr) ::unlink(name);
}

// The file a chain of symbolic links at `name` ends in, each relative link
// read from its own folder; `name` itself when it is no link. A link to
// nothing gives the name the new file is to have.
std::string final_target(const std::string& name) {
  namespace fs = std::filesystem;
  fs::path path = name;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path.string();
    std::error_code error;
    const fs::path next = fs::read_symlink(path, error);
    if (error) return path.string();
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path.string();  // a loop of links: still a link, refused by the caller
}

// The template of the temporary beside `target`: its name and the suffix,
// the name cut short when both would pass the longest name the folder takes.
std::string temporary_template(const std::string& target) {
  namespace fs = std::filesystem;
  const fs::path path = target;
  const fs::path folder = path.parent_path();
  std::string base = path.filename().string();
  const long longest = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  const std::size_t room =
      longest > static_cast<long>(kSuffixLength) ? static_cast<std::size_t>(longest) : 255;
  if (base.size() + kSuffixLength > room) base.resize(room - kSuffixLength);
  return (folder / (base + kSuffix)).string();
}

// The three signals blocked while the temporary is created and its removal
// is set up, so that none can come between.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t block;
    sigemptyset(&block);
    for (const int s : kSignals) sigaddset(&block, s);
    sigprocmask(SIG_BLOCK, &block, &saved_);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t saved_{};
};

}  // namespace

OutputFile::OutputFile(std::string name) : name_(std::move(name)) {}

bool OutputFile::open() {
  // Asked of the name itself, through every link: /dev/stdout leads to a
  // pipe or a terminal that no path names.
  struct stat existing {};
  const bool exists = ::stat(name_.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return false;
  if (exists && !S_ISREG(existing.st_mode)) {
    stream_ = std::fopen(name_.c_str(), "wb");
    return stream_ != nullptr;
  }
  target_ = final_target(name_);
  struct stat last {};
  if (::lstat(target_.c_str(), &last) == 0 && S_ISLNK(last.st_mode)) return false;

  int fd = -1;
  {
    const SignalsBlocked blocked;
    std::string temporary = temporary_template(target_);
    fd = ::mkstemps(temporary.data(), kKeptSuffix);
    if (fd < 0) return false;
    temporary_ = std::move(temporary);
    pending = temporary_.c_str();
    static const bool at_exit = std::atexit(remove_pending_at_exit) == 0;
    (void)at_exit;
    for (std::size_t k = 0; k < 3; ++k) {
      sigaction(kSignals[k], nullptr, &saved_[k]);
      if (saved_[k].sa_handler == SIG_IGN) continue;  // as under nohup
      struct sigaction removal {};
      removal.sa_handler = remove_pending_and_raise;
      sigemptyset(&removal.sa_mask);
      sigaction(kSignals[k], &removal, nullptr);
    }
  }
  // mkstemps makes the file private; the output keeps the mode of the file
  // it replaces, or gets the mode a new file gets.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const mode_t mode = exists && S_ISREG(existing.st_mode) ? existing.st_mode & 07777 : 0666 & ~mask;
  if (::fchmod(fd, mode) == 0) stream_ = ::fdopen(fd, "wb");
  if (stream_ == nullptr) {
    ::close(fd);
    discard();
    return false;
  }
  return true;
}

OutputFile::Status OutputFile::finish() {
  if (stream_ != nullptr) {
    std::FILE* stream = std::exchange(stream_, nullptr);
    const bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    if (std::fclose(stream) != 0 || !written) {
      discard();
      return Status::write_failed;
    }
  }
  if (temporary_.empty()) return Status::ok;
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    discard();
    return Status::cannot_create;
  }
  forget_temporary();
  return Status::ok;
}

void OutputFile::discard() {
  if (stream_ != nullptr) std::fclose(std::exchange(stream_, nullptr));
  if (temporary_.empty()) return;
  ::unlink(temporary_.c_str());
  forget_temporary();
}

void OutputFile::forget_temporary() {
  const SignalsBlocked blocked;
  if (pending == temporary_.c_str()) pending = nullptr;
  for (std::size_t k = 0; k < 3; ++k) sigaction(kSignals[k], &saved_[k], nullptr);
  temporary_.clear();
}

}  // namespace palvex
