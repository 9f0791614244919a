/*
 * Holds one output's format context and file name, and cleans up a file its opening created. Open
 * opens the output's IO unless the format writes no file, and records the absolute path when a
 * regular file appeared that was not there before; Close, which the destructor also calls, closes
 * the IO and deletes that file if it is still empty.
 */
#include "engine/OutputFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "util/FFUtils.h"
#include "util/FFPtr.h"
#include "util/FileUtils.h"

TOutputFile::TOutputFile(TMediaOutputPtr ACtx, std::string AFileName, std::string AProtocols)
    : FCtx(std::move(ACtx)), FFileName(std::move(AFileName)), FProtocols(std::move(AProtocols)) {
  // A local path is kept only for formats that write a file and when no protocol list is given;
  // otherwise FPath stays empty and no file is ever recorded or removed.
  bool writesFile = FCtx && !(FCtx->oformat->flags & AVFMT_NOFILE);
  if (writesFile && FProtocols.empty()) FPath = LocalFileName(FFileName);
}

TOutputFile::~TOutputFile() {
  Close(false);
}

void TOutputFile::RemoveTemp() {
  // Only a regular file that this job created, by the path it stored, and
  // only while it is still empty.
  struct stat st {};
  // lstat does not follow links, so a link placed at the path is never unlinked.
  if (!FTempPath.empty() && lstat(FTempPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
    unlink(FTempPath.c_str());
  FTempPath.clear();
}

int TOutputFile::Open() {
  // A second Open, or one without a context, does nothing and returns 0.
  if (FOpened || !FCtx) return 0;
  AVFormatContext* oc = FCtx.get();
  if (oc->oformat->flags & AVFMT_NOFILE) {
    FOpened = true;
    return 0;
  }
  struct stat sb {};
  // Checked before opening, so a file that already existed is never taken as created here.
  bool existed = stat(FPath.c_str(), &sb) == 0;
  std::string name = ToLibraryName(FFileName);
  int ret = FFOpenOutputIO(oc, name.empty() ? FFileName : name, AVIO_FLAG_WRITE, nullptr);
  if (ret < 0) return ret;
  if (!existed && stat(FPath.c_str(), &sb) == 0 && S_ISREG(sb.st_mode)) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(FPath, ec);
    // Stored absolute so that removal still finds the file if the working directory changes; on
    // error the path is kept as given.
    FTempPath = ec ? FPath : abs.string();
  }
  FOpened = true;
  return ret;
}

std::string TOutputFile::Close(bool) {
  if (!FCtx) return {};
  FFCloseOutputIO(FCtx.get());
  RemoveTemp();
  return {};
}
