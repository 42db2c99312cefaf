// Where the launcher's files live: the temporary directory and the home directory.
//
// Threading: reads the environment on every call; any thread.
#pragma once

#include <optional>
#include <string>

namespace orvello::paths {

// TMPDIR when set and not empty, else "/tmp"; without a trailing "/".
std::string temp_dir();

// HOME when set and not empty, else the password database's entry; nothing when neither is known.
std::optional<std::string> home_dir();

// a + "/" + b, without doubling a "/" at the seam.
std::string join(const std::string& a, const std::string& b);

}  // namespace orvello::paths
