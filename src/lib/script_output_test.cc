/*
 * Tests how a script's raw output becomes page lines. ScriptLineSplitter takes reads of any size,
 * cuts lines at CR or LF, trims blanks, repairs invalid UTF-8 and hands on pieces of at most the
 * cap. emit_log and emit_step send "install-log" and "install-step" events, and emit_log also
 * appends to the installer log. stream_reader_to_logs drains a real child's pipe through the same
 * path. The write_log command only appends to the log. Each test builds its own ScopedTestEnv and
 * calls log::init_log_file before a FakeApp records the events.
 */
#include "lib/script_output.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <thread>
#include <vector>

#include "fake/fake_platform.h"
#include "fixtures/recording_reply.h"
#include "fixtures/test_env.h"
#include "log/installer_log.h"
#include "utils/subprocess.h"

namespace orvello {
namespace {

using orvello::testing::FakeApp;
using orvello::testing::ScopedTestEnv;

// finish is called after the last chunk so that a tail without a line end is still handed on.
// Tests pass a cap of 10 so that short strings reach the cutting cases.
std::vector<std::string> split(const std::vector<std::string>& chunks, std::size_t cap = kMaxScriptLineBytes) {
  std::vector<std::string> lines;
  ScriptLineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); }, cap);
  for (const std::string& c : chunks) splitter.feed(c);
  splitter.finish();
  return lines;
}

// Keeps only "install-log" events and decodes each payload as a JSON string, so "\"==> hello\""
// becomes ==> hello; "install-step" events are skipped.
std::vector<std::string> log_lines(const FakeApp& app) {
  std::vector<std::string> lines;
  for (const auto& e : app.shell.events()) {
    if (e.name == "install-log") lines.push_back(nlohmann::json::parse(e.payload).get<std::string>());
  }
  return lines;
}

using Lines = std::vector<std::string>;

// A lone CR ends a line, and a CR whose LF comes in the next read still ends just one line. A line
// that is blank after trimming, or a bare run of '#' or "-=O=-", is dropped, but a bar followed by
// a percentage is kept. Blankness is judged before escape codes are stripped, so "\x1b[0m"
// survives here.
TEST(ScriptLineSplitterTest, Table) {
  const struct {
    const char* name;
    std::vector<std::string> chunks;
    Lines lines;
  } cases[] = {
      {"crlf in one chunk", {"abc\r\ndef"}, {"abc", "def"}},
      {"cr then lf across chunks", {"abc\r", "\ndef"}, {"abc", "def"}},
      {"line across chunks", {"Install", "ing\n"}, {"Installing"}},
      {"tail without newline", {"one\ntail"}, {"one", "tail"}},
      {"cr redraws are lines", {"10%\r20%\r30%\n"}, {"10%", "20%", "30%"}},
      {"blank and artifacts dropped", {"   \n####   \n-=O=-\n#####  45.2%\n"}, {"#####  45.2%"}},
      {"trimmed before stripping", {"\x1b[32m  done\x1b[0m\n\x1b[0m\n"}, {"\x1b[32m  done\x1b[0m", "\x1b[0m"}},
      {"unicode blanks trimmed", {"\xe3\x80\x80x\xc2\xa0\n"}, {"x"}},
      {"invalid utf8 replaced, not dropped", {"a\xff" "b\n\xfe\n"}, {"a\xef\xbf\xbd" "b", "\xef\xbf\xbd"}},
      {"multibyte split between reads", {"\xe5\xae", "\x89\xe8\xa3\x85\n"}, {"\xe5\xae\x89\xe8\xa3\x85"}},
      {"truncated multibyte at the end", {"ok\xe5\xae"}, {"ok\xef\xbf\xbd"}},
      {"many separators", {"\n\r\n\r\r", "x", "\n\n"}, {"x"}},
      {"empty stream", {}, {}},
  };
  // The case name goes with each failure so that a failing row can be found.
  for (const auto& c : cases) EXPECT_EQ(split(c.chunks), c.lines) << c.name;
}

