#include "engine/job/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "engine/job/Mp4Writer.h"
#include "engine/job/TagWriter.h"
#include "medialib/MediaStream.h"
#include "util/FFUtils.h"
#include "util/FileUtils.h"

namespace {

std::mutex NamingHookLock;
std::function<void(const std::string&, bool)> NamingHook;

void CallNamingHook(const std::string& APath, bool ANamed) {
  std::lock_guard lock(NamingHookLock);
  if (NamingHook) NamingHook(APath, ANamed);
}

} // namespace

void SetOutputNamingHook(std::function<void(const std::string&, bool)> AHook) {
  std::lock_guard lock(NamingHookLock);
  NamingHook = std::move(AHook);
}

TOutputFile::TOutputFile(TMediaOutputPtr ACtx, std::string AFileName, std::string AProtocols)
    : FCtx(std::move(ACtx)), FFileName(std::move(AFileName)), FProtocols(std::move(AProtocols)) {
  bool writesFile = FCtx && !(FCtx->oformat->flags & AVFMT_NOFILE);
  FStream = FProtocols.empty() && IsMediaStreamName(FFileName) && FindMediaStream(FFileName);
  if (writesFile && FProtocols.empty() && !FStream) FPath = LocalFileName(FFileName);
  // Files a muxer opens by itself (segments, images) follow the same rule.
  if (FCtx) {
    FF.av_freep(&FCtx->protocol_whitelist);
    FCtx->protocol_whitelist = FF.av_strdup(FProtocols.empty() ? KFileProtocols : FProtocols.c_str());
  }
}

TOutputFile::~TOutputFile() {
  if (FCtx) FFCloseOutputIO(FCtx.get());
  RemoveTemp();
}

void TOutputFile::SetWriter(std::unique_ptr<TMp4Writer> AWriter) { FWriter = std::move(AWriter); }

void TOutputFile::RemoveTemp() {
  if (!FTempPath.empty()) ::unlink(FTempPath.c_str());
  FTempPath.clear();
  if (FLockFd >= 0) ::close(FLockFd);
  FLockFd = -1;
}

int TOutputFile::CheckFolder() const {
  if (FPath.empty()) return 0;
  size_t slash = FPath.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : FPath.substr(0, slash);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return AVERROR(errno);
  if (!S_ISDIR(st.st_mode)) return AVERROR(ENOTDIR);
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return AVERROR(errno);
  return 0;
}

int TOutputFile::Open() {
  if (FOpened || !FCtx) return 0;
  AVFormatContext* oc = FCtx.get();
  if (oc->oformat->flags & AVFMT_NOFILE) {
    FOpened = true;
    return 0;
  }
  int ret;
  if (FStream) {
    // A caller's stream is written as it goes: it has no temporary form.
    ret = FFOpenOutputIO(oc, FFileName, AVIO_FLAG_WRITE, nullptr);
  } else if (!FProtocols.empty()) {
    AVDictionary* opts = nullptr;
    FF.av_dict_set(&opts, "protocol_whitelist", FProtocols.c_str(), 0);
    ret = FFOpenOutputIO(oc, FFileName, AVIO_FLAG_WRITE, &opts);
    FF.av_dict_free(&opts);
  } else {
    int fd = CreateTempFileBeside(FPath, FTempPath);
    if (fd < 0) return AVERROR(errno);
    // The lock must outlast the muxer's descriptor: it ends with the rename.
    FLockFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    ret = FFOpenOutputDescriptor(oc, fd);
    if (ret < 0) RemoveTemp();
  }
  FOpened = ret >= 0;
  return ret;
}

std::string TOutputFile::Close(bool ACommit) {
  if (!FCtx) return {};
  int ret = FFCloseOutputIO(FCtx.get());
  std::string failure;
  if (ret < 0) failure = MediaErrorText(FFileName, ret);
  if (FTempPath.empty()) return failure;
  struct stat st {};
  bool empty = ::stat(FTempPath.c_str(), &st) == 0 && st.st_size == 0;
  if (ACommit && failure.empty() && !empty && FTagFormat != TTagFormat::None) {
    if (std::string reason = WriteOutputTags(FTempPath, FTagFormat, FTags, FId3Version); !reason.empty())
      failure = fmt::format("{}: Cannot write the tags: {}", FFileName, reason);
  }
  if (ACommit && failure.empty() && !empty && FRule.Verify) {
    failure = NameVerified();
  } else if (ACommit && failure.empty() && !empty) {
    if (GiveFinalName()) {
      FTempPath.clear();
      RemoveTemp();
      return {};
    }
    if (FAction != TFinalNameAction::Dropped) failure = NotNamedText();
  }
  RemoveTemp();
  return failure;
}

