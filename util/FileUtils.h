// File names and folders: the user's home and cache folders, the identity
// of a file, and writing a file under a temporary name beside its final one.
#pragma once

#include <string>

// ---------------------------------------------------------------------------
// Folders (no trailing separator)

// $HOME, else the password database's home of this user; empty when neither
// knows one.
std::string HomeFolder();
// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache; empty when no
// home folder is known.
std::string CacheHome();
// This application's private cache folder: CacheHome()/tavrik-sondel (empty
// when CacheHome() is).
std::string UserCacheFolder();
