/*
 * Finds the cover pictures of a folder and copies them into another folder, with one result record
 * for each picture. CopyCoverFiles lists the source pictures through CoverFilesIn and decides from
 * the policy and the state of the target whether to write. It writes through CopyIntoPlace, which
 * fills a temporary file beside the target and then renames it over the target, so a failed copy
 * leaves any existing target as it was.
 */
#include "app/CoverFiles.h"

#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

bool IsCoverName(const std::string& AName) {
  // FNM_CASEFOLD lets "Cover.JPG" match. FNM_PERIOD stops the star from matching a leading dot, so
  // a hidden ".png" file is not taken.
  for (const char* pattern : {"cover.jpg", "folder.jpg", "*.png"})
    if (fnmatch(pattern, AName.c_str(), FNM_CASEFOLD | FNM_PERIOD) == 0) return true;
  return false;
}

// Compares modification times down to the nanosecond; equal times are not older.
bool Older(const struct stat& A, const struct stat& B) {
  return A.st_mtim.tv_sec < B.st_mtim.tv_sec ||
         (A.st_mtim.tv_sec == B.st_mtim.tv_sec && A.st_mtim.tv_nsec < B.st_mtim.tv_nsec);
}

// Copies ASource to ATarget through a temporary file beside ATarget;
// empty, or the reason of a failure.
std::string CopyIntoPlace(const std::string& ASource, const std::string& ATarget) {
  fs::path target(ATarget);
  // mkstemp replaces the trailing XXXXXX and creates the file itself, so the temporary name is
  // never one already in use.
  std::string temp =
      (target.parent_path() / ("." + target.filename().string() + ".sondel-part-XXXXXX")).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  std::error_code ec;
  fs::copy_file(ASource, temp, fs::copy_options::overwrite_existing, ec);
  // The rename happens only after a complete copy. On any error the temporary file is unlinked and
  // the error's message is returned.
  if (!ec && ::rename(temp.c_str(), ATarget.c_str()) != 0)
    ec = std::error_code(errno, std::generic_category());
  if (!ec) return {};
  ::unlink(temp.c_str());
  return ec.message();
}

} // namespace

std::vector<std::string> CoverFilesIn(const std::string& AFolder) {
  std::vector<std::string> covers;
  std::error_code ec;
  // An unreadable folder, or a failed step of the iteration, ends the listing with what was found
  // so far. An error on a single entry only skips that entry.
  for (auto it = fs::directory_iterator(AFolder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code fe;
    if (it->is_regular_file(fe) && IsCoverName(it->path().filename().string()))
      covers.push_back(it->path().string());
  }
  // Sorted bytewise, so the copies and their records come in the same order on every run.
  std::sort(covers.begin(), covers.end());
  return covers;
}

std::vector<TCoverCopy> CopyCoverFiles(const std::string& ASourceFolder, const std::string& ATargetFolder,
                                       TExistingFiles APolicy) {
  std::vector<TCoverCopy> copies;
  if (SamePath(ASourceFolder, ATargetFolder)) return copies;
  for (const std::string& source : CoverFilesIn(ASourceFolder)) {
    TCoverCopy c;
    c.Source = source;
    c.Target = (fs::path(ATargetFolder) / fs::path(source).filename()).string();
    struct stat from {
    }, to{};
    // lstat rather than stat: a symbolic link at the target is not a regular file, so it is never
    // replaced and is reported as Kept.
    bool exists = ::lstat(c.Target.c_str(), &to) == 0;
    bool regular = exists && S_ISREG(to.st_mode);
    if (exists) {
      // Under Update, a source whose stat fails is not copied, and a target with the same time as
      // its source counts as up to date.
      bool replace =
          regular &&
          (APolicy == TExistingFiles::Replace ||
           (APolicy == TExistingFiles::Update && ::stat(source.c_str(), &from) == 0 && Older(to, from)));
      if (!replace) {
        c.Action = regular && APolicy == TExistingFiles::Update ? TCoverAction::UpToDate : TCoverAction::Kept;
        copies.push_back(c);
        continue;
      }
    }
    c.Message = CopyIntoPlace(source, c.Target);
    c.Action = !c.Message.empty() ? TCoverAction::Failed
               : exists           ? TCoverAction::Replaced
                                  : TCoverAction::Copied;
    copies.push_back(c);
  }
  return copies;
}
