// sondel-convert: the converter without a window. Same engine, profile set
// and output naming as the application.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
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
#include "cli/DesktopOptions.h"
#include "cli/LibraryOptions.h"
#include "cli/MirrorOptions.h"
#include "cli/VerifyOptions.h"
#include "cli/MergeOptions.h"
#include "cli/TerminalText.h"
#include "engine/FFEncode.h"
#include "decode/FFDecode.h"
#include "engine/loudness/LoudnessGain.h"
#include "log/FFLog.h"
#include "util/MainThread.h"
#include "util/TextUtils.h"

namespace fs = std::filesystem;

namespace {

// Printed unchanged by ReadArgs for --help. The options listed are the ones OptionRows and the
// OptionHooks units accept, so a new option needs a line here to show up.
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
    "      --no-merge            convert file by file with a profile that merges by default\n"
    "      --chapters MODE       a merged output's chapters: files (one per file, the\n"
    "                            default), own (the files' own), both, or none\n"
    "      --chapter-title PATTERN  the per-file chapters' titles from the fields of\n"
    "                            --name (e.g. \"{track}. {title}\"; default: the title\n"
    "                            tag, else the file name)\n"
    "      --write-cue           write a cue sheet beside a merged output\n"
    "      --overwrite           replace an existing file of an output's name\n"
    "      --skip-existing       convert nothing when a file of the output's name exists\n"
    "                            (default: the new output takes a free name: \"name (1)\" ...)\n"
    "      --update              convert only what changed: an output that is not older\n"
    "                            than its source is kept, an older one replaced\n"
    "                            (and one made with other settings, as the output\n"
    "                            folder's record .sondel-mirror says)\n"
    "      --mirror              with -r: keep the output folder a converted copy of the\n"
    "                            folders: convert new and changed files, move the outputs\n"
    "                            of files that are gone to the trash (only files it wrote)\n"
    "      --mirror-delete       as --mirror, but delete those outputs\n"
    "  -n, --dry-run             print every planned action (convert, rename, replace,\n"
    "                            skip, remove, and the sources --after moves or\n"
    "                            deletes) and change nothing\n"
    "      --copy-fitting        copy the audio of a source that already fits the profile\n"
    "                            (MP3 to MP3, AAC to M4A, Opus to Opus, Vorbis to Ogg, at\n"
    "                            or below its bit rate) instead of encoding it again\n"
    "      --max-rate HZ         keep the input's sample rate up to HZ (e.g. 48000)\n"
    "      --max-bits N          keep the input's bit depth up to N bits (16 or 24)\n"
    "      --no-dither           cut samples to fewer bits without dither\n"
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
    "      --verify              decode every output whole and check it against what was\n"
    "                            encoded before it takes its name (lossless: sample by sample)\n"
    "      --after WHAT          what becomes of a source once its output is verified:\n"
    "                            keep (default), trash (the desktop's trash) or delete;\n"
    "                            trash and delete imply --verify\n"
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
    "      --notify              show the summary as a desktop notification at the end\n"
    "  -q, --quiet               print nothing but errors and the notes on existing files\n"
    "      --help                show this help\n"
    "      --version             show the version\n"
    "\n"
    "Exit status: 0 when every file converted (or was skipped), 1 when some failed,\n"
    "2 on a usage error.\n";

// Everything the command line gave. ParseArgs fills it and CheckArgs reconciles it. An empty
// optional means the profile's own value, or the engine default, is kept.
struct TArgs {
  std::string Profile;
  bool ListProfiles = false;
  std::string OutputDir;
  // Kept as text because ChooseProfile copies them into the profile's string fields. Rate, Bitrate
  // and Channels hold canonical digits after parsing, e.g. "192k" becomes "192000".
  std::optional<std::string> Codec, Container, Rate, Bitrate, Channels;
  bool Video = false;
  int Volume = 100;
  bool Merge = false;
  // Empty when none of --overwrite, --skip-existing and --update was given; MakeRequest then uses
  // KeepBoth.
  std::optional<TExistingFiles> ExistingFiles;
  // Microseconds from ParseTimeArg; CheckArgs requires End > Start when both are set.
  std::optional<int64_t> Start, End;
  TLoudnessMode Loudness = TLoudnessMode::Off;
  std::optional<double> Target;
  bool Album = false;
  // 0 means not given, and MakeRequest then uses the number of cores. Chunks works the same way.
  int Jobs = 0;
  int Chunks = 0;
  bool Info = false;
  std::string Options;
  bool Quiet = false;
  bool Help = false;
  bool Version = false;
  // The plain arguments at first. GatherFiles replaces them with the gathered input paths, which
  // PrintInfo then walks.
  std::vector<std::string> Files;
  TLibraryOptions Library;
  TMirrorOptions Mirror;
  TMergeOptions MergeOptions;
  TDesktopOptions Desktop;
  TVerifyOptions Verify;
  TAlbumCliOptions Images; // album images and their cue sheets
  TTagEdits TagEdits;
  std::optional<std::string> Cover;
  bool NoCover = false;
  bool NumberTracks = false;
};

// Bounds from the callers stay well inside int (at most 768000), so the final cast cannot
// truncate. For example, "--channels 9" fails against 0..8 with the option's name in the message.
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
  // Splits at the first dot only, so "1.2.3" leaves "2.3" as the fraction, which then fails the
  // digit check.
  std::string whole = AText, frac;
  if (size_t dot = AText.find('.'); dot != std::string::npos) {
    whole = AText.substr(0, dot);
    frac = AText.substr(dot + 1);
    // One to six digits, because the fraction is scaled to microseconds.
    if (frac.empty() || frac.size() > 6) throw bad();
  }
  std::vector<std::string> parts;
  size_t pos = 0;
  for (;;) {
    size_t c = whole.find(':', pos);
    // "1:02:03" splits into {"1","02","03"}. With no colon the whole text is one part, read as
    // seconds.
    parts.push_back(whole.substr(pos, c == std::string::npos ? std::string::npos : c - pos));
    if (c == std::string::npos) break;
    pos = c + 1;
  }
  if (parts.size() > 3) throw bad();
  int64_t seconds = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    int64_t v = 0;
    if (!TryDigitsToInt64(parts[i], v)) throw bad();
    // Only the leading part is unbounded: "90:00" is 90 minutes, but "1:75" is refused.
    if (i > 0 && v >= 60) throw bad();
    // For "1:02:03": (1*60+2)*60+3 = 3723 seconds.
    seconds = seconds * 60 + v;
  }
  int64_t micro = 0;
  if (!frac.empty()) {
    int64_t v = 0;
    if (!TryDigitsToInt64(frac, v)) throw bad();
    // Pads the fraction to six digits: ".5" gives 5 then 500000 µs, and ".123" gives 123000.
    for (size_t i = frac.size(); i < 6; ++i) v *= 10;
    micro = v;
  }
  // "1:02:03.5" gives 3723*1000000 + 500000 = 3723500000 µs.
  return seconds * 1000000 + micro;
}

