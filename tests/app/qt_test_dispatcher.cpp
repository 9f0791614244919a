// The window's main-thread dispatcher: calls queued from any thread run on
// the GUI thread in their order, and work that goes on a slice at a time
// (each slice queueing the next for the loop's next turn, as a long list is
// named when a run starts) lets the event loop turn between the slices.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/qt/QtDispatcher.h"

using namespace std::chrono_literals;

TEST(QtDispatcher, SlicesQueuedForTheNextTurnLetTheTimersFire) {
  int argc = 1;
  char name[] = "qt_test_dispatcher";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  TQtDispatcher dispatcher;
  std::string order;
  std::thread other([&] { PostToMainThread([&] { order += "a"; }); });
  other.join();
  PostToMainThread([&] {
    order += "b";
    PostToMainThreadNextTurn([&] { order += "d"; });
  });
  PostToMainThread([&] { order += "c"; });
  dispatcher.RunPending();
  EXPECT_EQ(order, "abc");
  QCoreApplication::processEvents();
  EXPECT_EQ(order, "abcd");

  // Twenty slices of 15 ms: a 5 ms timer fires between them, and the
  // slices still run one after another without waiting for the timer.
  int slices = 0, ticks = 0;
  bool done = false;
  std::function<void()> slice = [&] {
    std::this_thread::sleep_for(15ms);
    if (++slices < 20)
      PostToMainThreadNextTurn(slice);
    else
      done = true;
  };
  QTimer tick;
  tick.setInterval(5);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (slices > 0 && !done) ++ticks;
  });
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(1);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done) loop.quit();
  });
  tick.start();
  poll.start();
  QElapsedTimer clock;
  clock.start();
  PostToMainThreadNextTurn(slice);
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  loop.exec();
  ASSERT_TRUE(done);
  EXPECT_GE(ticks, 10);
  EXPECT_LT(clock.elapsed(), 5000);
}
