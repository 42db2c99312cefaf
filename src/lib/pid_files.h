// The running server's process-id files: "pimsey-master-<port>.pid" in the temporary directory, each
// holding the server's process id in decimal. The server writes and removes them; the launcher only reads.
//
// The temporary directory may be shared with other users (/tmp), so anyone could plant a file there under
// this name. A file therefore counts only when it is a regular file owned by this user, opened without
// blocking or following a symbolic link, and holding at most kMaxPidFileBytes; anything else is skipped like
// an unreadable file.
//
// Threading: any thread; nothing is shared between calls.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace orvello {

inline constexpr std::string_view kPidFilePrefix = "pimsey-master-";
inline constexpr std::string_view kPidFileSuffix = ".pid";
// A pid file holds one number; a larger file is not one, and is never read further than this.
inline constexpr std::size_t kMaxPidFileBytes = 256;

// The middle part of a pid-file name ("8080" of "pimsey-master-8080.pid", possibly empty), or none when
// the name is not of that form.
std::optional<std::string_view> pid_file_middle(std::string_view name);

// The port in a middle part: an unsigned 16-bit decimal with one optional leading "+", leading zeros
// allowed; none for anything else (empty, a lone "+", a sign "-", other characters, above 65535).
std::optional<std::uint16_t> parse_server_port(std::string_view middle);

// The process id in a pid file's text: valid UTF-8, Unicode white space trimmed from both ends, then an
// unsigned decimal with one optional leading "+", accepted from 1 to 2147483647; none otherwise.
std::optional<pid_t> parse_server_pid(std::string_view text);

// Whether the null signal reaches `pid`; a process of another user (EPERM) counts as not alive.
bool process_alive(pid_t pid);

// The programs that run as the agent server, in the order the stop signals them.
inline constexpr std::string_view kServerPrograms[] = {"orvello", "pimsey"};
// No more of a command line than this is looked at.
inline constexpr std::size_t kMaxCommandLineBytes = 128 * 1024;

// The agent program ("orvello" or "pimsey", from kServerPrograms) that a command line runs as the
// server, or none. `cmdline` is as /proc/<pid>/cmdline holds it, every argument ended by a NUL; only its
// first kMaxCommandLineBytes are looked at, and a last argument not ended inside them is cut and so no
// argument (one not ended by a NUL where the line itself ends is whole). With the arguments a[0..n):
//  - the file name of a[0] (its text after the last '/') is the program and a[1] is exactly "server", or
//  - a script run by an interpreter ("ruby /gems/bin/orvello server"): the first argument after a[0]
//    that does not begin with '-' has the program as its file name and the argument right after it is
//    exactly "server".
// Arguments after "server" may be anything. Nothing else counts: a shell command that holds the text
// "orvello server", an editor with a file of that name, "orvello-server", "orvello serverx".
std::optional<std::string_view> server_program(std::string_view cmdline);

// The agent program that process `pid` runs as the server, by server_program, when the process is this
// user's: its real user id is the launcher's (root's own processes only, as root) and its command line,
// read from /proc without blocking or following a link and with the bound above, is a file this user
// owns. None for the launcher's own process, for a process of anyone else, for one that has ended (a
// zombie's command line is empty) and for one whose files cannot be read.
std::optional<std::string_view> own_server_program(pid_t pid);

// Whether `pid` is a running agent server: alive as process_alive says and own_server_program names a
// program. A pid file naming any other process, such as one that took the id of a crashed server, is
// stale, as one naming no process is.
bool is_server_process(pid_t pid);

// Lists the temporary directory in its listing order. For every pid-file name whose middle part `want`
// accepts, reads the file (under the ownership rule above) and, when it holds a valid process id, calls
// `visit`; stops at the first `visit` that returns true. Unreadable entries are skipped. Returns false
// when the directory cannot be listed.
bool scan_pid_files(const std::function<bool(std::string_view middle)>& want,
                    const std::function<bool(std::string_view middle, pid_t pid)>& visit);

}  // namespace orvello