std::string TOutputFile::NotNamedText() const {
  return fmt::format("{}: Cannot give the finished file its name: {}", FFileName, std::strerror(errno));
}

// The check of the finished temporary file, then its bytes to the disk.
std::string TOutputFile::VerifyAndSync() {
  std::string reason = VerifyOutput(FTempPath, FCheck);
  if (!reason.empty()) return fmt::format("{}: {}", FFileName, reason);
  if (FLockFd >= 0 && ::fsync(FLockFd) != 0)
    return fmt::format("{}: Cannot sync the finished file: {}", FFileName, std::strerror(errno));
  return {};
}

// A verified file takes its name only as it was checked, and is on the disk
// under that name before anyone acts on it. The written file's identity is
// taken before the check and compared before and after the rename: a file
// changed meanwhile is not verified (under its temporary name it is dropped;
// under its final name it stays, unverified, and the job fails saying so).
std::string TOutputFile::NameVerified() {
  auto now = [this] { return FLockFd >= 0 ? StampOf(FLockFd) : StampOfEntry(FTempPath); };
  const TFileStamp checked = now();
  if (std::string failure = VerifyAndSync(); !failure.empty()) return failure;
  CallNamingHook(FTempPath, false);
  if (!Untouched(checked, now()) || !SameContent(checked, StampOfEntry(FTempPath)))
    return fmt::format("{}: verification: the file changed while it was checked", FFileName);
  if (!GiveFinalName()) return FAction == TFinalNameAction::Dropped ? std::string() : NotNamedText();
  FTempPath.clear();
  if (!SyncFolderOf(FFinalPath))
    return fmt::format("{}: Cannot sync the folder of the finished file: {}", FFileName, std::strerror(errno));
  CallNamingHook(FFinalPath, true);
  const TFileStamp named = StampOfEntry(FFinalPath);
  if (!SameContent(checked, named))
    return fmt::format("{}: verification: \"{}\" changed after it was checked; it is kept, not verified", FFileName,
                       FFinalPath);
  FStamp = named;
  FVerified = true;
  return {};
}

bool TOutputFile::GiveFinalName() {
  auto named = [this](TFinalNameAction AAction, const std::string& APath) {
    FAction = AAction;
    FFinalPath = APath;
    return true;
  };
  if (FRule.Taken == TNameTaken::Replace)
    return RenameIntoPlace(FTempPath, FPath) && named(TFinalNameAction::AsPlanned, FPath);
  if (FRule.ReplacePlanned) {
    switch (ReplaceSameFile(FTempPath, FPath, FRule.Device, FRule.Inode)) {
    case TReplaceResult::Replaced:
      return named(TFinalNameAction::Replaced, FPath);
    case TReplaceResult::Failed:
      return false;
    case TReplaceResult::Other:
      break;
    }
  }
  if (RenameNoReplace(FTempPath, FPath)) return named(TFinalNameAction::AsPlanned, FPath);
  if (errno != EEXIST) return false;
  // Another run (or someone else) took the name meanwhile: its file stays.
  if (FRule.Taken == TNameTaken::Skip) {
    FAction = TFinalNameAction::Dropped;
    return false;
  }
  return TakeFreeName();
}

// The first free name "<wanted> (n)<ext>" after the one that was taken.
bool TOutputFile::TakeFreeName() {
  const std::string& wanted = FRule.WantedFile.empty() ? FPath : FRule.WantedFile;
  size_t slash = wanted.rfind('/');
  size_t name = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = wanted.rfind('.');
  if (dot == std::string::npos || dot <= name) dot = wanted.size(); // ".name" has no extension
  std::string stem = wanted.substr(0, dot), ext = wanted.substr(dot);
  for (int k = 1; k <= 9999; ++k) {
    std::string path = fmt::format("{} ({}){}", stem, k, ext);
    if (path == FPath) continue;
    if (RenameNoReplace(FTempPath, path)) {
      FAction = TFinalNameAction::Renamed;
      FFinalPath = path;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}
