/*
 * Builds a run's inputs from names given on the command line and in --files-from lists, and walks
 * folders named with -r for their media files while leaving out what the run itself writes.
 * SplitFileList cuts a list's text into names, and ReadFileList gets that text from a file or from
 * standard input. GatherInputs joins both sources, and TakeShard then picks one machine's share.
 * InputProblem checks a single path before the media libraries open it.
 */
#include "cli/LibraryInputs.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "app/AddFiles.h"
#include "app/MirrorManifest.h"
#include "util/FileUtils.h"

namespace fs = std::filesystem;

std::vector<std::string> SplitFileList(const std::string& AText, bool ANulSeparated) {
  const char sep = ANulSeparated ? '\0' : '\n';
  std::vector<std::string> names;
  size_t start = 0;
  while (start < AText.size()) {
    size_t end = AText.find(sep, start);
    if (end == std::string::npos) end = AText.size();
    // A separator at the end or two in a row give empty pieces, which are skipped; for example
    // "a\n\nb\n" gives a and b, and an empty text gives no names.
    if (end > start) names.push_back(AText.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

namespace {

// Standard input to its end, waiting in short steps so that an
// interruption (AStopped) ends the wait; at most MaxFileListBytes.
std::string ReadStandardInput(const std::function<bool()>& AStopped) {
  std::string text;
  char buf[65536];
  for (;;) {
    if (AStopped && AStopped()) throw TListInterrupted{};
    pollfd p{STDIN_FILENO, POLLIN, 0};
    // The 100 ms timeout makes AStopped get asked about ten times a second, even while nothing
    // arrives.
    int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) throw TUsageError{"--files-from: cannot read standard input"};
    // A timeout (0) or a poll broken by a signal (EINTR) goes back to the AStopped check.
    if (ready <= 0) continue;
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) throw TUsageError{fmt::format("--files-from: cannot read standard input: {}", std::strerror(errno))};
    // A read of 0 bytes is the end of input, so the text gathered so far is the whole list.
    if (n == 0) return text;
    // The check comes before appending, so the text never grows past MaxFileListBytes; the message
    // gives the limit in whole MB.
    if (text.size() + size_t(n) > MaxFileListBytes)
      throw TUsageError{fmt::format("--files-from: standard input holds more than {} MB",
                                    MaxFileListBytes / (1024 * 1024))};
    text.append(buf, size_t(n));
  }
}

} // namespace

std::vector<std::string> ReadFileList(const std::string& AFile, bool ANulSeparated,
                                      const std::function<bool()>& AStopped) {
  std::string text;
  // Only "-" means standard input; any other name is read as a file no larger than
  // MaxFileListBytes, and its failure reason goes into the message.
  if (AFile == "-") {
    text = ReadStandardInput(AStopped);
  } else {
    std::string reason;
    if (!ReadOwnFile(AFile, text, reason, nullptr, MaxFileListBytes))
      throw TUsageError{fmt::format("--files-from: cannot read {}: {}", AFile, reason)};
  }
  return SplitFileList(text, ANulSeparated);
}

namespace {

// Absolute form of a path for comparing paths with each other; when weakly_canonical reports an
// error, the lexically normalised absolute path is used instead.
std::string Resolved(const std::string& APath) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(APath, ec), ec);
  return (ec ? fs::absolute(APath, ec).lexically_normal() : p).string();
}

