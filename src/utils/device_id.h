// The device identifier: "inst-" and 16 lower-case hexadecimal digits, made once per machine and kept in
// <configuration directory>/orvello/device_id ($XDG_CONFIG_HOME, else ~/.config; without a home folder
// the temporary directory).
//
// Threading: DEVICE_ID is a once-only value; when several threads ask at once, one computes it and the
// others wait for that result. load_or_create_device_id itself shares nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvello::utils {

// The file's trimmed text when it has any; otherwise a new identifier, written to the file (failures to
// write are ignored: the identifier is used anyway).
std::string load_or_create_device_id();

// The file that holds the identifier.
std::string device_id_path();

// "inst-" + the SipHash-1-3 (key 0, 0) of: host name bytes, 0xFF, `subsec_nanos` and `pid` as 4 bytes
// little-endian each, in lower-case hexadecimal padded to 16 digits.
std::string make_device_id(std::string_view host_name, std::uint32_t subsec_nanos, std::uint32_t pid);

class DeviceIdValue {
 public:
  // Fills the value on first use with load_or_create_device_id.
  const std::string& get() const;
};
inline constexpr DeviceIdValue DEVICE_ID{};

}  // namespace orvello::utils