TEST(ScriptLineSplitterTest, EndlessLineIsHandedOnInPiecesOfTheCap) {
  // 10 bytes of cap, fed a byte at a time so the held bytes are checked after every read.
  std::vector<std::string> chunks;
  // One chunk per byte. Traced: 25 letters with cap 10 come out as 10, 10 and 5, and "z" comes
  // only from finish.
  for (char c : std::string("abcdefghijklmnopqrstuvwxy\nz")) chunks.emplace_back(1, c);
  EXPECT_EQ(split(chunks, 10), (Lines{"abcdefghij", "klmnopqrst", "uvwxy", "z"}));

  // The cut backs up to a character boundary instead of splitting "é" (C3 A9).
  EXPECT_EQ(split({"123456789\xc3\xa9xyz"}, 10), (Lines{"123456789", "\xc3\xa9xyz"}));

  std::size_t max_held = 0;
  ScriptLineSplitter splitter([](std::string_view) {}, kMaxScriptLineBytes);
  const std::string block(kScriptReadChunkBytes, 'y');
  // 3000 full reads without a newline: pending_bytes staying under the cap shows the held bytes
  // are handed on before they reach it.
  for (int i = 0; i < 3000; ++i) {  // about 12 MB without a line end
    splitter.feed(block);
    max_held = std::max(max_held, splitter.pending_bytes());
  }
  EXPECT_LT(max_held, kMaxScriptLineBytes);
}

