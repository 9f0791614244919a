// Moving a file to the desktop's trash (the freedesktop trash: the home
// trash, or the trash folder of the file's own mount).
#pragma once

#include <string>

struct TTrashResult {
  bool Moved = false;
  // Why the file stays where it is, when it was not moved ("the file system
  // of /media/x offers no trash", "no such file", ...).
  std::string Reason;
};

// Moves APath to the trash. Never deletes: when the file system offers no
// trash the file stays and Reason says so.
TTrashResult MoveToTrash(const std::string& APath);
