/*
 * Holds the process-wide language behind a mutex; every write is normalised to "zh" or "en".
 */
#include "lang/lang.h"

#include <mutex>

namespace orvello::lang {
namespace {
std::mutex CURRENT_LANG_MUTEX;
std::string CURRENT_LANG = "en";
}  // namespace

std::string get_current_lang() {
  std::lock_guard<std::mutex> lock(CURRENT_LANG_MUTEX);
  return CURRENT_LANG;
}

void set_current_lang(const std::string& lang) {
  // The value is normalised before the lock is taken, so the lock covers only the move.
  std::string value = lang == "zh" ? "zh" : "en";
  std::lock_guard<std::mutex> lock(CURRENT_LANG_MUTEX);
  CURRENT_LANG = std::move(value);
}

}  // namespace orvello::lang
