// The option records of the encoder component and their translation into a
// job's option state.
//
// A record (TInputOptions, TOutputOptions) is what a caller fills in for one
// input or output of a task; its option text (ExtOptions) holds further
// option lines. Applying a record sets the job's option state as the same
// options given one by one would: fields that are not set (empty texts,
// negative numbers, TimeNotSet) leave the state as it is, and numbers reach
// the option state and the generic store as numbers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/job/FinalName.h"
#include "util/TagList.h"

class TFFmpegOptions;

// The library's "no time stamp" value: a time field that is not set.
constexpr int64_t TimeNotSet = INT64_MIN;

struct TInputOptions {
  std::string FileName;
  std::string ForceFormat;
  int64_t TimeStart = TimeNotSet; // microseconds
  // Only this much of the input from its start (microseconds): a part of it
  // joined into a merged output.
  int64_t TimeLength = TimeNotSet;
  int ProgramID = -1;
  std::string ExtOptions;
  int Tag = 0;
  void* Data = nullptr;
};

struct TStreamInfo {
  // Days since 1899-12-30 (fraction = time of day), local time; 0 = now;
  // below 0 = no time stamp.
  double TimeStamp = -1.0;
  int Year = -1;
  int Track = -1;
  std::string Title, Author, Copyright, Comment, Album, Genre;
};

enum TOptionTargetType { ttIgnore, ttVCD, ttSVCD, ttDVD };
// The chapters of a joined output: the inputs' own chapters (moved to where
// each input begins), one chapter per input, both (each input's own chapters
// inside its chapter), or none.
enum TJoinChapters { jcOwn, jcFiles, jcBoth, jcNone };
enum TOptionNormType { ntAuto, ntPAL, ntNTSC };
using TOptionNormDefault = TOptionNormType; // ntPAL or ntNTSC

struct TOutputOptions {
  std::string FileName;
  std::string FileExt;
  std::string ForceFormat;
  int PacketSize = -1;
  int MuxRate = -1;
  float MuxDelay = -1.0f;
  float MuxPreload = -1.0f;
  std::string AudioCodec;
  std::string AudioPreset;
  bool DisableAudio = false;
  int AudioVolume = -1; // 256 = unchanged
  int AudioChannels = -1;
  int AudioSampleRate = -1;
  int AudioBitrate = -1;
  int AudioBitRateTolerance = -1;
  std::string AudioLanguage;
  int AudioSyncMethod = 0;
  std::string AudioTag;
  std::string VideoCodec;
  std::string VideoPreset;
  bool DisableVideo = false;
  std::string FrameRate;
  std::string FrameSize;
  std::string FrameAspectRatio;
  int GroupPictureSize = -1;
  int VideoBitrate = -1;
  int VideoMaxRate = -1;
  int VideoMinRate = -1;
  int VideoBitRateTolerance = -1;
  int VideoBufSize = -1;
  int VideoSyncMethod = -1;
  std::string VideoTag;
  std::string VideoFilters;
  std::string VideoLanguage;
  std::string SubtitleCodec;
  std::string SubtitlePreset;
  bool DisableSubtitle = false;
  std::string SubtitleLanguage;
  bool InputSync = false;
  bool CopyTimestamp = false;
  int64_t TimeStart = TimeNotSet;  // microseconds
  int64_t TimeLength = TimeNotSet; // microseconds
  TStreamInfo Info;
  // Tags given to the output over those it carries from its input; an empty
  // value removes that tag from every level of the output. Values may hold
  // any text (line breaks included), which option texts cannot.
  TTagList Metadata;
  bool NoInputTags = false; // the output carries none of the input's tags
  std::string CoverFile;    // a JPEG or PNG file: the output's cover instead of the input's
  std::string CoverFallback; // a JPEG or PNG file: the cover when the (first) input has none
  bool NoCover = false;     // the output gets no cover
  TOptionTargetType TargetType = ttIgnore;
  TOptionNormType NormType = ntAuto;
  TOptionNormDefault NormDefault = ntPAL;
  bool AudioHook = false;
  bool VideoInputHook = false;
  bool VideoOutputHook = false;
  int VideoHookBitsPixel = 24;
  bool Join = false;
  TJoinChapters JoinChapters = jcOwn;
  // A joined output's chapter titles, one per input (empty: the input's
  // file name without extension).
  std::vector<std::string> ChapterTitles;
  std::string ExtOptions;
  int Tag = 0;
  void* Data = nullptr;
  // How the finished file takes its name (by default it replaces what has it).
  TFinalNameRule FinalName;
};

void InitInputOptions(TInputOptions& AOptions);
void InitOutputOptions(TOutputOptions& AOptions);

// Seconds since 1970-01-01 UTC of a TStreamInfo.TimeStamp (> 0: a local
// time, 0: now).
int64_t StreamTimeStampToUnix(double ATimeStamp);

// The option-text forms of the records.
TInputOptions InputOptionsFromText(const std::string& AExtOptions);
TOutputOptions OutputOptionsFromText(const std::string& AExtOptions);

// The record of the next input: its option lines, format, start and
// program.
void ApplyInputOptions(TFFmpegOptions& AOptions, const TInputOptions& ARecord);

// Codec, preset, picture size and filter lines of an output, kept for the
// streams it gets: "def_NAME" is the default of every new stream, a plain
// NAME the value of the next new stream that takes it.
using TStreamDefaults = std::vector<std::pair<std::string, std::string>>;

// The record of the next output, before it is opened: its target, codecs,
// presets, option lines and fields. Returns what its new streams take.
TStreamDefaults ApplyOutputOptions(TFFmpegOptions& AOptions, const TOutputOptions& ARecord);
// After the output is opened: its "newaudio", "newvideo" and "newsubtitle"
// lines, in order, each stream with its own codec and preset lines or the
// defaults.
void ApplyNewStreams(TFFmpegOptions& AOptions, const std::string& AExtOptions, TStreamDefaults& ADefaults);
