/*
 * Tests how events from outside the main thread reach it: signals through a watcher thread, and
 * simulated tray, menu and dialog input through a command queue. The watcher's callback touches
 * the loop only by setting an atomic flag and posting a wake-up, while the headless shell leaves
 * its input queued until the test runs the queue. Signal dispositions belong to the whole process,
 * so each test stops the watchers it started before it ends.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/CommandQueue.h"
#include "platform/ConsoleControl.h"
#include "platform/DesktopShell.h"

namespace {

using namespace std::chrono_literals;
using platform::CommandQueue;
using platform::ConsoleEvent;

TEST(ConsoleControl, SignalsMapToConsoleEvents) {
  EXPECT_EQ(platform::ConsoleEventForSignal(SIGINT), ConsoleEvent::Interrupt);
  EXPECT_EQ(platform::ConsoleEventForSignal(SIGQUIT), ConsoleEvent::Break);
  EXPECT_EQ(platform::ConsoleEventForSignal(SIGHUP), ConsoleEvent::Close);
  EXPECT_EQ(platform::ConsoleEventForSignal(SIGTERM), ConsoleEvent::Shutdown);
  // A signal outside the mapped set gives an empty optional, not a default event.
  EXPECT_FALSE(platform::ConsoleEventForSignal(SIGUSR1).has_value());
}

// The stop path of the program: signal -> handler -> watcher thread ->
// callback sets the stop flag and wakes the main thread's loop.
TEST(ConsoleControl, SignalReachesTheWatcherAndEndsTheCommandLoop) {
  CommandQueue queue;
  std::atomic<bool> stop{false};
  std::vector<ConsoleEvent> events;  // only the watcher thread writes, read after Stop()
  platform::ConsoleControlWatcher watcher;
  ASSERT_TRUE(watcher.Start([&](ConsoleEvent e) {
    events.push_back(e);
    // The flag must be set before the wake-up. The other way round, the loop could wake, still
    // read false and wait again with no further message to end it.
    stop.store(true);
    queue.PostWake();
  }));
  platform::ConsoleControlWatcher second;
  // A refused Start must leave the object usable, since the same watcher is started successfully
  // further down.
  EXPECT_FALSE(second.Start([](ConsoleEvent) {})) << "one watcher per process";

  // The loop is running (it ran a command) and waits for the next message
  // when the signal comes: only the watcher's wake-up can end it.
  std::promise<void> running;
  queue.Post([&] { running.set_value(); });
  // The future's destructor waits for Run to return, so the queue and the flag, declared earlier,
  // outlive the loop even when an assertion leaves the test early.
  auto loop = std::async(std::launch::async, [&] { queue.Run(stop); });
  ASSERT_EQ(running.get_future().wait_for(5s), std::future_status::ready);
  ASSERT_EQ(::raise(SIGHUP), 0);
  ASSERT_EQ(loop.wait_for(5s), std::future_status::ready) << "the loop did not see the stop";
  watcher.Stop();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], ConsoleEvent::Close);

  // Stopped: the previous disposition is back and a new watcher may start.
  struct sigaction now {};
  // A null new action makes sigaction only report the current disposition.
  ASSERT_EQ(::sigaction(SIGHUP, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  EXPECT_TRUE(second.Start([](ConsoleEvent) {}));
  second.Stop();
}

TEST(ConsoleControl, EverySignalOfTheSetIsDelivered) {
  std::promise<void> all;
  std::vector<ConsoleEvent> events;
  platform::ConsoleControlWatcher watcher;
  ASSERT_TRUE(watcher.Start([&](ConsoleEvent e) {
    events.push_back(e);
    // A promise can be set only once, so the test is for exactly 4: a fifth event would not call
    // set_value again and throw.
    if (events.size() == 4) all.set_value();
  }));
  for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) ASSERT_EQ(::raise(s), 0);
  ASSERT_EQ(all.get_future().wait_for(5s), std::future_status::ready);
  watcher.Stop();
  // Comparing whole vectors checks the order of delivery as well as the count.
  EXPECT_EQ(events, (std::vector<ConsoleEvent>{ConsoleEvent::Interrupt, ConsoleEvent::Break, ConsoleEvent::Close,
                                               ConsoleEvent::Shutdown}));
}

TEST(CommandQueue, RunsInOrderDropsWakeUpsAndEndsOnQuit) {
  CommandQueue queue;
  std::vector<int> order;
  queue.Post([&] { order.push_back(1); });
  queue.PostWake();
  queue.Post([&] {
    order.push_back(2);
    queue.Post([&] { order.push_back(3); });  // commands may post
  });
  queue.PostQuit();
  queue.Post([&] { order.push_back(4); });
  std::atomic<bool> stop{false};
  // The flag stays false throughout, so it is the quit message that ends this run.
  queue.Run(stop);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // What was queued behind the quit stays for the next run: 4, then 3 (posted
  // by 2 while the quit was already waiting).
  EXPECT_EQ(queue.RunOne(0), CommandQueue::Step::Ran);
  EXPECT_EQ(queue.RunPending(), 1);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 3}));
  // The queue is empty by now, so the wait runs out instead of running a command.
  EXPECT_EQ(queue.RunOne(5), CommandQueue::Step::TimedOut);
}

TEST(CommandQueue, PostsFromOtherThreadsWakeTheLoop) {
  CommandQueue queue;
  std::atomic<bool> stop{false};
  std::atomic<int> ran{0};
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) queue.Post([&] { ran.fetch_add(1); });
    stop.store(true);
    queue.PostWake();
  });
  queue.Run(stop);
  poster.join();
  // Run may return on the flag with commands still queued. After the join nothing more can be
  // posted, so this drains the rest and the total must be 100.
  queue.RunPending();
  EXPECT_EQ(ran.load(), 100);
}

// The vectors have no lock; the shell test posts, runs and reads on one thread.
struct RecordingHandler : platform::ShellHandler {
  std::vector<platform::ShellCommand> commands;
  std::vector<platform::WebDialogFields> oks;
  void OnShellCommand(platform::ShellCommand c) override { commands.push_back(c); }
  void OnWebDialogOk(const platform::WebDialogFields& f) override { oks.push_back(f); }
};

TEST(DesktopShell, TrayStateFollowsDecoderAndStream) {
  using platform::TrayState;
  // Receiving needs an enabled decoder and a nonzero stream equal to the one seen: 1/1 receives,
  // while 2/1 and 0/0 count as no stream. A disabled decoder wins over both numbers.
  struct Case {
    bool enabled;
    int stream, seen;
    TrayState expected;
  } cases[] = {
      {false, 1, 1, TrayState::DecoderOff}, {false, 2, 0, TrayState::DecoderOff},
      {true, 0, 0, TrayState::NoStream},    {true, 1, 0, TrayState::NoStream},
      {true, 1, 1, TrayState::Receiving},   {true, 2, 1, TrayState::NoStream},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ComputeTrayState(c.enabled, c.stream, c.seen), c.expected)
        << c.enabled << " " << c.stream << " " << c.seen;
  }
}

TEST(DesktopShell, HeadlessShellReportsChangesOnlyAndRoutesInputThroughTheQueue) {
  CommandQueue queue;
  RecordingHandler handler;
  std::vector<std::string> reports;
  // The shell refers to the queue, the handler and the reports, so it is declared last and
  // destroyed first.
  platform::HeadlessDesktopShell shell(queue, handler, [&](const std::string& t) { reports.push_back(t); });

  // Adding the icon reports its first state, so these five calls give three reports.
  shell.AddTrayIcon(platform::TrayState::DecoderOff);
  shell.SetTrayState(platform::TrayState::DecoderOff);  // unchanged: no repaint, no report
  shell.SetTrayState(platform::TrayState::NoStream);
  shell.SetTrayState(platform::TrayState::Receiving);
  shell.SetTrayState(platform::TrayState::Receiving);
  EXPECT_TRUE(shell.TrayIconShown());
  EXPECT_EQ(reports, (std::vector<std::string>{"Tray icon: decoder off", "Tray icon: no stream",
                                               "Tray icon: receiving"}));

  shell.OpenUrl(platform::WebInterfaceUrl(8080));
  EXPECT_EQ(reports.back(), "Open in a browser: http://127.0.0.1:8080/");
  EXPECT_EQ(platform::WebInterfaceUrl(9000, "/log/"), "http://127.0.0.1:9000/log/");

  // Desktop input waits in the queue until the main thread runs it.
  shell.ClickTrayIcon();
  shell.ChooseMenuItem(platform::ShellCommand::Exit);
  shell.ShowWebDialog({"8080", "192.0.2.0/24"});
  shell.PressDialogOk({"9090", "198.51.100.7"});
  EXPECT_TRUE(handler.commands.empty());
  EXPECT_TRUE(shell.WebDialogVisible());
  // The three are the click, the menu choice and the OK. Showing the dialog is not queued: it was
  // already visible before this run.
  EXPECT_EQ(queue.RunPending(), 3);
  EXPECT_EQ(handler.commands, (std::vector<platform::ShellCommand>{platform::ShellCommand::OpenWebInterface,
                                                                   platform::ShellCommand::Exit}));
  ASSERT_EQ(handler.oks.size(), 1u);
  // The handler gets the fields passed with the OK, not the 8080 the dialog was opened with.
  EXPECT_EQ(handler.oks[0].port, "9090");
  EXPECT_EQ(handler.oks[0].whiteList, "198.51.100.7");
  EXPECT_FALSE(shell.WebDialogVisible());

  shell.ShowWebDialog({"9090", ""});
  shell.PressDialogCancel();
  queue.RunPending();
  // Checked only after the queue has run, so it holds whether cancel acts at once or as a command.
  EXPECT_FALSE(shell.WebDialogVisible());
  EXPECT_EQ(handler.oks.size(), 1u) << "cancel applies nothing";
  shell.RemoveTrayIcon();
  EXPECT_FALSE(shell.TrayIconShown());
}

}  // namespace
