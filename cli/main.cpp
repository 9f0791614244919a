// sondel-convert: the converter without a window. Same engine, profile set
// and output naming as the application.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/AddFiles.h"
#include "app/AppPaths.h"
#include "app/ConversionPlan.h"
#include "app/LoudnessPlan.h"
#include "app/Profiles.h"
#include "cli/AlbumOptions.h"
#include "cli/ConvertRun.h"
#include "cli/LibraryInputs.h"
#include "cli/LibraryOptions.h"
#include "cli/TerminalText.h"
#include "engine/FFEncode.h"
#include "engine/loudness/LoudnessGain.h"
#include "log/FFLog.h"
#include "util/MainThread.h"
#include "util/TextUtils.h"

namespace fs = std::filesystem;

namespace {

const char* const Usage =
    "Usage: sondel-convert [options] FILE...\n"
    "       sondel-convert [options] -r FOLDER...\n"
    "Converts media files with an output profile.\n"
    "\n"
    "  -p, --profile NAME|INDEX  output profile (default: the first)\n"
    "      --list-profiles       list the profiles and exit\n"
    "  -o, --output DIR          output folder (default: the current folder)\n"
    "      --codec NAME          audio codec instead of the profile's\n"
    "      --container EXT       output container by its extension instead of the\n"
    "                            profile's (e.g. mkv, mp4, webm, avi)\n"
    "      --video               keep the pictures and subtitles: convert them with the\n"
    "                            container's default encoders, or those named with\n"
    "                            --options (vcodec=..., scodec=...)\n"
    "      --rate HZ             sample rate instead of the profile's (0 keeps the input's)\n"
    "      --bitrate BPS         bit rate instead of the profile's (e.g. 192000 or 192k)\n"
    "      --channels N          channel count instead of the profile's (0 keeps the input's)\n"
    "      --volume PERCENT      output volume, 1 to 5000 (default 100)\n"
    "      --merge               join all files into one output \"Joined\" + extension\n"
    "      --overwrite           replace an existing file of an output's name\n"
    "      --skip-existing       convert nothing when a file of the output's name exists\n"
    "                            (default: the new output takes a free name: \"name (1)\" ...)\n"
    "      --update              convert only what changed: an output that is not older\n"
    "                            than its source is kept, an older one replaced\n"
    "  -r, --recursive           convert the media files of the folders named and of\n"
    "                            their subfolders\n"
    "      --keep-tree           recreate the folders below the folder named (or below\n"
    "                            the current folder) inside the output folder\n"
    "      --name PATTERN        name the outputs by PATTERN; \"/\" makes folders. Fields:\n"
    "                            {artist} {albumartist} {album} {track} {disc} {title}\n"
    "                            {year} {genre} {filename} {folder} (default: {filename})\n"
    "      --copy-covers         copy cover.jpg, folder.jpg and *.png of a source folder\n"
    "                            next to its outputs\n"
    "      --tag KEY=VALUE       give the outputs this tag (repeatable; an empty VALUE\n"
    "                            removes it). Keys: title artist album albumartist\n"
    "                            composer track tracktotal disc disctotal date genre\n"
    "                            comment lyrics (track=3/12 sets both)\n"
    "      --cover FILE          give the outputs this JPEG or PNG picture as cover\n"
    "      --no-cover            give the outputs no cover\n"
    "      --strip-tags          carry none of the sources' tags: only those of --tag\n"
    "      --number-tracks       number the tracks 1..N in the order the files are given\n"
    "      --files-from FILE     also convert the files listed in FILE, one a line\n"
    "                            (\"-\": standard input)\n"
    "  -0, --null                the names of --files-from are separated by NUL\n"
    "      --shard K/N           convert every N-th file, from the K-th, of all files\n"
    "                            sorted by path (to share a library between machines)\n"
    "      --start TIME          convert each file from TIME (hh:mm:ss[.mmm])\n"
    "      --end TIME            convert each file up to TIME (hh:mm:ss[.mmm])\n"
    "      --loudness MODE       off (default), tag (ReplayGain tags) or normalize\n"
    "                            (each file measured first, to EBU R128)\n"
    "      --target LUFS         the loudness normalize brings files to (default -18)\n"
    "      --album               one gain (and album tags) for all files, keeping their\n"
    "                            differences\n"
    "  -j, --jobs N              files converted at once (default: the number of cores)\n"
    "      --chunks N            encoders sharing one long file (default: the number of cores;\n"
    "                            1 encodes each file in one piece)\n"
    "      --info                print each file's information (a cue sheet's tracks) and exit\n"
    "      --options TEXT        extra engine options for every output (name=value lines)\n"
    "      --cue FILE            the cue sheet of the image named (default: the .cue beside\n"
    "                            it, else the sheet embedded in it); each track is a file\n"
    "      --no-cue              convert images whole, whatever sheet they have\n"
    "      --tracks LIST         convert only these tracks of a sheet (e.g. 2,5-7)\n"
    "      --gaps MODE           a track's pregap goes to the end of the previous track\n"
    "                            (append, the default), to its own start (prepend), or\n"
    "                            is left out (drop)\n"
    "      --split-chapters      a file with chapters (M4B, MKV, Ogg ...) gives a file per\n"
    "                            chapter, named and tagged by its title\n"
    "      --cue-encoding NAME   the sheets' text encoding (default: detected), e.g.\n"
    "                            CP1251, SHIFT_JIS\n"
    "  -q, --quiet               print nothing but errors and the notes on existing files\n"
    "      --help                show this help\n"
    "      --version             show the version\n"
    "\n"
    "Exit status: 0 when every file converted (or was skipped), 1 when some failed,\n"
    "2 on a usage error.\n";

struct TArgs {
  std::string Profile;
  bool ListProfiles = false;
  std::string OutputDir;
  std::optional<std::string> Codec, Container, Rate, Bitrate, Channels;
  bool Video = false;
  int Volume = 100;
  bool Merge = false;
  std::optional<TExistingFiles> ExistingFiles;
  std::optional<int64_t> Start, End;
  TLoudnessMode Loudness = TLoudnessMode::Off;
  std::optional<double> Target;
  bool Album = false;
  int Jobs = 0;
  int Chunks = 0;
  bool Info = false;
  std::string Options;
  bool Quiet = false;
  bool Help = false;
  bool Version = false;
  std::vector<std::string> Files;
  TLibraryOptions Library;
  TAlbumCliOptions Images; // album images and their cue sheets
  TTagEdits TagEdits;
  std::optional<std::string> Cover;
  bool NoCover = false;
  bool NumberTracks = false;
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

// A loudness in LUFS from -70 to 0, e.g. "-18" or "-23.5".
double TargetArg(const std::string& AText) {
  char* end = nullptr;
  double v = AText.empty() ? NAN : std::strtod(AText.c_str(), &end);
  if (AText.empty() || *end || !(v >= -70 && v <= 0) || AText.find_first_of("xXnN") != std::string::npos)
    throw TUsageError{fmt::format("--target: expected a loudness in LUFS from -70 to 0, got \"{}\"", AText)};
  return v;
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

// "--tag KEY=VALUE": a field of the tags editor; "track" and "disc" take
// "n/total" too.
void TagArg(const std::string& AText, TTagEdits& AEdits) {
  size_t eq = AText.find('=');
  TTagField field;
  if (eq == std::string::npos || !TagFieldOfKey(AText.substr(0, eq), field))
    throw TUsageError{fmt::format("--tag: expected KEY=VALUE with KEY one of title, artist, album, "
                                  "albumartist, composer, track, tracktotal, disc, disctotal, date, "
                                  "genre, comment, lyrics; got \"{}\"",
                                  AText)};
  std::string value = AText.substr(eq + 1);
  std::string total;
  size_t slash = value.find('/');
  if ((field == tfTrack || field == tfDisc) && slash != std::string::npos) {
    total = value.substr(slash + 1);
    value.erase(slash);
    AEdits.Fields[field == tfTrack ? tfTrackTotal : tfDiscTotal] = total;
  }
  if (IsNumberField(field) && (!IsTagNumber(value) || !IsTagNumber(total)))
    throw TUsageError{fmt::format("--tag: {} must be a whole number, got \"{}\"", TagFieldKey(field),
                                  AText.substr(eq + 1))};
  AEdits.Fields[field] = value;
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
    else if (name == "--container")
      a.Container = value();
    else if (name == "--video")
      flag(), a.Video = true;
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
    else if (name == "--overwrite" || name == "--skip-existing" || name == "--update") {
      flag();
      TExistingFiles policy = name == "--overwrite"       ? TExistingFiles::Replace
                              : name == "--skip-existing" ? TExistingFiles::Skip
                                                          : TExistingFiles::Update;
      if (a.ExistingFiles && *a.ExistingFiles != policy)
        throw TUsageError{"--overwrite, --skip-existing and --update cannot be used together"};
      a.ExistingFiles = policy;
    } else if (name == "--start")
      a.Start = ParseTimeArg(name, value());
    else if (name == "--end")
      a.End = ParseTimeArg(name, value());
    else if (name == "--loudness") {
      std::string mode = value();
      if (!ParseLoudnessMode(mode, a.Loudness))
        throw TUsageError{fmt::format("--loudness: expected off, tag or normalize, got \"{}\"", mode)};
    } else if (name == "--target")
      a.Target = TargetArg(value());
    else if (name == "--album")
      flag(), a.Album = true;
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
    else if (name == "--tag")
      TagArg(value(), a.TagEdits);
    else if (name == "--cover")
      a.Cover = value();
    else if (name == "--no-cover")
      flag(), a.NoCover = true;
    else if (name == "--strip-tags")
      flag(), a.TagEdits.StripSourceTags = true;
    else if (name == "--number-tracks")
      flag(), a.NumberTracks = true;
    else if (ParseAlbumOption(name, value, flag, a.Images)) {
    } else if (!ParseLibraryOption(name, value, flag, a.Library))
      throw TUsageError{fmt::format("unknown option {}", name)};
  }
  CheckLibraryOptions(a.Library, a.Merge);
  CheckAlbumOptions(a.Images, a.Merge);
  if (a.Merge) a.Images.NoCue = true; // a merge joins whole files: an image stays one
  if (a.Cover && a.NoCover) throw TUsageError{"--cover and --no-cover cannot be used together"};
  if (a.Cover) {
    if (std::string problem = CoverFileProblem(*a.Cover); !problem.empty())
      throw TUsageError{"--cover: " + problem};
    a.TagEdits.Cover = {TCoverChange::Replace, fs::absolute(*a.Cover).string()};
  }
  if (a.NoCover) a.TagEdits.Cover = {TCoverChange::Remove, {}};
  if (a.Start && a.End && *a.End <= *a.Start) throw TUsageError{"--end must lie after --start"};
  if (a.Merge && (a.Start || a.End)) throw TUsageError{"--start and --end cannot be used with --merge"};
  if (a.Codec && a.Codec->empty()) throw TUsageError{"--codec needs a codec name"};
  if (a.Container) {
    std::string& c = *a.Container;
    if (!c.empty() && c[0] == '.') c.erase(0, 1);
    if (c.empty() || c.find_first_of("/\\. ") != std::string::npos)
      throw TUsageError{
          fmt::format("--container: expected an extension such as mkv, got \"{}\"", *a.Container)};
  }
  if (a.Target && a.Loudness != TLoudnessMode::Normalize)
    throw TUsageError{"--target needs --loudness normalize"};
  if (a.Album && a.Loudness == TLoudnessMode::Off)
    throw TUsageError{"--album needs --loudness tag or normalize"};
  return a;
}

int FindProfile(const std::vector<TProfile>& AProfiles, const std::string& AName) {
  if (AName.empty()) return AProfiles.empty() ? -1 : 0;
  int64_t index = 0;
  if (TryDigitsToInt64(AName, index)) return index < int64_t(AProfiles.size()) ? int(index) : -1;
  std::string want = LowerCase(AName);
  for (size_t i = 0; i < AProfiles.size(); ++i)
    if (LowerCase(AProfiles[i].Title) == want) return int(i);
  // A title's first word ("mp3") names the first profile of that format;
  // another beginning of a title names one when it is unique.
  for (size_t i = 0; i < AProfiles.size(); ++i) {
    std::string title = LowerCase(AProfiles[i].Title);
    if (title.rfind(want + " ", 0) == 0) return int(i);
  }
  int found = -1;
  for (size_t i = 0; i < AProfiles.size(); ++i)
    if (LowerCase(AProfiles[i].Title).rfind(want, 0) == 0) {
      if (found >= 0) return -2;
      found = int(i);
    }
  return found;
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
    if (IsCueSheetName(f) && !AArgs.Images.NoCue) {
      failed += PrintSheetInfo(d, f, AArgs.Images);
      continue;
    }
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
    std::string userError;
    std::vector<std::string> refused;
    try {
      // The shipped profiles, then the user's own (as the window has them).
      profiles = LoadProfiles(profilePath, UserProfileSetFile(), userError, &refused);
    } catch (const std::exception& e) {
      PrintLine(stderr,
                fmt::format("sondel-convert: Error loading profiles ({}): {}", profilePath, e.what()));
      return 1;
    }
    if (!userError.empty())
      PrintLine(stderr, "sondel-convert: your own profiles were not loaded: " + userError);
    for (const std::string& r : refused) PrintLine(stderr, "sondel-convert: " + r);
  }
  if (args.ListProfiles) {
    for (size_t i = 0; i < profiles.size(); ++i)
      PrintLine(stdout, fmt::format("{:2}  {:<40} {}", i, profiles[i].Title, profiles[i].FormatExt));
    return 0;
  }
  if (args.Files.empty() && args.Library.FilesFrom.empty()) {
    std::fprintf(stderr, "sondel-convert: no input file\nTry 'sondel-convert --help'.\n");
    return 2;
  }
  THeadlessDispatcher dispatcher;
  // From here on an interruption stops the run in order (nothing half
  // written is left), also while tasks are still being queued.
  CatchInterruptions();
  Logger().SetLogLevel(llQuiet);
  TFFEncoder encoder;
  if (!encoder.LoadAVLib(paths.LibAVFolder())) {
    PrintLine(stderr, "sondel-convert: " + encoder.LastErrMsg());
    return 1;
  }
  // Folders give the files the loaded libraries read.
  std::vector<TInput> inputs;
  try {
    std::vector<std::string> emptyFolders;
    inputs = GatherInputs(args.Files, args.Library, MediaExtensions(), emptyFolders, Interrupted);
    if (!args.Quiet)
      for (auto& f : emptyFolders) PrintLine(stderr, "sondel-convert: no media files in " + f);
  } catch (const TUsageError& e) {
    PrintLine(stderr, "sondel-convert: " + e.Text);
    return 2;
  } catch (const TListInterrupted&) {
    PrintLine(stderr, "sondel-convert: stopped while reading the list of files");
    return 1;
  }
  if (args.Library.Shard) inputs = TakeShard(std::move(inputs), *args.Library.Shard);
  if (!args.Images.NoCue && args.Images.CueFile.empty()) inputs = PreferSheetInputs(inputs, args.Quiet);
  args.Files.clear();
  for (auto& in : inputs) args.Files.push_back(in.Path);

