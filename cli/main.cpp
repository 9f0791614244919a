// sondel-convert: the converter without a window. Same engine, profile set
// and output naming as the application.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/AppPaths.h"
#include "app/ConversionPlan.h"
#include "app/Profiles.h"
#include "cli/TerminalText.h"
#include "engine/FFEncode.h"
#include "log/FFLog.h"
#include "util/MainThread.h"
#include "util/TextUtils.h"

namespace fs = std::filesystem;

namespace {

const char* const Usage =
    "Usage: sondel-convert [options] FILE...\n"
    "Converts media files with an output profile.\n"
    "\n"
    "  -p, --profile NAME|INDEX  output profile (default: the first)\n"
    "      --list-profiles       list the profiles and exit\n"
    "  -o, --output DIR          output folder (default: the current folder)\n"
    "      --codec NAME          audio codec instead of the profile's\n"
    "      --rate HZ             sample rate instead of the profile's (0 keeps the input's)\n"
    "      --bitrate BPS         bit rate instead of the profile's (e.g. 192000 or 192k)\n"
    "      --channels N          channel count instead of the profile's\n"
    "      --volume PERCENT      output volume, 1 to 5000 (default 100)\n"
    "      --merge               join all files into one output \"Joined\" + extension\n"
    "      --overwrite           replace an existing file of an output's name\n"
    "      --skip-existing       convert nothing when a file of the output's name exists\n"
    "                            (default: the new output takes a free name: \"name (1)\" ...)\n"
    "      --start TIME          convert each file from TIME (hh:mm:ss[.mmm])\n"
    "      --end TIME            convert each file up to TIME (hh:mm:ss[.mmm])\n"
    "  -j, --jobs N              files converted at once (default: the number of cores)\n"
    "      --chunks N            encoders sharing one long file (default: the number of cores;\n"
    "                            1 encodes each file in one piece)\n"
    "      --info                print each file's information and exit\n"
    "      --options TEXT        extra engine options for every output (name=value lines)\n"
    "  -q, --quiet               print nothing but errors and the notes on existing files\n"
    "      --help                show this help\n"
    "      --version             show the version\n"
    "\n"
    "Exit status: 0 when every file converted, 1 when some failed, 2 on a usage error.\n";

struct TUsageError {
  std::string Text;
};

struct TArgs {
  std::string Profile;
  bool ListProfiles = false;
  std::string OutputDir;
  std::optional<std::string> Codec, Rate, Bitrate, Channels;
  int Volume = 100;
  bool Merge = false;
  std::optional<TExistingFiles> ExistingFiles;
  std::optional<int64_t> Start, End;
  int Jobs = 0;
  int Chunks = 0;
  bool Info = false;
  std::string Options;
  bool Quiet = false;
  bool Help = false;
  bool Version = false;
  std::vector<std::string> Files;
};

int ParseIntArg(const std::string& AOption, const std::string& AText, int64_t AMin, int64_t AMax) {
  int64_t v = 0;
  if (!TryDigitsToInt64(AText, v) || v < AMin || v > AMax)
    throw TUsageError{
        fmt::format("{}: expected a whole number from {} to {}, got \"{}\"", AOption, AMin, AMax, AText)};
  return static_cast<int>(v);
}

// hh:mm:ss[.mmm], also mm:ss and ss, in microseconds.
int64_t ParseTimeArg(const std::string& AOption, const std::string& AText) {
  auto bad = [&] {
    return TUsageError{fmt::format("{}: expected hh:mm:ss[.mmm], got \"{}\"", AOption, AText)};
  };
  std::string whole = AText, frac;
  if (size_t dot = AText.find('.'); dot != std::string::npos) {
    whole = AText.substr(0, dot);
    frac = AText.substr(dot + 1);
    if (frac.empty() || frac.size() > 6) throw bad();
  }
  std::vector<std::string> parts;
  size_t pos = 0;
  for (;;) {
    size_t c = whole.find(':', pos);
    parts.push_back(whole.substr(pos, c == std::string::npos ? std::string::npos : c - pos));
    if (c == std::string::npos) break;
    pos = c + 1;
  }
  if (parts.size() > 3) throw bad();
  int64_t seconds = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    int64_t v = 0;
    if (!TryDigitsToInt64(parts[i], v)) throw bad();
    if (i > 0 && v >= 60) throw bad();
    seconds = seconds * 60 + v;
  }
  int64_t micro = 0;
  if (!frac.empty()) {
    int64_t v = 0;
    if (!TryDigitsToInt64(frac, v)) throw bad();
    for (size_t i = frac.size(); i < 6; ++i) v *= 10;
    micro = v;
  }
  return seconds * 1000000 + micro;
}

