// sondel-convert's options for the desktop it runs on: a notification when
// the run ends.
#pragma once

#include <functional>
#include <string>

#include "cli/LibraryOptions.h"

struct TDesktopOptions {
  bool Notify = false; // --notify: the run's summary as a desktop notification
};

// Takes one option of the command line when it is a desktop option (see
// ParseLibraryOption); false for any other. Throws TUsageError.
bool ParseDesktopOption(const std::string& AName, const std::function<std::string()>& AValue,
                        const std::function<void()>& AFlag, TDesktopOptions& AOptions);