// A loudness in LUFS from -70 to 0, e.g. "-18" or "-23.5".
double TargetArg(const std::string& AText) {
  char* end = nullptr;
  // strtod is never given an empty string; end then points past the last character it read.
  double v = AText.empty() ? NAN : std::strtod(AText.c_str(), &end);
  // Trailing text leaves *end non-zero. The negated range test also refuses NaN. The x/X/n/N check
  // refuses hex and inf/nan spellings that strtod accepts, such as "-0x10" or "-inf".
  if (AText.empty() || *end || !(v >= -70 && v <= 0) || AText.find_first_of("xXnN") != std::string::npos)
    throw TUsageError{fmt::format("--target: expected a loudness in LUFS from -70 to 0, got \"{}\"", AText)};
  return v;
}

std::string BitrateArg(const std::string& AText) {
  std::string t = AText;
  int64_t mul = 1;
  // A k or K suffix multiplies by 1000: "192k" gives 192 * 1000 = 192000.
  if (!t.empty() && (t.back() == 'k' || t.back() == 'K')) {
    mul = 1000;
    t.pop_back();
  }
  int64_t v = 0;
  // v is capped at 100000000 before multiplying, so v * 1000 fits in int64. The product test then
  // refuses 0 and anything above 100 Mbit/s, e.g. "200000k".
  if (!TryDigitsToInt64(t, v) || v > 100000000 || v * mul <= 0 || v * mul > 100000000)
    throw TUsageError{
        fmt::format("--bitrate: expected bits per second (e.g. 192000 or 192k), got \"{}\"", AText)};
  return std::to_string(v * mul);
}

