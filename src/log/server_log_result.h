// ServerLogResult: the reply of "read_server_log", the tail of the newest server log or of the installer
// log with the file's name and path.
//
// Threading: a value type.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace orvello::log {

struct ServerLogResult {
  std::string filename;  // invalid UTF-8 replaced
  std::string filepath;  // the full path, invalid UTF-8 replaced
  std::string content;   // the last lines, joined with LF, no LF at the end
};

// The command reply: filename, filepath, content, in field order.
inline nlohmann::ordered_json to_reply_json(const ServerLogResult& result) {
  nlohmann::ordered_json out;
  out["filename"] = result.filename;
  out["filepath"] = result.filepath;
  out["content"] = result.content;
  return out;
}

}  // namespace orvello::log
