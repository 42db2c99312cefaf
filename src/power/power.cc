#include "power/power.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <mutex>

#include "lib/server.h"
#include "lib/tray_menu.h"
#include "utils/paths.h"

namespace orvello {
std::atomic<bool> PREVENT_SLEEP_ENABLED{false};
}

namespace orvello::power {
namespace {
constexpr const char* kDataDirName = ".pimsey";
constexpr const char* kFlagFileName = "prevent-sleep.flag";
}  // namespace

std::optional<std::string> prevent_sleep_flag_path() {
  std::optional<std::string> home = paths::home_dir();
  if (!home) return std::nullopt;
  return paths::join(paths::join(*home, kDataDirName), kFlagFileName);
}

bool is_prevent_sleep_enabled() {
  std::optional<std::string> path = prevent_sleep_flag_path();
  struct stat st {};
  return path && stat(path->c_str(), &st) == 0;
}

void enable_prevent_sleep() {
  std::optional<std::string> path = prevent_sleep_flag_path();
  if (!path) return;
  std::error_code ignored;
  // create_directories uses mode 0777, which the process's file-creation mask then narrows.
  std::filesystem::create_directories(std::filesystem::path(*path).parent_path(), ignored);
  const int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd >= 0) close(fd);
}

void disable_prevent_sleep() {
  if (std::optional<std::string> path = prevent_sleep_flag_path()) (void)unlink(path->c_str());
}

void toggle_prevent_sleep(const AppHandle& app) {
  const bool was_on = PREVENT_SLEEP_ENABLED.load();
  PREVENT_SLEEP_ENABLED.store(!was_on);
  if (was_on) {
    disable_prevent_sleep();
    inner::allow_sleep(app);
  } else {
    enable_prevent_sleep();
    if (find_active_server()) inner::prevent_sleep(app);
  }
  update_tray_menu(app);
}

namespace inner {
namespace {
// The one assertion: none, being created, or held. The lock is never held across the capability's calls,
// which may wait for the main thread (while the main thread may itself be here, for Quit or the exit).
struct AssertionSlot {
  std::optional<std::uint64_t> id;  // the held assertion
  bool creating = false;            // a prevent_sleep is creating one outside the lock
  bool wanted = false;              // while creating: whether the latest call asked to keep it
};
std::mutex ASSERTION_ID_MUTEX;
AssertionSlot ASSERTION_ID;
}  // namespace

void prevent_sleep(const AppHandle& app) {
  if (app.keep_awake == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(ASSERTION_ID_MUTEX);
    if (ASSERTION_ID.creating) ASSERTION_ID.wanted = true;
    if (ASSERTION_ID.id || ASSERTION_ID.creating) return;
    ASSERTION_ID.creating = true;
    ASSERTION_ID.wanted = true;
  }
  Result<std::uint64_t> made = app.keep_awake->create_assertion(kAssertionName);
  std::optional<std::uint64_t> unwanted;
  {
    std::lock_guard<std::mutex> lock(ASSERTION_ID_MUTEX);
    ASSERTION_ID.creating = false;
    if (made.ok()) {
      if (ASSERTION_ID.wanted) {
        ASSERTION_ID.id = made.value();
      } else {
        unwanted = made.value();  // released while it was being made
      }
    }
  }
  if (unwanted) app.keep_awake->release_assertion(*unwanted);
}

void allow_sleep(const AppHandle& app) {
  std::optional<std::uint64_t> id;
  {
    std::lock_guard<std::mutex> lock(ASSERTION_ID_MUTEX);
    id = ASSERTION_ID.id;
    ASSERTION_ID.id.reset();
    // An assertion still being made is released by its maker as soon as it exists.
    if (ASSERTION_ID.creating) ASSERTION_ID.wanted = false;
  }
  if (id && app.keep_awake != nullptr) app.keep_awake->release_assertion(*id);
}

bool assertion_held() {
  std::lock_guard<std::mutex> lock(ASSERTION_ID_MUTEX);
  return ASSERTION_ID.id.has_value();
}

}  // namespace inner
}  // namespace orvello::power
