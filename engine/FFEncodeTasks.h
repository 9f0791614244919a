// The encoder's tasks (engine/FFEncode.h): each a conversion job with the
// option records it was given, and the list that owns them. Only the engine
// and its tests look inside a task.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/FFEncode.h"
#include "engine/job/FFmpegJob.h"
#include "medialib/MediaStream.h"

// One task: a conversion job with the option records it was given.
class TFFmpeg : public TFFmpegJob {
public:
  TFFmpeg(int AMaxFiles, TCustomEncoder* AParent);
  ~TFFmpeg() override;

  TCustomEncoder* Parent() const { return FParent; }
  // The stored copies of the records (index = input / output number); an
  // entry holds defaults when that file was added without a record.
  const std::vector<TInputOptions>& InputOptions() const { return FInputOptions; }
  const std::vector<TOutputOptions>& OutputOptions() const { return FOutputOptions; }

  // Opening the files; overridable so that a stand-in task can pretend.
  virtual bool OpenInput(const std::string& AFileName) { return OpenInputFile(AFileName); }
  virtual int OpenOutput(const std::string& AFileName, bool AJoin) {
    return OpenOutputFile(AFileName, AJoin);
  }
  virtual void Join() { JoinSetup(); }

private:
  friend class TCustomEncoder;
  TCustomEncoder* FParent;
  std::vector<TInputOptions> FInputOptions;
  std::vector<TOutputOptions> FOutputOptions;
  std::vector<std::shared_ptr<TMediaStream>> FStreams; // the caller's streams it reads or writes
};

// The task list; it owns the tasks.
class TFFmpegList {
public:
  ~TFFmpegList() { Clear(); }
  int Add(std::unique_ptr<TFFmpeg> ATask);
  void Clear();
  void Delete(int AIndex);
  void Exchange(int AIndex1, int AIndex2);
  TFFmpeg* Item(int AIndex) const; // std::out_of_range for a bad index
  int IndexOf(const TFFmpeg* ATask) const;
  int Count() const { return static_cast<int>(FItems.size()); }
  void PauseAll();
  void ResumeAll();
  void StopAll(bool AWaitForStop);

private:
  std::vector<std::unique_ptr<TFFmpeg>> FItems;
};

