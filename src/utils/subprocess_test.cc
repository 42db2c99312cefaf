#include "utils/subprocess.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace orvello::utils {
namespace {

TEST(ExitStatusTextTest, StandardWords) {
  const std::pair<int, const char*> cases[] = {
      {W_EXITCODE(0, 0), "exit status: 0"},
      {W_EXITCODE(2, 0), "exit status: 2"},
      {W_EXITCODE(255, 0), "exit status: 255"},
      {W_EXITCODE(0, SIGKILL), "signal: 9 (SIGKILL)"},
      {W_EXITCODE(0, SIGTERM), "signal: 15 (SIGTERM)"},
      {W_EXITCODE(0, SIGSEGV) | WCOREFLAG, "signal: 11 (SIGSEGV) (core dumped)"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(exit_status_text(status), text) << status;
}

TEST(WaitChildTest, RawStatusAndExitCodeOfRealChildren) {
  Result<Child> exits = spawn_child("sh", {"-c", "exit 3"}, ChildOutput::Null, ChildOutput::Null);
  ASSERT_TRUE(exits.ok()) << exits.error();
  Result<int> status = wait_child_status(exits.value().pid);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(exit_status_text(status.value()), "exit status: 3");

  Result<Child> killed = spawn_child("sh", {"-c", "kill -9 $$"}, ChildOutput::Null, ChildOutput::Null);
  ASSERT_TRUE(killed.ok()) << killed.error();
  Result<int> code = wait_child(killed.value().pid);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(code.value(), -1);
}

}  // namespace
}  // namespace orvello::utils
