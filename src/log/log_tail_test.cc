#include "log/log_tail.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <string>

#include "fixtures/test_env.h"

namespace orvello::log {
namespace {

using orvello::testing::ScopedTestEnv;

std::string numbered_lines(int from, int to, const char* ending = "\n") {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + ending;
  return out;
}

// How line endings come back, for files that hold fewer lines than the limit.
TEST(LogTailTest, LineEndings) {
  const struct {
    std::string file, joined;
  } cases[] = {
      {"", ""},
      {"\n", ""},
      {"\n\n", "\n"},
      {"a", "a"},
      {"a\n", "a"},
      {"a\r\n", "a"},
      {"a\r\nb\r\n", "a\nb"},
      {"a\r\r\nb", "a\r\nb"},  // only the one CR right before the LF goes
      {"a\rb\n", "a\rb"},
      {"a\r", "a\r"},        // a CR without an LF after it stays
      {"a\n\nb\n", "a\n\nb"},
  };
  ScopedTestEnv env;
  for (const auto& c : cases) {
    const std::string path = env.write_file(env.tmp() + "/endings.log", c.file);
    Result<std::string> tail = read_last_lines(path);
    ASSERT_TRUE(tail.ok()) << tail.error();
    EXPECT_EQ(tail.value(), c.joined) << c.file;
  }
}

struct TailCase {
  const char* what;
  std::string file;
  std::string content;
};

// Every case, read in blocks of several sizes, so that lines and characters fall across block edges.
TEST(LogTailTest, LastLinesOfAFile) {
  const TailCase cases[] = {
      {"250 lines", numbered_lines(1, 250), [] {
         std::string s = numbered_lines(51, 250);
         s.pop_back();
         return s;
       }()},
      {"3 lines", "one\ntwo\nthree\n", "one\ntwo\nthree"},
      {"empty", "", ""},
      {"no final LF", "one\ntwo", "one\ntwo"},
      {"CR LF", numbered_lines(1, 205, "\r\n"), [] {
         std::string s = numbered_lines(6, 205);
         s.pop_back();
         return s;
       }()},
      {"exactly 200 and a partial", numbered_lines(1, 200) + "tail", [] {
         return numbered_lines(2, 200) + "tail";
       }()},
      {"empty lines count", std::string(300, '\n'), std::string(199, '\n')},
      {"only LF", "\n", ""},
      {"wide characters", "\xe6\x97\xa5\xe5\xbf\x97\n\xf0\x9f\x98\x80 x\n", "\xe6\x97\xa5\xe5\xbf\x97\n\xf0\x9f\x98\x80 x"},
      // The size read may end inside a character that is still being written: it is left out.
      {"a character cut by the end of a line", "one\nt\xe6\x97", "one\nt"},
      {"a character cut by the end of the file", "one\n\xf0\x9f\x98", "one"},
  };
  ScopedTestEnv env;
  for (const TailCase& c : cases) {
    const std::string path = env.write_file(env.tmp() + "/case.log", c.file);
    for (std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{64}, std::size_t{1} << 20}) {
      TailOptions options;
      options.block = block;
      Result<std::string> tail = read_last_lines(path, options);
      ASSERT_TRUE(tail.ok()) << c.what << ": " << tail.error();
      EXPECT_EQ(tail.value(), c.content) << c.what << " in blocks of " << block;
    }
  }
}

// A long line keeps its start, cut between characters and marked; the reply as a whole keeps the newest
// lines that fit its bound as JSON text. Small bounds here, read in blocks of several sizes.
TEST(LogTailTest, LongLinesAreCutAndTheReplyIsBounded) {
  const std::string mark(kCutMark);
  const struct {
    const char* what;
    std::string file;
    std::size_t max_line_bytes, max_reply_bytes;
    std::string content;
  } cases[] = {
      {"a long line keeps its start", "short\n" + std::string(20, 'x'), 8, 1000, "short\nxxxxxxxx" + mark},
      {"a long line in the middle", "a\n" + std::string(20, 'x') + "\nb\n", 8, 1000, "a\nxxxxxxxx" + mark + "\nb"},
      {"whole characters", "\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\n", 8, 1000,
       "\xe6\x97\xa5\xe6\x97\xa5" + mark},
      {"exactly the bound", "xxxxxxxx\n", 8, 1000, "xxxxxxxx"},
      {"the CR of a CR LF is not counted", "xxxxxxxx\r\n", 8, 1000, "xxxxxxxx"},
      {"a CR that stays is counted", "xxxxxxxx\r", 8, 1000, "xxxxxxxx" + mark},
      {"NUL bytes", std::string(20, '\0'), 8, 1000, std::string(8, '\0') + mark},
      {"the oldest lines go first", "aaaa\nbbbb\ncccc\n", 8, 10, "bbbb\ncccc"},
      {"escaped characters count as written", "\x01\x01\n\"\"\n", 8, 9, "\"\""},
      {"one line that does not fit leaves nothing", "\x01\x01\n", 8, 11, ""},
  };
  ScopedTestEnv env;
  for (const auto& c : cases) {
    const std::string path = env.write_file(env.tmp() + "/long.log", c.file);
    for (std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
      TailOptions options;
      options.block = block;
      options.max_line_bytes = c.max_line_bytes;
      options.max_reply_bytes = c.max_reply_bytes;
      Result<std::string> tail = read_last_lines(path, options);
      ASSERT_TRUE(tail.ok()) << c.what << ": " << tail.error();
      EXPECT_EQ(tail.value(), c.content) << c.what << " in blocks of " << block;
    }
  }
}

// With the defaults, 200 lines of any length fit in a reply of bounded size: the newest lines, each cut.
TEST(LogTailTest, TheDefaultBoundsHoldForLongLines) {
  ScopedTestEnv env;
  std::string file;
  for (int i = 0; i < 300; ++i) file += std::to_string(i) + std::string(10000, '\x01') + "\n";
  const std::string path = env.write_file(env.tmp() + "/wide.log", file);
  const TailOptions defaults;
  Result<std::string> tail = read_last_lines(path);
  ASSERT_TRUE(tail.ok()) << tail.error();
  EXPECT_LE(json_string_size(tail.value()), defaults.max_reply_bytes);
  EXPECT_TRUE(tail.value().starts_with("2")) << "the oldest go first";
  EXPECT_TRUE(tail.value().ends_with(std::string(kCutMark))) << "the newest is there, cut";
  EXPECT_NE(tail.value().find("299\x01"), std::string::npos);
}

TEST(LogTailTest, TheWholeFileMustBeUtf8) {
  ScopedTestEnv env;
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"an invalid byte long before the tail", "\xff\n" + numbered_lines(1, 500)},
      {"invalid in the tail", numbered_lines(1, 10) + "bad \xc0\xaf\n"},
      {"a character cut before a line's end", numbered_lines(1, 10) + "\xe6\x97\n"},
      {"a character broken at the end", numbered_lines(1, 10) + "\xe6\x97x"},
  };
  for (const auto& c : cases) {
    const std::string path = env.write_file(env.tmp() + "/bad.log", c.file);
    for (std::size_t block : {std::size_t{1}, std::size_t{5}, std::size_t{1} << 20}) {
      TailOptions options;
      options.block = block;
      Result<std::string> tail = read_last_lines(path, options);
      ASSERT_FALSE(tail.ok()) << c.what;
      EXPECT_EQ(tail.error(), kInvalidUtf8Text) << c.what;
    }
  }
}

