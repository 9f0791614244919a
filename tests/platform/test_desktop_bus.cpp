// Desktop notifications and sleep inhibitors against services played on a
// private D-Bus bus; a desktop without them changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bus/DesktopBus.h"
#include "tests/platform/DesktopBusServer.h"
#include "tests/support/TestSupport.h"

using testsupport::TTempDir;
using Lines = std::vector<std::string>;

// The "notify" role plays only the notification service, which logs each call it gets as one
// "|"-separated line.
TEST(DesktopBus, ANotificationCarriesTheSummaryAndItsAction) {
  TTempDir dir;
  TTestDesktopBus bus;
  ASSERT_TRUE(bus.Start(dir.Path().string(), "notify")) << bus.Error;
  auto notifier = NewDesktopNotifier("Tavrik Sondel");
  // The callback does nothing; only its presence makes Notify offer the action.
  TDesktopNotice n{"12 converted, 1 failed", "All done.", "Open output folder", [] {}};
  EXPECT_TRUE(notifier->Notify(n));
  // Without a way to act, no action is offered.
  EXPECT_TRUE(notifier->Notify({"2 converted", "", "Open output folder", nullptr}));
  // The first line carries the "open-folder" key and its label; the second, sent without a
  // callback, has empty body and action fields.
  EXPECT_EQ(bus.WaitForCalls(2), (Lines{"NOTIFY|Tavrik Sondel|12 converted, 1 failed|All done.|open-folder|"
                                        "Open output folder",
                                        "NOTIFY|Tavrik Sondel|2 converted||"}));
}

TEST(DesktopBus, NoNotificationServiceIsNoFailure) {
  TTempDir dir;
  TTestDesktopBus bus;
  ASSERT_TRUE(bus.Start(dir.Path().string(), "portal")) << bus.Error;
  EXPECT_FALSE(NewDesktopNotifier("Tavrik Sondel")->Notify({"1 converted", "", "", nullptr}));
  bus.Stop();
  EXPECT_FALSE(NewDesktopNotifier("Tavrik Sondel")->Notify({"1 converted", "", "", nullptr}));
  // Unset, the session address may fall back to a bus under XDG_RUNTIME_DIR; the test's folder
  // holds none that answers.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
  EXPECT_FALSE(NewDesktopNotifier("Tavrik Sondel")->Notify({"1 converted", "", "", nullptr}));
  TTestDesktopBus::NoBus();
}

// logind first (its descriptor closed releases it), the portal where logind
// does not answer (its request closed releases it), nothing where neither.
TEST(DesktopBus, SleepIsHeldOffUntilReleased) {
  // Held is what each Hold must return; Calls are the lines expected after both releases, in
  // order.
  struct TCase {
    std::string Roles;
    bool Held;
    Lines Calls;
  };
  const std::vector<TCase> cases = {
      {"login1,portal", true,
       {"INHIBIT|login1|sleep:idle|Tavrik Sondel|Converting audio files|block", "RELEASE|login1"}},
      {"login1", true, {"INHIBIT|login1|sleep:idle|Tavrik Sondel|Converting audio files|block", "RELEASE|login1"}},
      {"portal", true, {"INHIBIT|portal|12|Converting audio files", "RELEASE|portal"}},
      {"notify", false, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Roles);
    TTempDir dir;
    TTestDesktopBus bus;
    ASSERT_TRUE(bus.Start(dir.Path().string(), c.Roles)) << bus.Error;
    auto inhibitor = NewSleepInhibitor("Tavrik Sondel", "Converting audio files");
    EXPECT_EQ(inhibitor->Hold(), c.Held);
    // Holding twice holds once.
    EXPECT_EQ(inhibitor->Hold(), c.Held);
    if (c.Held) {
      // Exactly one line before Release shows the second Hold sent no second request.
      EXPECT_EQ(bus.WaitForCalls(1), Lines{c.Calls[0]});
    }
    // Each case expects at most one RELEASE line, so the second Release sends nothing; with
    // "notify" the list is empty.
    inhibitor->Release();
    inhibitor->Release();
    EXPECT_EQ(bus.WaitForCalls(c.Calls.size()), c.Calls);
  }
}

// The temporary is destroyed at the end of the statement, so its destruction alone sends the
// RELEASE.
TEST(DesktopBus, ADestroyedInhibitorLetsGo) {
  TTempDir dir;
  TTestDesktopBus bus;
  ASSERT_TRUE(bus.Start(dir.Path().string(), "portal")) << bus.Error;
  EXPECT_TRUE(NewSleepInhibitor("sondel-convert", "Converting audio files")->Hold());
  EXPECT_EQ(bus.WaitForCalls(2), (Lines{"INHIBIT|portal|12|Converting audio files", "RELEASE|portal"}));
  bus.Stop();
  // Stop also called NoBus, so here Hold finds no bus and returns false.
  EXPECT_FALSE(NewSleepInhibitor("sondel-convert", "Converting audio files")->Hold());
}