// "--tag KEY=VALUE": a field of the tags editor; "track" and "disc" take
// "n/total" too.
void TagArg(const std::string& AText, TTagEdits& AEdits) {
  // Splits at the first '=', so a value may itself contain '=' (e.g. a comment).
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
  // "track=3/12" stores "12" as tracktotal here and keeps "3" as the track. Without a slash only
  // the field itself changes.
  if ((field == tfTrack || field == tfDisc) && slash != std::string::npos) {
    total = value.substr(slash + 1);
    value.erase(slash);
    AEdits.Fields[field == tfTrack ? tfTrackTotal : tfDiscTotal] = total;
  }
  // Number fields accept only numbers, and the total after a slash is checked too. The message
  // quotes the whole value as given.
  if (IsNumberField(field) && (!IsTagNumber(value) || !IsTagNumber(total)))
    throw TUsageError{fmt::format("--tag: {} must be a whole number, got \"{}\"", TagFieldKey(field),
                                  AText.substr(eq + 1))};
  // An empty value is stored as an empty field, which the usage text describes as removing the
  // tag.
  AEdits.Fields[field] = value;
}

void ExistingFilesArg(const std::string& AName, TArgs& AArgs) {
  // Only the three existing-file options call this, so anything but the first two names means
  // --update.
  TExistingFiles policy = AName == "--overwrite"       ? TExistingFiles::Replace
                          : AName == "--skip-existing" ? TExistingFiles::Skip
                                                       : TExistingFiles::Update;
  // Repeating the same option is accepted; only a different policy is refused.
  if (AArgs.ExistingFiles && *AArgs.ExistingFiles != policy)
    throw TUsageError{"--overwrite, --skip-existing and --update cannot be used together"};
  AArgs.ExistingFiles = policy;
}

// One option of the command line: its names, whether it takes a value, and
// what it does (AName: the name given, AValue: its value, if it takes one).
struct TOptionRow {
  // Null when the option has no one-letter form; FindOptionRow checks for that before comparing.
  const char* Short;
  const char* Long;
  bool TakesValue;
  // Each row's captureless lambda converts to this pointer. AValue is empty for options that take
  // no value.
  void (*Apply)(TArgs& A, const std::string& AName, const std::string& AValue);
};

// clang-format off
const TOptionRow OptionRows[] = {
  {"-p", "--profile", true, [](TArgs& a, auto&, auto& v) { a.Profile = v; }},
  {nullptr, "--list-profiles", false, [](TArgs& a, auto&, auto&) { a.ListProfiles = true; }},
  {"-o", "--output", true, [](TArgs& a, auto&, auto& v) { a.OutputDir = v; }},
  {nullptr, "--codec", true, [](TArgs& a, auto&, auto& v) { a.Codec = v; }},
  {nullptr, "--container", true, [](TArgs& a, auto&, auto& v) { a.Container = v; }},
  {nullptr, "--video", false, [](TArgs& a, auto&, auto&) { a.Video = true; }},
  {nullptr, "--rate", true, [](TArgs& a, auto& n, auto& v) { a.Rate = std::to_string(ParseIntArg(n, v, 0, 768000)); }},
  {nullptr, "--bitrate", true, [](TArgs& a, auto&, auto& v) { a.Bitrate = BitrateArg(v); }},
  {nullptr, "--channels", true, [](TArgs& a, auto& n, auto& v) { a.Channels = std::to_string(ParseIntArg(n, v, 0, 8)); }},
  {nullptr, "--volume", true, [](TArgs& a, auto& n, auto& v) { a.Volume = ParseIntArg(n, v, 1, 5000); }},
  {nullptr, "--merge", false, [](TArgs& a, auto&, auto&) { a.Merge = true; }},
  {nullptr, "--overwrite", false, [](TArgs& a, auto& n, auto&) { ExistingFilesArg(n, a); }},
  {nullptr, "--skip-existing", false, [](TArgs& a, auto& n, auto&) { ExistingFilesArg(n, a); }},
  {nullptr, "--update", false, [](TArgs& a, auto& n, auto&) { ExistingFilesArg(n, a); }},
  {nullptr, "--start", true, [](TArgs& a, auto& n, auto& v) { a.Start = ParseTimeArg(n, v); }},
  {nullptr, "--end", true, [](TArgs& a, auto& n, auto& v) { a.End = ParseTimeArg(n, v); }},
  {nullptr, "--loudness", true, [](TArgs& a, auto&, auto& v) {
     // ParseLoudnessMode sets a.Loudness and reports whether the text was one of its modes.
     if (!ParseLoudnessMode(v, a.Loudness))
       throw TUsageError{fmt::format("--loudness: expected off, tag or normalize, got \"{}\"", v)};
   }},
  {nullptr, "--target", true, [](TArgs& a, auto&, auto& v) { a.Target = TargetArg(v); }},
  {nullptr, "--album", false, [](TArgs& a, auto&, auto&) { a.Album = true; }},
  {"-j", "--jobs", true, [](TArgs& a, auto& n, auto& v) { a.Jobs = ParseIntArg(n, v, 1, 64); }},
  {nullptr, "--chunks", true, [](TArgs& a, auto& n, auto& v) { a.Chunks = ParseIntArg(n, v, 1, 64); }},
  {nullptr, "--info", false, [](TArgs& a, auto&, auto&) { a.Info = true; }},
  {nullptr, "--options", true, [](TArgs& a, auto&, auto& v) { a.Options = v; }},
  {"-q", "--quiet", false, [](TArgs& a, auto&, auto&) { a.Quiet = true; }},
  {"-h", "--help", false, [](TArgs& a, auto&, auto&) { a.Help = true; }},
  {nullptr, "--version", false, [](TArgs& a, auto&, auto&) { a.Version = true; }},
  {nullptr, "--tag", true, [](TArgs& a, auto&, auto& v) { TagArg(v, a.TagEdits); }},
  {nullptr, "--cover", true, [](TArgs& a, auto&, auto& v) { a.Cover = v; }},
  {nullptr, "--no-cover", false, [](TArgs& a, auto&, auto&) { a.NoCover = true; }},
  {nullptr, "--strip-tags", false, [](TArgs& a, auto&, auto&) { a.TagEdits.StripSourceTags = true; }},
  {nullptr, "--number-tracks", false, [](TArgs& a, auto&, auto&) { a.NumberTracks = true; }},
};

