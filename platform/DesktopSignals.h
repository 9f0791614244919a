// What the desktop is told while Sondel works: a notification when a run
// ends, and sleep held off while it converts. Both are best-effort: where no
// service answers, nothing is shown and nothing fails.
#pragma once

#include <functional>
#include <string>

struct TDesktopNotice {
  std::string Summary;    // "12 converted, 1 failed"
  std::string Body;       // a second line (may be empty)
  std::string ActionText; // the button, e.g. "Open output folder" (empty: none)
  // Called on the thread that runs the process's event loop when the user
  // picks the action; a process without one never calls it.
  std::function<void()> OnAction;
};

class IDesktopNotifier {
public:
  virtual ~IDesktopNotifier() = default;
  // False when no notification service took it.
  virtual bool Notify(const TDesktopNotice& ANotice) = 0;
};

class ISleepInhibitor {
public:
  virtual ~ISleepInhibitor() = default;
  // Keeps the computer from sleeping (and idling into sleep) until Release;
  // false when no service granted it. Holding twice holds once.
  virtual bool Hold() = 0;
  // Lets it sleep again; nothing when nothing is held.
  virtual void Release() = 0;
};