std::string BitrateArg(const std::string& AText) {
  std::string t = AText;
  int64_t mul = 1;
  if (!t.empty() && (t.back() == 'k' || t.back() == 'K')) {
    mul = 1000;
    t.pop_back();
  }
  int64_t v = 0;
  if (!TryDigitsToInt64(t, v) || v > 100000000 || v * mul <= 0 || v * mul > 100000000)
    throw TUsageError{
        fmt::format("--bitrate: expected bits per second (e.g. 192000 or 192k), got \"{}\"", AText)};
  return std::to_string(v * mul);
}

TArgs ParseArgs(int argc, char** argv) {
  TArgs a;
  bool onlyFiles = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (onlyFiles || arg.empty() || arg[0] != '-' || arg == "-") {
      a.Files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyFiles = true;
      continue;
    }
    std::string name = arg, inlineValue;
    bool hasInline = false;
    if (arg.rfind("--", 0) == 0) {
      if (size_t eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
        hasInline = true;
      }
    }
    auto value = [&]() -> std::string {
      if (hasInline) return inlineValue;
      if (i + 1 >= argc) throw TUsageError{fmt::format("{} needs a value", name)};
      return argv[++i];
    };
    auto flag = [&] {
      if (hasInline) throw TUsageError{fmt::format("{} takes no value", name)};
    };
    if (name == "-p" || name == "--profile")
      a.Profile = value();
    else if (name == "--list-profiles")
      flag(), a.ListProfiles = true;
    else if (name == "-o" || name == "--output")
      a.OutputDir = value();
    else if (name == "--codec")
      a.Codec = value();
    else if (name == "--rate")
      a.Rate = std::to_string(ParseIntArg(name, value(), 0, 768000));
    else if (name == "--bitrate")
      a.Bitrate = BitrateArg(value());
    else if (name == "--channels")
      a.Channels = std::to_string(ParseIntArg(name, value(), 1, 8));
    else if (name == "--volume")
      a.Volume = ParseIntArg(name, value(), 1, 5000);
    else if (name == "--merge")
      flag(), a.Merge = true;
    else if (name == "--overwrite" || name == "--skip-existing") {
      flag();
      TExistingFiles policy = name == "--overwrite" ? TExistingFiles::Replace : TExistingFiles::Skip;
      if (a.ExistingFiles && *a.ExistingFiles != policy)
        throw TUsageError{"--overwrite and --skip-existing cannot be used together"};
      a.ExistingFiles = policy;
    } else if (name == "--start")
      a.Start = ParseTimeArg(name, value());
    else if (name == "--end")
      a.End = ParseTimeArg(name, value());
    else if (name == "-j" || name == "--jobs")
      a.Jobs = ParseIntArg(name, value(), 1, 64);
    else if (name == "--chunks")
      a.Chunks = ParseIntArg(name, value(), 1, 64);
    else if (name == "--info")
      flag(), a.Info = true;
    else if (name == "--options")
      a.Options = value();
    else if (name == "-q" || name == "--quiet")
      flag(), a.Quiet = true;
    else if (name == "--help" || name == "-h")
      flag(), a.Help = true;
    else if (name == "--version")
      flag(), a.Version = true;
    else
      throw TUsageError{fmt::format("unknown option {}", name)};
  }
  if (a.Start && a.End && *a.End <= *a.Start) throw TUsageError{"--end must lie after --start"};
  if (a.Merge && (a.Start || a.End)) throw TUsageError{"--start and --end cannot be used with --merge"};
  if (a.Codec && a.Codec->empty()) throw TUsageError{"--codec needs a codec name"};
  return a;
}

int FindProfile(const std::vector<TProfile>& AProfiles, const std::string& AName) {
  if (AName.empty()) return AProfiles.empty() ? -1 : 0;
  int64_t index = 0;
  if (TryDigitsToInt64(AName, index)) return index < int64_t(AProfiles.size()) ? int(index) : -1;
  std::string want = LowerCase(AName);
  for (size_t i = 0; i < AProfiles.size(); ++i)
    if (LowerCase(AProfiles[i].Title) == want) return int(i);
  // A unique beginning of a title ("mp3") also names a profile.
  int found = -1;
  for (size_t i = 0; i < AProfiles.size(); ++i)
    if (LowerCase(AProfiles[i].Title).rfind(want, 0) == 0) {
      if (found >= 0) return -2;
      found = int(i);
    }
  return found;
}

// Prints one line; what comes from files or the user is escaped.
void PrintLine(FILE* AOut, const std::string& ALine) {
  std::fprintf(AOut, "%s\n", TerminalText(ALine).c_str());
}