// The options of other units, tried in turn for a name the rows above do
// not have: each takes its own options (AValue gives the value, AFlag checks
// there is none) and says whether it took AName.
using TOptionHook = bool (*)(const std::string& AName, const std::function<std::string()>& AValue,
                             const std::function<void()>& AFlag, TArgs& A);
// Tried in this order by ParseArgs, and the first hook that accepts the name ends the search. A
// hook must call the value function only for its own options, since that call consumes the next
// argument.
const TOptionHook OptionHooks[] = {
  [](auto& n, auto& v, auto& f, TArgs& a) { return ParseLibraryOption(n, v, f, a.Library); },
  [](auto& n, auto& v, auto& f, TArgs& a) { return ParseMirrorOption(n, v, f, a.Mirror); },
  [](auto& n, auto& v, auto& f, TArgs& a) { return ParseMergeOption(n, v, f, a.MergeOptions); },
  [](auto& n, auto& v, auto& f, TArgs& a) { return ParseDesktopOption(n, v, f, a.Desktop); },
  [](auto& n, auto& v, auto& f, TArgs& a) { return ParseVerifyOption(n, v, f, a.Verify); },
  [](auto& n, auto& v, auto& f, TArgs& a) { return ParseAlbumOption(n, v, f, a.Images); },
};
// clang-format on

const TOptionRow* FindOptionRow(const std::string& AName) {
  // Matches the one-letter or the long name exactly; "--prof" matches nothing and falls through to
  // the hooks.
  for (const TOptionRow& r : OptionRows)
    if ((r.Short && AName == r.Short) || AName == r.Long) return &r;
  return nullptr;
}

// The options' combinations, once all are read.
void CheckArgs(TArgs& a) {
  // The unit checks run before the local ones, so their usage errors come first.
  CheckLibraryOptions(a.Library, a.Merge);
  CheckAlbumOptions(a.Images, a.Merge);
  // Set after CheckAlbumOptions, so that check sees only the cue options the user gave.
  if (a.Merge) a.Images.NoCue = true; // a merge joins whole files: an image stays one
  CheckMirrorOptions(a.Mirror, a.Library, a.Merge, a.ExistingFiles.has_value());
  // With no -o, the mirror check uses the current folder ".", as the run does later.
  CheckMirrorFolders(a.Mirror, a.Files, a.OutputDir.empty() ? "." : a.OutputDir);
  if (a.Cover && a.NoCover) throw TUsageError{"--cover and --no-cover cannot be used together"};
  if (a.Cover) {
    if (std::string problem = CoverFileProblem(*a.Cover); !problem.empty())
      throw TUsageError{"--cover: " + problem};
    // Made absolute now, so the path no longer depends on the current folder.
    a.TagEdits.Cover = {TCoverChange::Replace, fs::absolute(*a.Cover).string()};
  }
  if (a.NoCover) a.TagEdits.Cover = {TCoverChange::Remove, {}};
  // The end must come strictly later: equal times are refused.
  if (a.Start && a.End && *a.End <= *a.Start) throw TUsageError{"--end must lie after --start"};
  if (a.Codec && a.Codec->empty()) throw TUsageError{"--codec needs a codec name"};
  if (a.Container) {
    std::string& c = *a.Container;
    // ".mkv" and "mkv" are both accepted. ChooseProfile adds the dot back when it sets FormatExt.
    if (!c.empty() && c[0] == '.') c.erase(0, 1);
    // Refuses names with a path separator, a dot or a space, e.g. "tar.gz" or "../x".
    if (c.empty() || c.find_first_of("/\\. ") != std::string::npos)
      throw TUsageError{
          fmt::format("--container: expected an extension such as mkv, got \"{}\"", *a.Container)};
  }
  if (a.Target && a.Loudness != TLoudnessMode::Normalize)
    throw TUsageError{"--target needs --loudness normalize"};
  if (a.Album && a.Loudness == TLoudnessMode::Off)
    throw TUsageError{"--album needs --loudness tag or normalize"};
}

