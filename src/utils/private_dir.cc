#include "utils/private_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "utils/paths.h"

namespace orvello::utils {

Result<PrivateDir> PrivateDir::create(const std::string& prefix) {
  std::string tmpl = paths::join(paths::temp_dir(), prefix + "XXXXXX");
  if (mkdtemp(tmpl.data()) == nullptr) return make_error(os_error_text(errno));
  return PrivateDir(std::move(tmpl));
}

PrivateDir::PrivateDir(PrivateDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

PrivateDir::~PrivateDir() {
  if (path_.empty()) return;
  // remove_all does not follow symbolic links found inside, so nothing outside the folder is touched.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace orvello::utils