std::atomic<bool> GInterrupted{false};
void OnSignal(int) {
  GInterrupted = true;
}

// Progress on a terminal: one bar line redrawn; otherwise a line per task
// at every tenth.
class TProgressView {
public:
  TProgressView(bool AQuiet, int ATasks) : FQuiet(AQuiet), FTty(isatty(STDERR_FILENO)), FTasks(ATasks) {}
  void Update(int ATask, const std::string& AName, int64_t ACurrent, int64_t ATotal) {
    if (FQuiet) return;
    double f = ATotal > 0 ? std::clamp(double(ACurrent) / double(ATotal), 0.0, 1.0) : 0.0;
    FFraction[ATask] = f;
    if (FTty) {
      Draw();
    } else {
      int tenth = int(f * 10);
      int& last = FLastTenth[ATask];
      if (tenth > last) {
        last = tenth;
        PrintLine(stderr, fmt::format("progress: {} {}%", AName, tenth * 10));
      }
    }
  }
  void TaskDone(int ATask) {
    FFraction[ATask] = 1.0;
    ++FDone;
    if (!FQuiet && FTty) Draw();
  }
  void ClearLine() {
    if (!FQuiet && FTty && FDrawn) std::fprintf(stderr, "\r\033[K");
  }
  void Redraw() {
    if (!FQuiet && FTty && FDrawn) Draw();
  }

private:
  bool FQuiet, FTty;
  int FTasks;
  int FDone = 0;
  bool FDrawn = false;
  std::map<int, double> FFraction;
  std::map<int, int> FLastTenth;
  void Draw() {
    double sum = 0;
    for (auto& [t, f] : FFraction) sum += f;
    double all = FTasks > 0 ? sum / FTasks : 1.0;
    const int width = 30;
    int filled = int(all * width);
    std::string bar(size_t(filled), '#');
    bar.append(size_t(width - filled), '.');
    std::fprintf(stderr, "\r[%s] %3d%%  %d/%d", bar.c_str(), int(all * 100), FDone, FTasks);
    std::fflush(stderr);
    FDrawn = true;
  }
};

// Why a file cannot be read as media, found before the libraries try it:
// missing, a folder, not a regular file, not readable, empty. Empty when
// none of these applies.
std::string InputProblem(const std::string& AFile) {
  struct stat sb {};
  if (::stat(AFile.c_str(), &sb) != 0) return std::strerror(errno);
  if (S_ISDIR(sb.st_mode)) return std::strerror(EISDIR);
  if (!S_ISREG(sb.st_mode)) return "not a regular file";
  if (::access(AFile.c_str(), R_OK) != 0) return std::strerror(errno);
  if (sb.st_size == 0) return "the file is empty";
  return {};
}

// The tag keys and values of an opened file that hold line breaks.
void TagsWithBreaks(const AVDictionary* ADict, std::vector<std::string>& AOut) {
  const AVDictionaryEntry* e = nullptr;
  while ((e = FF.av_dict_get(ADict, "", e, AV_DICT_IGNORE_SUFFIX)))
    for (const char* t : {e->key, e->value})
      if (t && std::strpbrk(t, "\r\n")) AOut.emplace_back(t);
}

// The decoder's information text as lines. A line break inside a tag (or the
// file name) stays inside its line, escaped, so it cannot start a line.
std::vector<std::string> InfoLines(TFFDecoder& ADecoder, const std::string& AFile) {
  std::string text = ADecoder.FileInfoText();
  std::vector<std::string> broken;
  if (std::strpbrk(AFile.c_str(), "\r\n")) broken.push_back(AFile);
  if (const AVFormatContext* ctx = ADecoder.FileHandle()) {
    TagsWithBreaks(ctx->metadata, broken);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) TagsWithBreaks(ctx->streams[i]->metadata, broken);
    for (unsigned i = 0; i < ctx->nb_chapters; ++i) TagsWithBreaks(ctx->chapters[i]->metadata, broken);
    for (unsigned i = 0; i < ctx->nb_programs; ++i) TagsWithBreaks(ctx->programs[i]->metadata, broken);
  }
  std::sort(broken.begin(), broken.end(), [](auto& a, auto& b) { return a.size() > b.size(); });
  for (const std::string& b : broken) {
    std::string safe = TerminalText(b);
    for (size_t p = 0; (p = text.find(b, p)) != std::string::npos; p += safe.size())
      text.replace(p, b.size(), safe);
  }
  std::vector<std::string> lines;
  for (size_t p = 0; p < text.size();) {
    size_t e = text.find("\r\n", p);
    if (e == std::string::npos) e = text.size();
    lines.push_back(text.substr(p, e - p));
    p = e + 2;
  }
  return lines;
}

