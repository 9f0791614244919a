/*
 * Treats only --notify as a desktop option, a flag that sets Notify; other names return false.
 */
#include "cli/DesktopOptions.h"

bool ParseDesktopOption(const std::string& AName, const std::function<std::string()>&,
                        const std::function<void()>& AFlag, TDesktopOptions& AOptions) {
  if (AName != "--notify") return false;
  AFlag();
  AOptions.Notify = true;
  return true;
}
