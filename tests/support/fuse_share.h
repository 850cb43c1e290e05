#pragma once

// A FUSE file system of the tests' own (bench/slow_fs.c,
// tests/support/sizeless_fs.c) mounted over a backing folder for one test,
// and the state of a child process as /proc shows it (Linux).

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace clefdex::testing {

/// Runs the file system `program` with `arguments`, which name the backing
/// folder and the mount point `share` among them, and waits until `share`
/// is a mount of its own; unmounts it, lazily where it is still busy, and
/// ends the server when the object goes.
class FuseShare {
 public:
  FuseShare() = default;
  FuseShare(const FuseShare&) = delete;
  FuseShare& operator=(const FuseShare&) = delete;
  ~FuseShare() { Unmount(); }

  /// False when the file system does not mount (no /dev/fuse, no right to
  /// mount): the caller skips.
  bool Mount(const std::string& program, const std::vector<std::string>& arguments,
             const std::filesystem::path& share) {
    share_ = share;
    server_ = fork();
    if (server_ == 0) {
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
      }
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    struct stat parent;
    stat(share.parent_path().c_str(), &parent);
    for (int i = 0; i < 500; ++i) {
      struct stat mounted;
      if (stat(share.c_str(), &mounted) == 0 && mounted.st_dev != parent.st_dev) {
        return true;
      }
      if (waitpid(server_, nullptr, WNOHANG) == server_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(server_, SIGKILL);
    waitpid(server_, nullptr, 0);
    server_ = 0;
    return false;
  }

 private:
  void Unmount() {
    if (server_ <= 0) return;
    if (umount2(share_.c_str(), 0) != 0) umount2(share_.c_str(), MNT_DETACH);
    for (int i = 0; i < 200 && waitpid(server_, nullptr, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(server_, SIGKILL);
    waitpid(server_, nullptr, 0);
    server_ = 0;
  }

  std::filesystem::path share_;
  pid_t server_ = 0;
};

/// Whether the process `pid`, a child of this one, has ended: it waits,
/// unreaped, as a zombie.
inline bool HasEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

}  // namespace clefdex::testing