int PrintInfo(TFFEncoder& AEncoder, const TArgs& AArgs) {
  int failed = 0;
  TFFDecoder& d = AEncoder.Decoder();
  for (auto& f : AArgs.Files) {
    std::string problem = InputProblem(f);
    bool ok = false;
    if (problem.empty()) {
      try {
        ok = d.LoadFile(f);
      } catch (const std::exception& e) {
        problem = e.what();
      }
      if (!ok && problem.empty())
        problem = fmt::format("File {} is not a valid media file or its format is not supported.", f);
    }
    if (!ok) {
      ++failed;
      PrintLine(stdout, fmt::format("failed: {}: {}", f, problem));
      continue;
    }
    PrintLine(stdout, f);
    for (const std::string& l : InfoLines(d, f)) PrintLine(stdout, l);
    std::fputs("\n", stdout);
    d.CloseFile();
  }
  std::fflush(stdout);
  return failed ? 1 : 0;
}

int Run(int argc, char** argv) {
  TArgs args;
  try {
    args = ParseArgs(argc, argv);
  } catch (const TUsageError& e) {
    PrintLine(stderr, "sondel-convert: " + e.Text);
    std::fputs("Try 'sondel-convert --help'.\n", stderr);
    return 2;
  }
  if (args.Help) {
    std::fputs(Usage, stdout);
    return 0;
  }
  if (args.Version) {
    std::printf("sondel-convert %s\n", SONDEL_VERSION_TEXT);
    return 0;
  }

  std::vector<TProfile> profiles;
  // The same data and library folders as the window's.
  TAppPaths paths{RunningAppFolder()};
  std::string profilePath = paths.ProfileSetFile();
  if (!args.Info) {
    try {
      profiles = LoadProfileSet(profilePath);
      if (profiles.empty()) throw std::runtime_error("the file holds no profile");
    } catch (const std::exception& e) {
      PrintLine(stderr,
                fmt::format("sondel-convert: Error loading profiles ({}): {}", profilePath, e.what()));
      return 1;
    }
  }
  if (args.ListProfiles) {
    for (size_t i = 0; i < profiles.size(); ++i)
      PrintLine(stdout, fmt::format("{:2}  {:<40} {}", i, profiles[i].Title, profiles[i].FormatExt));
    return 0;
  }
  if (args.Files.empty()) {
    std::fprintf(stderr, "sondel-convert: no input file\nTry 'sondel-convert --help'.\n");
    return 2;
  }

  THeadlessDispatcher dispatcher;
  // From here on an interruption stops the run in order (nothing half
  // written is left), also while tasks are still being queued.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  Logger().SetLogLevel(llQuiet);
  TFFEncoder encoder;
  if (!encoder.LoadAVLib(paths.LibAVFolder())) {
    PrintLine(stderr, "sondel-convert: " + encoder.LastErrMsg());
    return 1;
  }
  if (args.Info) return PrintInfo(encoder, args);

  int profileInd = FindProfile(profiles, args.Profile);
  if (profileInd < 0) {
    PrintLine(stderr, fmt::format("sondel-convert: {} profile \"{}\" (see --list-profiles)",
                                  profileInd == -2 ? "ambiguous" : "no such", args.Profile));
    return 2;
  }
  TProfile& p = profiles[profileInd];
  if (args.Codec) p.AudioCodecName = *args.Codec;
  if (args.Rate) p.SampleRate = *args.Rate;
  if (args.Bitrate) p.AudioBitRate = *args.Bitrate;
  if (args.Channels) p.Channel = *args.Channels;

  std::string outDir = args.OutputDir.empty() ? fs::current_path().string() : args.OutputDir;
  std::error_code ec;
  fs::create_directories(outDir, ec);
  if (!fs::is_directory(outDir)) {
    PrintLine(stderr, "sondel-convert: cannot use the output folder " + outDir);
    return 1;
  }

  // The rows of the run.
  int failedFiles = 0;
  auto reportFailure = [&](const std::string& AFile, const std::string& AReason) {
    ++failedFiles;
    PrintLine(stdout, fmt::format("failed: {}: {}", AFile, AReason));
    std::fflush(stdout);
  };
  std::vector<TAudioFile> files;
  for (auto& f : args.Files) {
    int64_t duration = -1;
    if (args.Start || args.End) {
      bool ok = false;
      try {
        ok = encoder.Decoder().LoadFile(f);
      } catch (const std::exception&) {
      }
      if (!ok) {
        reportFailure(f, fmt::format("File {} is not a valid media file or its format is not supported.", f));
        continue;
      }
      duration = encoder.Decoder().FileStreamInfo().Duration;
      encoder.Decoder().CloseFile();
    }
    TAudioFile row = NewAudioFile(f, duration, profileInd);
    if (args.Start) row.TimeStart = *args.Start;
    if (args.End)
      row.TimeEnd = *args.End;
    else if (duration <= 0)
      row.TimeEnd = row.TimeStart; // unknown length: start only
    if (duration > 0 && row.TimeStart >= duration) {
      reportFailure(f, "the start lies after the end of the file");
      continue;
    }
    files.push_back(row);
  }

  TRunSettings settings;
  settings.OutputFolder = outDir;
  settings.Volume = args.Volume;
  settings.Merge = args.Merge;
  settings.ExtOptions = args.Options;
  settings.ExistingFiles = args.ExistingFiles.value_or(TExistingFiles::KeepBoth);
  TConversionPlan plan;
  std::string error;
  if (!BuildConversionPlan(files, profiles, settings, plan, error)) {
    PrintLine(stderr, "sondel-convert: " + error);
    return 2;
  }
  // Every rename, replacement and skip is told; failed names come back
  // from the queueing below.
  static const std::map<TOutputAction, const char*> notes{{TOutputAction::Renamed, "renamed"},
                                                          {TOutputAction::Replaced, "replaced"},
                                                          {TOutputAction::Skipped, "skipped"}};
  for (size_t i = 0; i < plan.Outcomes.size(); ++i) {
    auto note = notes.find(plan.Outcomes[i].Action);
    if (note == notes.end()) continue;
    std::string subject = args.Merge ? "merge" : files[i].Source;
    PrintLine(stdout, fmt::format("{}: {}: {}", note->second, subject, OutputOutcomeText(plan.Outcomes[i])));
  }
  std::fflush(stdout);
  std::vector<TQueueFailure> failures;
  std::vector<std::vector<int>> taskFiles;
  if (!files.empty()) QueueConversionPlan(encoder, files, plan, settings, false, failures, taskFiles);
  for (auto& f : failures) {
    if (f.FileIndex >= 0) {
      reportFailure(files[f.FileIndex].Source, f.Message);
    } else {
      for (auto& row : files) reportFailure(row.Source, f.Message);
    }
  }
  if (encoder.TasksCount() == 0) return failedFiles ? 1 : 0;

  auto outputOf = [&](int ATask) {
    return args.Merge ? plan.OutputFiles[0] : plan.OutputFiles[taskFiles[ATask][0]];
  };
  TProgressView view(args.Quiet, encoder.TasksCount());
  bool done = false;
  bool stopped = false;
  encoder.SetProgressInterval(isatty(STDERR_FILENO) ? 200 : 500);
  encoder.OnProgress = [&](TCustomEncoder*, TProgressInfo* AInfo) {
    int t = AInfo->TaskIndex;
    if (t < 0 || size_t(t) >= taskFiles.size()) return;
    view.Update(t, fs::path(files[taskFiles[t][0]].Source).filename().string(), AInfo->CurrentDuration,
                AInfo->TotalDuration);
  };
  // Notices come on the encoder's notifier thread; the main thread prints.
  encoder.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& AInfo) {
    TTerminateInfo info = AInfo;
    PostToMainThread([&, info] {
      if (info.TaskIndex < 0) {
        done = true;
        return;
      }
      view.ClearLine();
      std::string out = outputOf(info.TaskIndex);
      for (int fi : taskFiles[info.TaskIndex]) {
        const std::string& src = files[fi].Source;
        if (info.Finished && !info.Exception) {
          if (!args.Quiet) PrintLine(stdout, fmt::format("converted: {} -> {}", src, out));
        } else {
          reportFailure(src, info.Exception ? info.ExceptionMsg : std::string("stopped"));
        }
      }
      std::fflush(stdout);
      view.TaskDone(info.TaskIndex);
    });
  };

  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  int jobs = args.Jobs > 0 ? args.Jobs : cores;
  encoder.ChunkWorkers = args.Chunks > 0 ? args.Chunks : cores;
  encoder.Start(jobs);
  while (!done) {
    dispatcher.ProcessUntil([&] { return done || GInterrupted.load(); }, std::chrono::milliseconds(200));
    if (GInterrupted && !stopped) {
      stopped = true;
      encoder.Stop(false);
    }
  }
  view.ClearLine();
  encoder.OnTerminate = nullptr;
  encoder.OnProgress = nullptr;
  return failedFiles ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    PrintLine(stderr, std::string("sondel-convert: ") + e.what());
    return 1;
  }
}