// Returns the parsed and checked arguments, or throws TUsageError. An empty argument, one not
// starting with '-', or "-" alone counts as a file, and so does everything after "--".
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
    // Only long options take "--name=value"; a short option's value is always the next argument,
    // so "-p=x" is looked up under the name "-p=x" and is refused as unknown.
    if (arg.rfind("--", 0) == 0) {
      if (size_t eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
        hasInline = true;
      }
    }
    // Advances i past the consumed argument. "-o" as the last argument throws "-o needs a value".
    auto value = [&]() -> std::string {
      if (hasInline) return inlineValue;
      if (i + 1 >= argc) throw TUsageError{fmt::format("{} needs a value", name)};
      return argv[++i];
    };
    // A no-value option given an inline value, such as "--video=1", is refused.
    auto flag = [&] {
      if (hasInline) throw TUsageError{fmt::format("{} takes no value", name)};
    };
    if (const TOptionRow* row = FindOptionRow(name)) {
      std::string v;
      if (row->TakesValue)
        v = value();
      else
        flag();
      // A no-value option passes an empty v, which its Apply ignores.
      row->Apply(a, name, v);
      continue;
    }
    // none_of calls the hooks in turn and stops at the first that returns true. If none accepts
    // the name, it is unknown.
    if (std::none_of(std::begin(OptionHooks), std::end(OptionHooks),
                     [&](TOptionHook AHook) { return AHook(name, value, flag, a); }))
      throw TUsageError{fmt::format("unknown option {}", name)};
  }
  // Combinations are checked only after every option is read, so the order of options on the
  // command line does not matter for them.
  CheckArgs(a);
  return a;
}

// Returns the profile's index, -1 for no match, or -2 for an ambiguous prefix. No name means the
// first profile, or -1 when there are none.
int FindProfile(const std::vector<TProfile>& AProfiles, const std::string& AName) {
  if (AName.empty()) return AProfiles.empty() ? -1 : 0;
  int64_t index = 0;
  // An all-digit name is only ever an index: "3" selects the fourth profile or gives -1, and is
  // never matched against titles.
  if (TryDigitsToInt64(AName, index)) return index < int64_t(AProfiles.size()) ? int(index) : -1;
  std::string want = LowerCase(AName);
  for (size_t i = 0; i < AProfiles.size(); ++i)
    if (LowerCase(AProfiles[i].Title) == want) return int(i);
  // A title's first word ("mp3") names the first profile of that format;
  // another beginning of a title names one when it is unique.
  for (size_t i = 0; i < AProfiles.size(); ++i) {
    std::string title = LowerCase(AProfiles[i].Title);
    // The first title starting with the name followed by a space wins, even when several do: "mp3"
    // picks the first of "MP3 128", "MP3 320".
    if (title.rfind(want + " ", 0) == 0) return int(i);
  }
  int found = -1;
  for (size_t i = 0; i < AProfiles.size(); ++i)
    if (LowerCase(AProfiles[i].Title).rfind(want, 0) == 0) {
      // A second title starting with the name makes it ambiguous: "fl" against "FLAC" and "FLV
      // audio" gives -2.
      if (found >= 0) return -2;
      found = int(i);
    }
  return found;
}

// The tag keys and values of an opened file that hold line breaks.
void TagsWithBreaks(const AVDictionary* ADict, std::vector<std::string>& AOut) {
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so this walks the whole
  // dictionary.
  const AVDictionaryEntry* e = nullptr;
  while ((e = FF.av_dict_get(ADict, "", e, AV_DICT_IGNORE_SUFFIX)))
    for (const char* t : {e->key, e->value})
      if (t && std::strpbrk(t, "\r\n")) AOut.emplace_back(t);
}

