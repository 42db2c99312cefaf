#include "fake/fake_platform.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

namespace orvello::testing {
namespace {

// A test waits on a fake for a worker's call and destroys the fake as soon as the wait returns. The call
// must be done with the fake by then: a notify sent after the fake's lock is released would reach a
// freed condition variable (ThreadSanitizer reports it as a race with the free).
template <typename Fake>
struct WaitThenDestroyCase {
  const char* what;
  std::function<void(Fake&)> call;  // on a worker thread
  std::function<bool(Fake&)> wait;  // on the test's thread
};

template <typename Fake>
void destroy_on_wake(const WaitThenDestroyCase<Fake>& c) {
  SCOPED_TRACE(c.what);
  for (int round = 0; round < 200; ++round) {
    auto fake = std::make_unique<Fake>();
    std::thread worker([&c, raw = fake.get()] { c.call(*raw); });
    const bool seen = c.wait(*fake);
    fake.reset();
    worker.join();
    ASSERT_TRUE(seen) << "round " << round;
  }
}

TEST(FakeWaitsTest, AWokenWaiterMayDestroyTheShellAtOnce) {
  const WaitThenDestroyCase<FakeShell> cases[] = {
      {"emit", [](FakeShell& s) { s.emit("tick", "1"); }, [](FakeShell& s) { return s.wait_for_event("tick"); }},
      {"post_to_main", [](FakeShell& s) { s.post_to_main([] {}); },
       [](FakeShell& s) { return s.wait_for_pending_main_work(1); }},
  };
  for (const auto& c : cases) destroy_on_wake(c);
}

TEST(FakeWaitsTest, AWokenWaiterMayDestroyTheDialogsAtOnce) {
  const WaitThenDestroyCase<FakeDialogs> cases[] = {
      {"show_message", [](FakeDialogs& d) { d.show_message("t", "x"); },
       [](FakeDialogs& d) { return d.wait_for_shown(1); }},
      {"show_message_and_wait", [](FakeDialogs& d) { d.show_message_and_wait("t", "x"); },
       [](FakeDialogs& d) { return d.wait_for_shown(1); }},
      {"confirm", [](FakeDialogs& d) { (void)d.confirm("t", "x"); },
       [](FakeDialogs& d) { return d.wait_for_shown(1); }},
  };
  for (const auto& c : cases) destroy_on_wake(c);
}

}  // namespace
}  // namespace orvello::testing
