// One output file of a job: the muxer's context and the file that receives
// what it writes.
//
// Nothing is created when an output is set up. Open() (when the job starts
// writing) creates the file under a hidden temporary name in the folder of
// its final name; Close(true) gives it the final name with one rename once
// the job has finished. By default that rename replaces whatever entry had
// that name (a symbolic link or a FIFO is replaced, never followed or
// opened); a TFinalNameRule makes the name be taken without ever replacing
// another file than the one planned, so that two runs writing into one
// folder never lose each other's outputs. A job that fails,
// is stopped or never starts removes its temporary file and leaves the
// final name as it was. An output that received no byte is not kept.
//
// A name handed over with explicit protocols (a URL, see the option
// "protocol_whitelist") is opened as that URL instead, and a caller's stream
// ("stream:<number>:...", medialib/MediaStream.h) is written directly; they
// have no temporary form.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "decode/FFDecode.h"
#include "engine/job/FinalName.h"
#include "engine/job/OutputTags.h"
#include "engine/job/OutputVerify.h"
#include "medialib/UnicodeProtocol.h"
#include "util/FileUtils.h"

// Tests: called with a verified file just before it takes its name (its
// temporary name, ANamed false) and just after (its final name, ANamed
// true); it may change the file. Null: none.
void SetOutputNamingHook(std::function<void(const std::string& APath, bool ANamed)> AHook);

class TMp4Writer;

class TOutputFile {
public:
  // AFileName is the name as the caller gave it (for messages); AProtocols
  // is empty for a local file, else the protocols allowed for the URL
  // AFileName.
  TOutputFile(TMediaOutputPtr ACtx, std::string AFileName, std::string AProtocols = {});
  // Removes a temporary file that was not given its final name.
  ~TOutputFile();
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  AVFormatContext* Ctx() const { return FCtx.get(); }
  const std::string& FileName() const { return FFileName; }
  // The local file the output becomes (empty for a URL or a muxer that
  // writes no file of its own).
  const std::string& Path() const { return FPath; }
  // The temporary file while it exists, else empty.
  const std::string& TempPath() const { return FTempPath; }
  bool Opened() const { return FOpened; }
  // The streaming writer that writes this output in place of the muxer
  // (engine/job/Mp4Writer.h), null while the muxer writes it.
  TMp4Writer* Writer() const { return FWriter.get(); }
  void SetWriter(std::unique_ptr<TMp4Writer> AWriter);
  // The tags written into the finished file (engine/job/TagWriter.h) before
  // it is checked and takes its final name (a local file only).
  // AId3Version: 3 or 4, for ID3v2.
  void SetTags(TTagFormat AFormat, TOutputTags ATags, int AId3Version) {
    FTagFormat = AFormat;
    FTags = std::move(ATags);
    FId3Version = AId3Version;
  }
  void SetFinalNameRule(TFinalNameRule ARule) { FRule = std::move(ARule); }
  // After Close: what became of the name, and the file's name then (empty
  // when it was dropped or not kept).
  TFinalNameAction FinalNameAction() const { return FAction; }
  const std::string& FinalPath() const { return FFinalPath; }
  // A verified file as it was checked and named (see TFinalName::Stamp).
  const TFileStamp& Stamp() const { return FStamp; }
  // What the check compares the file with (filled while the job encodes),
  // null when the rule asks for no check.
  TOutputCheck* Check() { return FRule.Verify ? &FCheck : nullptr; }
  bool Verified() const { return FVerified; }

  // Whether the folder of a local file exists and may be written to: 0, or
  // a negative library error code. Creates nothing.
  int CheckFolder() const;
  // Creates the file (or opens the URL) and attaches it to the muxer.
  // 0, or a negative library error code.
  int Open();
  // Flushes and closes the file. With ACommit a file that received bytes
  // takes its final name; otherwise (and on any error) the temporary file
  // is removed. Returns an empty text, or the reason of a failure with the
  // file's name.
  std::string Close(bool ACommit);

private:
  TMediaOutputPtr FCtx;
  std::unique_ptr<TMp4Writer> FWriter;
  std::string FFileName;
  std::string FProtocols;
  std::string FPath;
  std::string FTempPath;
  bool FOpened = false;
  bool FStream = false; // a caller's stream
  TTagFormat FTagFormat = TTagFormat::None;
  TOutputTags FTags;
  int FId3Version = 4;
  TFinalNameRule FRule;
  TFinalNameAction FAction = TFinalNameAction::None;
  std::string FFinalPath;
  TOutputCheck FCheck;
  bool FVerified = false;
  TFileStamp FStamp;
  int FLockFd = -1; // keeps the temporary's lock until it has its name
  void RemoveTemp();
  bool GiveFinalName();
  bool TakeFreeName();
  std::string VerifyAndSync();
  std::string NameVerified();
  std::string NotNamedText() const;
};