  if (args.Info) return PrintInfo(encoder, args);

  int profileInd = FindProfile(profiles, args.Profile);
  if (profileInd < 0) {
    PrintLine(stderr, fmt::format("sondel-convert: {} profile \"{}\" (see --list-profiles)",
                                  profileInd == -2 ? "ambiguous" : "no such", args.Profile));
    return 2;
  }
  TProfile& p = profiles[profileInd];
  if (args.Codec) p.AudioCodecName = *args.Codec;
  if (args.Container) p.FormatExt = "." + *args.Container;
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

  TConvertRequest request;
  request.Inputs = std::move(inputs);
  request.ProfileInd = profileInd;
  request.Start = args.Start;
  request.End = args.End;
  request.Settings.OutputFolder = outDir;
  request.Settings.Volume = args.Volume;
  request.Settings.Merge = args.Merge;
  request.Settings.KeepVideo = args.Video;
  request.Settings.ExtOptions = args.Options;
  request.Settings.ExistingFiles = args.ExistingFiles.value_or(TExistingFiles::KeepBoth);
  request.Settings.Loudness = args.Loudness;
  request.Settings.LoudnessTarget = args.Target.value_or(KReplayGainReference);
  request.Settings.LoudnessAlbum = args.Album;
  request.NamePattern = args.Library.NamePattern;
  request.KeepTree = args.Library.KeepTree;
  request.CopyCovers = args.Library.CopyCovers;
  request.TagEdits = args.TagEdits;
  request.NumberTracks = args.NumberTracks;
  request.Album = args.Images;
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  request.Jobs = args.Jobs > 0 ? args.Jobs : cores;
  request.Chunks = args.Chunks > 0 ? args.Chunks : cores;
  request.Quiet = args.Quiet;
  request.LibAVFolder = paths.LibAVFolder();
  return RunConversion(dispatcher, encoder, profiles, request);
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
