// sondel-convert's options for converting a library: folders, names from
// tags, the source tree, covers, file lists and shards.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// A command line that cannot be followed; the text says why.
struct TUsageError {
  std::string Text;
};

// Every Count-th file, starting with the Index-th (1 <= Index <= Count).
struct TShard {
  int Index = 1;
  int Count = 1;
};

struct TLibraryOptions {
  bool Recursive = false;             // -r: folders give their media files
  bool KeepTree = false;              // outputs keep the folders below the folder named
  std::string NamePattern;            // empty: the default pattern
  bool CopyCovers = false;            // cover.jpg, folder.jpg, *.png go along
  std::vector<std::string> FilesFrom; // lists of files; "-" is standard input
  bool NulSeparated = false;          // the lists are separated by NUL, not line breaks
  std::optional<TShard> Shard;
};

// Takes one option of the command line when it is a library option:
// AValue gives the option's value, AFlag checks that it has none. False
// for any other option. Throws TUsageError.
bool ParseLibraryOption(const std::string& AName, const std::function<std::string()>& AValue,
                        const std::function<void()>& AFlag, TLibraryOptions& AOptions);

// "K/N" with 1 <= K <= N. Throws TUsageError.
TShard ParseShard(const std::string& AText);

// Options that do not go together, or a pattern that names nothing.
// Throws TUsageError.
void CheckLibraryOptions(const TLibraryOptions& AOptions, bool AMerge);