// The decoder's information text as lines. A line break inside a tag (or the
// file name) stays inside its line, escaped, so it cannot start a line.
std::vector<std::string> InfoLines(TFFDecoder& ADecoder, const std::string& AFile) {
  // The decoder's text uses "\r\n" line ends, as the split below expects.
  std::string text = ADecoder.FileInfoText();
  std::vector<std::string> broken;
  // The file name is collected along with the tags, since it can appear in the text and contain a
  // break too.
  if (std::strpbrk(AFile.c_str(), "\r\n")) broken.push_back(AFile);
  if (const AVFormatContext* ctx = ADecoder.FileHandle()) {
    TagsWithBreaks(ctx->metadata, broken);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) TagsWithBreaks(ctx->streams[i]->metadata, broken);
    for (unsigned i = 0; i < ctx->nb_chapters; ++i) TagsWithBreaks(ctx->chapters[i]->metadata, broken);
    for (unsigned i = 0; i < ctx->nb_programs; ++i) TagsWithBreaks(ctx->programs[i]->metadata, broken);
  }
  // Longest first, so a long tag is replaced whole before a shorter one inside it is escaped and
  // breaks the longer match.
  std::sort(broken.begin(), broken.end(), [](auto& a, auto& b) { return a.size() > b.size(); });
  for (const std::string& b : broken) {
    std::string safe = TerminalText(b);
    // Stepping by safe.size() moves past the inserted escape, which has no line break, so it is
    // never searched again.
    for (size_t p = 0; (p = text.find(b, p)) != std::string::npos; p += safe.size())
      text.replace(p, b.size(), safe);
  }
  std::vector<std::string> lines;
  for (size_t p = 0; p < text.size();) {
    // Splits only on "\r\n". A lone "\n" left in a line is escaped later by PrintLine. A final
    // "\r\n" adds no empty line, because p then reaches the end.
    size_t e = text.find("\r\n", p);
    if (e == std::string::npos) e = text.size();
    lines.push_back(text.substr(p, e - p));
    p = e + 2;
  }
  return lines;
}

// Prints each file's information to stdout and returns 1 when any file failed, else 0. The one
// decoder is reused, and each file is closed before the next is loaded.
int PrintInfo(TFFEncoder& AEncoder, const TArgs& AArgs) {
  int failed = 0;
  TFFDecoder& d = AEncoder.Decoder();
  for (auto& f : AArgs.Files) {
    // Sheets go to PrintSheetInfo unless cue handling is off (--no-cue, or --merge, which
    // CheckArgs turns into NoCue).
    if (IsCueSheetName(f) && !AArgs.Images.NoCue) {
      failed += PrintSheetInfo(d, f, AArgs.Images);
      continue;
    }
    // LoadFile runs only when InputProblem finds nothing. Its exception text, or a generic
    // message, becomes the reported problem.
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
      // The file name goes through PrintLine, so a name containing a line break stays on one line.
      PrintLine(stdout, fmt::format("failed: {}: {}", f, problem));
      continue;
    }
    PrintLine(stdout, f);
    for (const std::string& l : InfoLines(d, f)) PrintLine(stdout, l);
    // A blank line separates files.
    std::fputs("\n", stdout);
    d.CloseFile();
  }
  std::fflush(stdout);
  return failed ? 1 : 0;
}

// The shipped profiles, then the user's own (as the window has them). False
// (told) when the profile set cannot be read.
bool LoadProfileSet(const TAppPaths& APaths, std::vector<TProfile>& AProfiles) {
  // LoadProfiles returns the shipped set followed by the user's. Only a failure to read the
  // shipped set stops the run; a bad user set and refused profiles are only printed.
  std::string profilePath = APaths.ProfileSetFile();
  std::string userError;
  std::vector<std::string> refused;
  try {
    AProfiles = LoadProfiles(profilePath, UserProfileSetFile(), userError, &refused);
  } catch (const std::exception& e) {
    PrintLine(stderr, fmt::format("sondel-convert: Error loading profiles ({}): {}", profilePath, e.what()));
    return false;
  }
  if (!userError.empty()) PrintLine(stderr, "sondel-convert: your own profiles were not loaded: " + userError);
  for (const std::string& r : refused) PrintLine(stderr, "sondel-convert: " + r);
  return true;
}

