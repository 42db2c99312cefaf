/*
 * Tests of the first-screen gate: tasks are held until it opens, then run once and in order even
 * when one throws. They run on the opener's thread, run at once when no hold is in place, and are
 * released by the page reporting its first UI phase.
 */
#include "lib/first_screen.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "fake/fake_platform.h"
#include "lib/ui_phase.h"

namespace orvello {
namespace {

class FirstScreenGateTest : public ::testing::Test {
 protected:
  // Each test starts with the gate closed and empty; TearDown reopens it and resets the two phase
  // flags, so this process-wide state does not leak into later tests.
  void SetUp() override { hold_until_first_screen(); }
  void TearDown() override {
    open_first_screen_gate();
    IN_CMD_INPUT = false;
    IN_INSTALL_ERROR = false;
  }
};

TEST_F(FirstScreenGateTest, HoldsTasksUntilOpenedThenRunsEachOnceInOrder) {
  std::string ran;
  run_after_first_screen([&] { ran += "a"; });
  run_after_first_screen([] { throw std::runtime_error("a task that fails"); });
  run_after_first_screen([&] { ran += "b"; });
  EXPECT_EQ(ran, "") << "nothing runs before the gate opens";
  open_first_screen_gate();
  EXPECT_EQ(ran, "ab") << "in order, and a failing task does not stop the next";
  open_first_screen_gate();
  EXPECT_EQ(ran, "ab") << "opening again runs nothing twice";
  run_after_first_screen([&] { ran += "c"; });
  EXPECT_EQ(ran, "abc") << "once open, a task runs at once";
}

TEST(FirstScreenGateDefaultTest, WithoutAHoldTasksRunAtOnce) {
  // Opening first makes sure the gate is open even if an earlier test left it closed.
  open_first_screen_gate();
  bool ran = false;
  run_after_first_screen([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST_F(FirstScreenGateTest, TheOpenerRunsTheHeldTasksOnItsOwnThread) {
  std::thread::id ran_on;
  run_after_first_screen([&] { ran_on = std::this_thread::get_id(); });
  std::thread opener([] { open_first_screen_gate(); });
  const std::thread::id opener_id = opener.get_id();
  opener.join();
  EXPECT_EQ(ran_on, opener_id);
}

TEST_F(FirstScreenGateTest, ThePagesFirstReportedScreenOpensTheGate) {
  testing::FakeApp fake;
  bool ran = false;
  run_after_first_screen([&] { ran = true; });
  set_ui_phase(fake.handle(), "cmd-input");
  EXPECT_TRUE(ran);
  EXPECT_TRUE(IN_CMD_INPUT.load()) << "the phase is recorded as before";
}

}  // namespace
}  // namespace orvello
