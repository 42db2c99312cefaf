// A folder of the user's own in the shared temporary directory: mode 0700, an unguessable name made by
// mkdtemp, removed with everything in it when the object goes. Files that other users must not be able to
// plant or replace (downloaded scripts and packages) are written there instead of at a fixed name.
//
// While the object lives it holds an exclusive flock on the folder itself. That lock is what tells a
// folder in use from one left behind by a launcher that was killed: the kernel drops it with the process,
// and remove_leftovers removes only folders whose lock it can take. Every live folder is also listed
// process-wide, so that remove_all_for_exit can take them away when the launcher ends while a worker
// still owns one.
//
// Threading: any thread; an object is used by one thread at a time. The list of live folders is guarded
// by its own mutex, held only to change the list or to remove the folders in it on exit.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace orvello::utils {

// The names the launcher gives its private folders: one of these prefixes and mkdtemp's six characters.
inline constexpr std::string_view kInstallDirPrefix = "orvello-install-";
inline constexpr std::string_view kUninstallDirPrefix = "orvello-uninstall-";
inline constexpr std::string_view kGemDirPrefix = "orvello-gem-";
inline constexpr std::array<std::string_view, 3> kPrivateDirPrefixes = {kInstallDirPrefix, kUninstallDirPrefix,
                                                                        kGemDirPrefix};

class PrivateDir {
 public:
  // Makes "<temporary directory>/<prefix>XXXXXX" and locks it. The error is the system's text, or
  // "launcher is ending" after remove_all_for_exit.
  static Result<PrivateDir> create(std::string_view prefix);

  // Removes every live folder and makes create fail from now on.
  static void remove_all_for_exit();
  static void allow_create_for_testing();

  // One folder that remove_leftovers took away: its path, and how many entries in it could not go.
  struct Leftover {
    std::string path;
    std::size_t left = 0;
  };

  // Removes the folders "<prefix>XXXXXX" (a prefix of `prefixes`, six letters or digits) of the temporary
  // directory that are real directories of this user and that no live process holds locked. Returns
  // those it removed, in the order it found them.
  static std::vector<Leftover> remove_leftovers(const std::array<std::string_view, 3>& prefixes = kPrivateDirPrefixes);

  PrivateDir(PrivateDir&& other) noexcept;
  PrivateDir& operator=(PrivateDir&&) = delete;
  PrivateDir(const PrivateDir&) = delete;
  ~PrivateDir();

  const std::string& path() const { return path_; }

 private:
  PrivateDir(std::string path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}
  std::string path_;
  int lock_fd_ = -1;  // the folder, opened and flocked
};

}  // namespace orvello::utils
