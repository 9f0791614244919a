// The input files of a sondel-convert run: named ones, the media files of
// folders, lists of names, and one shard of them all.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "app/AddFiles.h"
#include "cli/LibraryOptions.h"

struct TInput {
  std::string Path;
  // The folder that output folders are kept below: the folder named with
  // -r for the files found in it, else the current folder.
  std::string Base;
};

// The names of a list: one a line, or separated by NUL characters. Empty
// names are left out; nothing else is changed (a name may hold blanks, or
// line breaks when separated by NUL).
std::vector<std::string> SplitFileList(const std::string& AText, bool ANulSeparated);

// The most a list of names may hold.
inline constexpr size_t MaxFileListBytes = 16 * 1024 * 1024;

// Thrown when AStopped said to stop while a list was being read.
struct TListInterrupted {};

// Reads a list of names from a regular file (see ReadOwnFile: a folder, a
// FIFO or a device is refused), or from standard input for "-". Throws
// TUsageError when it cannot be read or holds more than MaxFileListBytes,
// and TListInterrupted when AStopped turns true while standard input is
// waited for.
std::vector<std::string> ReadFileList(const std::string& AFile, bool ANulSeparated,
                                      const std::function<bool()>& AStopped = nullptr);

// The inputs named on the command line and in the lists of --files-from,
// in that order. With -r a folder gives its files with one of AExtensions
// and those of its subfolders, sorted by name; without -r it stays an input, which
// InputProblem refuses with a hint. What the run writes is no source: the
// walk of a folder leaves out AOutputFolder where it lies inside that
// folder, and every output the record of AOutputFolder names.
// AEmptyFolders receives the folders that held no media file. Throws as
// ReadFileList does.
std::vector<TInput> GatherInputs(const std::vector<std::string>& ANamed, const TLibraryOptions& AOptions,
                                 const TExtensionSet& AExtensions, const std::string& AOutputFolder,
                                 std::vector<std::string>& AEmptyFolders,
                                 const std::function<bool()>& AStopped = nullptr);

// The shard's share of the inputs: sorted by path (bytes), every Count-th
// from the Index-th. Every machine that names the same files gets the same
// order, so the shards 1/N ... N/N together are all inputs, each once.
std::vector<TInput> TakeShard(std::vector<TInput> AInputs, const TShard& AShard);

// Why a file cannot be read as media, found before the libraries try it:
// missing, a folder, not a regular file (a FIFO would block), unreadable,
// empty. A folder's reason says to use -r. Empty when none of these
// applies, and for addresses of the libraries' protocols ("http://...").
std::string InputProblem(const std::string& AFile);