// The files of the run's output folder that a walk leaves out.
class TOwnOutputs {
public:
  // When the output folder's record cannot be loaded, FRecorded stays empty and only the folder
  // itself can be left out.
  explicit TOwnOutputs(const std::string& AFolder) : FFolder(Resolved(AFolder)) {
    TMirrorManifest record(AFolder);
    std::string error;
    if (!record.Load(error)) return;
    for (const TMirrorEntry& e : record.Entries()) FRecorded.insert(Resolved(record.Absolute(e.Output)));
  }
  // The files of AFound (a walk of AWalked) that are not the run's own.
  std::vector<std::string> Sources(const std::string& AWalked, std::vector<std::string> AFound) const {
    // inside is true when the output folder lies below the walked folder, so files under the
    // output folder would be found by the walk.
    const bool inside = PathBelow(FFolder, Resolved(AWalked));
    // With nothing that could be dropped, the walk's list comes back without resolving each file.
    if (!inside && FRecorded.empty()) return AFound;
    std::erase_if(AFound, [&](const std::string& AFile) {
      const std::string file = Resolved(AFile);
      return (inside && PathBelow(file, FFolder)) || FRecorded.count(file);
    });
    return AFound;
  }

private:
  // The output folder, resolved once so that it compares with resolved file paths.
  std::string FFolder;
  // Resolved paths of every output the record names, wherever they lie.
  std::set<std::string> FRecorded;
};

} // namespace

std::vector<TInput> GatherInputs(const std::vector<std::string>& ANamed, const TLibraryOptions& AOptions,
                                 const TExtensionSet& AExtensions, const std::string& AOutputFolder,
                                 std::vector<std::string>& AEmptyFolders, const std::function<bool()>& AStopped) {
  // A copy, so that list names follow the command-line names in their given order.
  std::vector<std::string> named = ANamed;
  for (const std::string& list : AOptions.FilesFrom) {
    std::vector<std::string> more = ReadFileList(list, AOptions.NulSeparated, AStopped);
    named.insert(named.end(), more.begin(), more.end());
  }
  std::error_code ec;
  const std::string here = fs::current_path(ec).string();
  std::vector<TInput> inputs;
  // The record is loaded once, at the first folder walked, so a run without -r folders never reads
  // it.
  std::optional<TOwnOutputs> own;
  for (const std::string& path : named) {
    // A folder without -r is refused when it is read (InputProblem).
    if (!AOptions.Recursive || !fs::is_directory(path, ec)) {
      inputs.push_back({path, here});
      continue;
    }
    if (!own) own.emplace(AOutputFolder);
    std::vector<std::string> found = own->Sources(path, ExpandMediaPaths({path}, AExtensions));
    // A folder whose files are all the run's own outputs counts as empty as well.
    if (found.empty()) AEmptyFolders.push_back(path);
    for (std::string& f : found) inputs.push_back({std::move(f), path});
  }
  return inputs;
}

// Example: five sorted paths and shard 2/3 give the ones at zero-based positions 1 and 4. Index is
// taken to lie in 1..Count, as ParseShard ensures. The stable sort keeps equal paths in their
// given order.
std::vector<TInput> TakeShard(std::vector<TInput> AInputs, const TShard& AShard) {
  std::stable_sort(AInputs.begin(), AInputs.end(),
                   [](const TInput& A, const TInput& B) { return A.Path < B.Path; });
  std::vector<TInput> share;
  for (size_t i = size_t(AShard.Index - 1); i < AInputs.size(); i += size_t(AShard.Count))
    share.push_back(std::move(AInputs[i]));
  return share;
}

std::string InputProblem(const std::string& AFile) {
  // Addresses for the libraries' protocols are theirs to open.
  if (AFile.find("://") != std::string::npos || AFile.rfind("unicode:", 0) == 0) return {};
  struct stat sb {};
  // stat follows symbolic links, so a link is judged by its target.
  if (::stat(AFile.c_str(), &sb) != 0) return std::strerror(errno);
  if (S_ISDIR(sb.st_mode))
    return std::string(std::strerror(EISDIR)) +
           "; use -r to convert the media files in it and in its subfolders";
  if (!S_ISREG(sb.st_mode)) return "not a regular file";
  // Read permission is checked only after stat, so a missing file reports stat's error and not
  // access's.
  if (::access(AFile.c_str(), R_OK) != 0) return std::strerror(errno);
  if (sb.st_size == 0) return "the file is empty";
  return {};
}
