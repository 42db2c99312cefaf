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
std::mutex ASSERTION_ID_MUTEX;
std::optional<std::uint64_t> ASSERTION_ID;
}  // namespace

void prevent_sleep(const AppHandle& app) {
  std::lock_guard<std::mutex> lock(ASSERTION_ID_MUTEX);
  if (ASSERTION_ID || app.keep_awake == nullptr) return;
  Result<std::uint64_t> id = app.keep_awake->create_assertion(kAssertionName);
  if (id.ok()) ASSERTION_ID = id.value();
}

void allow_sleep(const AppHandle& app) {
  std::lock_guard<std::mutex> lock(ASSERTION_ID_MUTEX);
  std::optional<std::uint64_t> id = ASSERTION_ID;
  ASSERTION_ID.reset();
  if (id && app.keep_awake != nullptr) app.keep_awake->release_assertion(*id);
}

bool assertion_held() {
  std::lock_guard<std::mutex> lock(ASSERTION_ID_MUTEX);
  return ASSERTION_ID.has_value();
}

}  // namespace inner
}  // namespace orvello::power
