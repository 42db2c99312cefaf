// A folder of the user's own in the shared temporary directory: mode 0700, an unguessable name made by
// mkdtemp, removed with everything in it when the object goes. Files that other users must not be able to
// plant or replace (downloaded scripts and packages) are written there instead of at a fixed name.
//
// Threading: any thread; an object is used by one thread at a time.
#pragma once

#include <string>

#include "utils/result.h"

namespace orvello::utils {

class PrivateDir {
 public:
  // Makes "<temporary directory>/<prefix>XXXXXX". The error is the system's text.
  static Result<PrivateDir> create(const std::string& prefix);

  PrivateDir(PrivateDir&& other) noexcept;
  PrivateDir& operator=(PrivateDir&&) = delete;
  PrivateDir(const PrivateDir&) = delete;
  ~PrivateDir();

  const std::string& path() const { return path_; }

 private:
  explicit PrivateDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace orvello::utils