// The files named, folders giving the files the loaded libraries read; the
// exit status when the list cannot be made.
std::optional<int> GatherFiles(TArgs& AArgs, std::vector<TInput>& AInputs) {
  // Returns 2 for a usage error found while gathering and 1 when interrupted. Otherwise it returns
  // nothing, and the caller continues.
  try {
    std::vector<std::string> emptyFolders;
    const std::string output = AArgs.OutputDir.empty() ? "." : AArgs.OutputDir;
    AInputs = GatherInputs(AArgs.Files, AArgs.Library, MediaExtensions(), output, emptyFolders, Interrupted);
    if (!AArgs.Quiet)
      for (auto& f : emptyFolders) PrintLine(stderr, "sondel-convert: no media files in " + f);
  } catch (const TUsageError& e) {
    PrintLine(stderr, "sondel-convert: " + e.Text);
    return 2;
  } catch (const TListInterrupted&) {
    PrintLine(stderr, "sondel-convert: stopped while reading the list of files");
    return 1;
  }
  // The shard is taken from the full gathered list, before sheets are preferred.
  if (AArgs.Library.Shard) AInputs = TakeShard(std::move(AInputs), *AArgs.Library.Shard);
  // Only when cue sheets are on and no --cue FILE was named.
  if (!AArgs.Images.NoCue && AArgs.Images.CueFile.empty()) AInputs = PreferSheetInputs(AInputs, AArgs.Quiet);
  // args.Files becomes the gathered paths, which --info then prints file by file.
  AArgs.Files.clear();
  for (auto& in : AInputs) AArgs.Files.push_back(in.Path);
  return std::nullopt;
}

// The profile chosen, with the values the options give instead of its own;
// -1 (told) when none is.
int ChooseProfile(const TArgs& AArgs, std::vector<TProfile>& AProfiles) {
  // The -1 and -2 results get different messages.
  int profileInd = FindProfile(AProfiles, AArgs.Profile);
  if (profileInd < 0) {
    PrintLine(stderr, fmt::format("sondel-convert: {} profile \"{}\" (see --list-profiles)",
                                  profileInd == -2 ? "ambiguous" : "no such", AArgs.Profile));
    return -1;
  }
  // Changes the profile in the vector itself, so RunConversion later sees the overrides through
  // the same profiles.
  TProfile& p = AProfiles[size_t(profileInd)];
  if (AArgs.Codec) p.AudioCodecName = *AArgs.Codec;
  // The dot removed by CheckArgs is added back: "mkv" becomes ".mkv".
  if (AArgs.Container) p.FormatExt = "." + *AArgs.Container;
  if (AArgs.Rate) p.SampleRate = *AArgs.Rate;
  if (AArgs.Bitrate) p.AudioBitRate = *AArgs.Bitrate;
  if (AArgs.Channels) p.Channel = *AArgs.Channels;
  return profileInd;
}

// Copies the parsed options into one request for RunConversion. The inputs are taken by value and
// moved in.
TConvertRequest MakeRequest(const TArgs& AArgs, std::vector<TInput> AInputs, int AProfileInd, bool AMerge,
                            const std::string& AOutputDir, const TAppPaths& APaths) {
  TConvertRequest request;
  request.Inputs = std::move(AInputs);
  request.ProfileInd = AProfileInd;
  request.Start = AArgs.Start;
  request.End = AArgs.End;
  request.Settings.OutputFolder = AOutputDir;
  request.Settings.Volume = AArgs.Volume;
  request.Settings.Merge = AMerge;
  // --start/--end given with --merge: each input joins with that part.
  request.Settings.MergeTrims = AArgs.Start || AArgs.End;
  ApplyMergeOptions(AArgs.MergeOptions, request.Settings);
  request.Settings.KeepVideo = AArgs.Video;
  request.Settings.ExtOptions = AArgs.Options;
  request.Settings.ExistingFiles = AArgs.ExistingFiles.value_or(TExistingFiles::KeepBoth);
  request.Settings.Loudness = AArgs.Loudness;
  // Without --target, the ReplayGain reference loudness is used.
  request.Settings.LoudnessTarget = AArgs.Target.value_or(KReplayGainReference);
  request.Settings.LoudnessAlbum = AArgs.Album;
  ApplyVerifyOptions(AArgs.Verify, request.Settings);
  request.NamePattern = AArgs.Library.NamePattern;
  request.KeepTree = AArgs.Library.KeepTree;
  request.CopyCovers = AArgs.Library.CopyCovers;
  request.TagEdits = AArgs.TagEdits;
  request.NumberTracks = AArgs.NumberTracks;
  request.Album = AArgs.Images;
  // hardware_concurrency may return 0, and max keeps the count at least 1.
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  request.Jobs = AArgs.Jobs > 0 ? AArgs.Jobs : cores;
  request.Chunks = AArgs.Chunks > 0 ? AArgs.Chunks : cores;
  request.Quiet = AArgs.Quiet;
  request.Notify = AArgs.Desktop.Notify;
  request.LibAVFolder = APaths.LibAVFolder();
  return request;
}