// The cap holds for every line the page gets, and the lines do not depend on how the reads divide the
// stream: each case is fed whole, a byte at a time, and in reads of 3 and 7 bytes.
TEST(ScriptLineSplitterTest, NoLineIsLongerThanTheCapForAnyDivisionOfTheReads) {
  const struct {
    const char* name;
    std::string stream;
    std::size_t cap;
    Lines lines;
  } cases[] = {
      {"held bytes joined by the next read", "abcdefgh" "ijkl\n", 10, {"abcdefghij", "kl"}},
      {"long line inside one read", "0123456789abcde\nx", 10, {"0123456789", "abcde", "x"}},
      {"exactly the cap", "0123456789\n0123456789", 10, {"0123456789", "0123456789"}},
      {"invalid bytes grow when replaced", "\xff\xff\xff\xff\xff\n", 10,
       {"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd"}},
      {"a character never split", "123456789\xc3\xa9xyz\n", 10, {"123456789", "\xc3\xa9xyz"}},
      {"four-byte characters", "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 10,
       {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"}},
      {"truncated sequence at a cut", "12345678\xe2\x82" "x\n", 10, {"12345678", "\xef\xbf\xbdx"}},
      {"cut between CR and LF", "abcdefghijk\r\nl", 10, {"abcdefghij", "k", "l"}},
  };
  for (const auto& c : cases) {
    // Reads of 3 and 7 bytes put the chunk edges at offsets that the whole-stream and
    // byte-at-a-time cases do not reach.
    for (std::size_t read : {c.stream.size(), std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
      std::vector<std::string> chunks;
      // substr shortens the last chunk to whatever remains.
      for (std::size_t i = 0; i < c.stream.size(); i += read) chunks.push_back(c.stream.substr(i, read));
      const Lines lines = split(chunks, c.cap);
      EXPECT_EQ(lines, c.lines) << c.name << ", reads of " << read;
      for (const std::string& line : lines) EXPECT_LE(line.size(), c.cap) << c.name << ", reads of " << read;
    }
  }
}

// The case from the field: a line one byte short of the cap held, then a read of 4,096 bytes that ends it.
TEST(ScriptLineSplitterTest, TheRealCapHoldsWhenTheHeldLineMeetsAFullRead) {
  // total shows that no byte is lost or repeated at the cut. Expected: (cap - 1) + (chunk - 1),
  // since the newline is not part of a line.
  std::size_t longest = 0, total = 0;
  ScriptLineSplitter splitter(
      [&](std::string_view line) {
        longest = std::max(longest, line.size());
        total += line.size();
      },
      kMaxScriptLineBytes);
  const std::string held(kMaxScriptLineBytes - 1, 'y');
  for (std::size_t i = 0; i < held.size(); i += kScriptReadChunkBytes) splitter.feed(held.substr(i, kScriptReadChunkBytes));
  // Held plus this read comes close to cap plus one read, so a single cut leaves the rest of the
  // line still over the cap unless the splitter cuts again.
  splitter.feed(std::string(kScriptReadChunkBytes - 1, 'z') + "\n");
  splitter.finish();
  EXPECT_LE(longest, kMaxScriptLineBytes);
  EXPECT_EQ(total, kMaxScriptLineBytes - 1 + kScriptReadChunkBytes - 1);
}

// Escape codes are stripped before sending, and an empty message is still sent and logged as "[n]
// ". The whole-file regex also shows that emit_step writes nothing to the log file.
TEST(EmitTest, LogLineIsStrippedSentAndLogged) {
  ScopedTestEnv env;
  log::init_log_file();
  FakeApp app;
  emit_log(app.handle(), "\x1b[1m==> hello\x1b[0m");
  emit_log(app.handle(), "");
  emit_step(app.handle(), 3, 4, "Installing Ruby / mise");
  const auto events = app.shell.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "install-log");
  EXPECT_EQ(events[0].payload, "\"==> hello\"");
  EXPECT_EQ(events[1].payload, "\"\"");
  EXPECT_EQ(events[2].name, "install-step");
  EXPECT_EQ(events[2].payload, R"({"label":"Installing Ruby / mise","step":3,"total":4})");
  const std::string text = ScopedTestEnv::read_file(log::log_file_path());
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[\d+\] ==> hello\n\[\d+\] \n)"))) << text;
}

TEST(EmitTest, EventsFlowWhenTheLogCannotBeOpened) {
  ScopedTestEnv env;
  // With TMPDIR at a folder that does not exist, the log file cannot be opened, yet the event is
  // still sent.
  env.set("TMPDIR", env.root() + "/missing");
  log::init_log_file();
  FakeApp app;
  emit_log(app.handle(), "still shown");
  EXPECT_EQ(log_lines(app), (Lines{"still shown"}));
}

// A real child writing to a real pipe: the reader sees the bytes exactly as a script's output arrives.
TEST(StreamReaderTest, ReadsAChildsOutputToTheEnd) {
  ScopedTestEnv env;
  log::init_log_file();
  FakeApp app;
  // The pauses make "half" and "way" arrive in separate reads, and they must join into one line.
  // "####   " is dropped, \377 is replaced, and "last" without a newline comes at end of file.
  const std::string script =
      "printf 'first\\r\\n\\033[31m  red\\033[0m\\n'; sleep 0.05; printf 'half'; sleep 0.05; printf 'way\\n';"
      "printf '####   \\n'; printf 'bad\\377\\n'; printf 'last'";
  Result<utils::Child> child = utils::spawn_child("/bin/sh", {"-c", script}, utils::ChildOutput::Pipe,
                                                  utils::ChildOutput::Inherit);
  ASSERT_TRUE(child.ok()) << child.error();
  // The reader runs on its own thread while this one waits for the child. It returns on end of
  // file once the child has exited.
  std::thread reader([&] { stream_reader_to_logs(app.handle(), child.value().stdout_fd); });
  ASSERT_TRUE(utils::wait_child(child.value().pid).ok());
  reader.join();
  EXPECT_EQ(log_lines(app), (Lines{"first", "  red", "halfway", "bad\xef\xbf\xbd", "last"}));
  // The reader closed its end of the pipe.
  EXPECT_EQ(fcntl(child.value().stdout_fd, F_GETFD), -1);
  const std::string text = ScopedTestEnv::read_file(log::log_file_path());
  // The two spaces after the stripped colour code stay, because trimming came before stripping.
  EXPECT_NE(text.find("]   red\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] last\n"), std::string::npos) << text;
}

TEST(WriteLogCommandTest, AppendsThePagesLineWithoutAnEvent) {
  ScopedTestEnv env;
  log::init_log_file();
  FakeApp app;
  // The command resolves with JSON null, sends no event, and writes the message after a "[digits]
  // " prefix.
  auto reply = testing::invoke(app.handle(), "write_log", {{"msg", "[page] hello"}});
  ASSERT_TRUE(reply->resolved());
  EXPECT_EQ(reply->text(), "null");
  EXPECT_TRUE(app.shell.events().empty());
  EXPECT_TRUE(std::regex_match(ScopedTestEnv::read_file(log::log_file_path()), std::regex(R"(\[\d+\] \[page\] hello\n)")));
}

}  // namespace
}  // namespace orvello