TEST(LogTailTest, FilesThatCannotBeRead) {
  ScopedTestEnv env;
  Result<std::string> missing = read_last_lines(env.tmp() + "/missing.log");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  Result<std::string> dir = read_last_lines(env.tmp());
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error(), "Is a directory (os error 21)");

  // A FIFO in the file's place neither blocks the reader nor counts as a log.
  const std::string fifo = env.tmp() + "/fifo.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(read_last_lines(fifo).ok());

  // In a shared directory a symbolic link is not followed.
  const std::string real = env.write_file(env.tmp() + "/real.log", "secret\n");
  const std::string link = env.tmp() + "/link.log";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  TailOptions shared;
  shared.shared_dir = true;
  EXPECT_FALSE(read_last_lines(link, shared).ok());
  EXPECT_TRUE(read_last_lines(link).ok()) << "outside a shared directory a link is read";

  if (geteuid() == 0) {
    // A file that another user owns is not ours to show from a shared directory.
    ASSERT_EQ(chown(real.c_str(), 12345, 12345), 0);
    Result<std::string> foreign = read_last_lines(real, shared);
    ASSERT_FALSE(foreign.ok());
    EXPECT_NE(foreign.error().find("not a log file of this user"), std::string::npos);
  }
}

// A 2 GiB file whose first "line" is a 2 GiB run of NUL bytes (a sparse hole) and whose last 300 lines are
// text: every byte is checked, yet only the tail is ever held in memory.
TEST(LogTailTest, ATwoGigabyteFileIsAnsweredWithBoundedMemory) {
  ScopedTestEnv env;
  const std::string path = env.tmp() + "/huge.log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const off_t hole = off_t{2} << 30;
  ASSERT_EQ(::ftruncate(fd, hole), 0);
  const std::string lines = "\n" + numbered_lines(1, 300);
  ASSERT_EQ(::pwrite(fd, lines.data(), lines.size(), hole), static_cast<ssize_t>(lines.size()));
  ::close(fd);

  Result<std::string> tail = read_last_lines(path);
  ASSERT_TRUE(tail.ok()) << tail.error();
  std::string expected = numbered_lines(101, 300);
  expected.pop_back();
  EXPECT_EQ(tail.value(), expected);

  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 256L * 1024) << "peak resident memory in KiB";
}

// A log that ends in one line of 256 MiB (NUL bytes, a sparse hole) is answered with the line's start and
// the cut mark, and neither the line nor its JSON form is ever held.
TEST(LogTailTest, ALogEndingInOneHugeLineIsAnsweredWithItsStart) {
  ScopedTestEnv env;
  const std::string path = env.tmp() + "/one-line.log";
  const std::string head = "first\nsecond\n";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(head.size()) + (off_t{256} << 20)), 0);
  ::close(fd);

  const TailOptions defaults;
  Result<std::string> tail = read_last_lines(path);
  ASSERT_TRUE(tail.ok()) << tail.error();
  // The size first, so that a failure never prints the huge text.
  ASSERT_EQ(tail.value().size(), head.size() + defaults.max_line_bytes + kCutMark.size());
  EXPECT_EQ(tail.value(), head + std::string(defaults.max_line_bytes, '\0') + std::string(kCutMark));

  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 256L * 1024) << "peak resident memory in KiB";
}

}  // namespace
}  // namespace orvello::log