// The options read, and what is answered without converting (help,
// version, a usage error); the exit status when that ends the run.
std::optional<int> ReadArgs(int argc, char** argv, TArgs& AArgs) {
  // Returns 2 after a usage error and 0 for --help or --version (help wins when both are given).
  // Otherwise it returns nothing, and the run goes on.
  try {
    AArgs = ParseArgs(argc, argv);
  } catch (const TUsageError& e) {
    PrintLine(stderr, "sondel-convert: " + e.Text);
    std::fputs("Try 'sondel-convert --help'.\n", stderr);
    return 2;
  }
  if (AArgs.Help) {
    std::fputs(Usage, stdout);
    return 0;
  }
  if (AArgs.Version) {
    std::printf("sondel-convert %s\n", SONDEL_VERSION_TEXT);
    return 0;
  }
  return std::nullopt;
}

int Run(int argc, char** argv) {
  TArgs args;
  // Everything below needs parsed arguments; a non-empty result is already the exit status.
  if (std::optional<int> done = ReadArgs(argc, argv, args)) return *done;
  std::vector<TProfile> profiles;
  // The same data and library folders as the window's.
  TAppPaths paths{RunningAppFolder()};
  // --info needs no profile, so the profile set is neither read nor able to stop it.
  if (!args.Info && !LoadProfileSet(paths, profiles)) return 1;
  if (args.ListProfiles) {
    for (size_t i = 0; i < profiles.size(); ++i)
      PrintLine(stdout, fmt::format("{:2}  {:<40} {}", i, profiles[i].Title, profiles[i].FormatExt));
    return 0;
  }
  // A --files-from list counts as input even with no file named.
  if (args.Files.empty() && args.Library.FilesFrom.empty()) {
    std::fprintf(stderr, "sondel-convert: no input file\nTry 'sondel-convert --help'.\n");
    return 2;
  }
  THeadlessDispatcher dispatcher;
  // From here on an interruption stops the run in order (nothing half
  // written is left), also while tasks are still being queued.
  CatchInterruptions();
  // Keeps library log output off the terminal; errors are reported through this program's own
  // messages.
  Logger().SetLogLevel(llQuiet);
  // The media libraries are loaded when a file is first read (the folders
  // are walked without them): a run with nothing to convert never loads them.
  TFFEncoder encoder;
  std::vector<TInput> inputs;
  // The names as given, kept for ApplyMirrorOptions before GatherFiles replaces args.Files.
  const std::vector<std::string> named = args.Files;
  if (std::optional<int> failed = GatherFiles(args, inputs)) return *failed;
  if (args.Info) {
    // The media libraries are loaded here only for --info; otherwise loading is left to the
    // conversion.
    if (!encoder.LoadAVLib(paths.LibAVFolder())) {
      PrintLine(stderr, "sondel-convert: " + encoder.LastErrMsg());
      return 1;
    }
    return PrintInfo(encoder, args);
  }
  const int profileInd = ChooseProfile(args, profiles);
  // A missing or ambiguous profile is treated as a usage error.
  if (profileInd < 0) return 2;
  // With no -o, the current folder is used as an absolute path.
  std::string outDir = args.OutputDir.empty() ? fs::current_path().string() : args.OutputDir;
  std::error_code ec;
  // A dry run creates nothing, and it skips the folder check below, so it accepts an output folder
  // that does not exist yet.
  if (!args.Mirror.DryRun) fs::create_directories(outDir, ec);
  if (!fs::is_directory(outDir) && !args.Mirror.DryRun) {
    PrintLine(stderr, "sondel-convert: cannot use the output folder " + outDir);
    return 1;
  }
  bool merge = false;
  try {
    // A profile whose Merge field is "1" merges by default; MergeWanted combines that with --merge
    // and --no-merge.
    merge = MergeWanted(args.MergeOptions, args.Merge, profiles[size_t(profileInd)].Merge == "1");
  } catch (const TUsageError& e) {
    PrintLine(stderr, "sondel-convert: " + e.Text);
    return 2;
  }
  TConvertRequest request = MakeRequest(args, std::move(inputs), profileInd, merge, outDir, paths);
  // Applied after MakeRequest so the mirror options see the complete request, the names as given
  // and the chosen profile.
  ApplyMirrorOptions(args.Mirror, named, request, profiles[size_t(profileInd)]);
  return RunConversion(dispatcher, encoder, profiles, request);
}

} // namespace

// Any exception not handled inside Run ends the program with status 1 and its message on stderr.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    PrintLine(stderr, std::string("sondel-convert: ") + e.what());
    return 1;
  }
}
