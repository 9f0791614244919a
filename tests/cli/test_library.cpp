// sondel-convert as a library tool, end to end on a generated library of 3
// artists x 2 albums x 4 tracks: names from tags, the source tree, covers,
// re-runs that convert only what changed, file lists and shards.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/test_encoder_media.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
using namespace encodertest;
namespace fs = std::filesystem;

namespace {

std::string Tool() {
  return BuiltProgram("sondel-convert");
}

TRunResult Convert(std::vector<std::string> AArgs, const std::optional<std::string>& AInput = std::nullopt) {
  AArgs.insert(AArgs.begin(), Tool());
  return RunProgramWithInput(AArgs, AInput, 180);
}

bool Has(const std::string& AText, const std::string& APart) {
  return AText.find(APart) != std::string::npos;
}

// Every file below AFolder, relative to it.
std::set<std::string> Tree(const fs::path& AFolder) {
  std::set<std::string> files;
  for (auto& e : fs::recursive_directory_iterator(AFolder))
    if (!e.is_directory()) files.insert(e.path().lexically_relative(AFolder).string());
  return files;
}

// The lines of AText that start with APrefix, without it.
std::vector<std::string> Lines(const std::string& AText, const std::string& APrefix) {
  std::vector<std::string> lines;
  std::istringstream in(AText);
  for (std::string l; std::getline(in, l);)
    if (l.rfind(APrefix, 0) == 0) lines.push_back(l.substr(APrefix.size()));
  return lines;
}

// The sources of the "converted: SRC -> OUT" lines.
std::set<std::string> ConvertedSources(const std::string& AOut) {
  std::set<std::string> sources;
  for (auto& l : Lines(AOut, "converted: ")) sources.insert(l.substr(0, l.find(" -> ")));
  return sources;
}

struct TTrack {
  std::string File; // below the library folder
  std::vector<std::string> Tags;
  std::string Output; // below the output folder, with --keep-tree and the library pattern
};

// Source folders are named otherwise than the tags say, so that the tree
// kept and the names from tags can be told apart.
std::vector<TTrack> Tracks() {
  std::vector<TTrack> t;
  auto album = [&](const std::string& AFolder, std::vector<std::string> ACommon,
                   std::vector<std::pair<std::vector<std::string>, std::string>> ATracks) {
    int n = 1;
    for (auto& [tags, output] : ATracks) {
      std::vector<std::string> all = ACommon;
      all.insert(all.end(), tags.begin(), tags.end());
      t.push_back({AFolder + "/track" + std::to_string(n++) + ".flac", all, AFolder + "/" + output});
    }
  };
  album("artist-1/album-1", {"artist=Ayla", "album_artist=Ayla & The Keys", "album=First Light", "date=2001"},
        {{{"track=1", "title=Dawn"}, "Ayla & The Keys/First Light/01 - Dawn.mp3"},
         {{"track=2/4", "title=Noon"}, "Ayla & The Keys/First Light/02 - Noon.mp3"},
         {{"track=3", "title=Dusk"}, "Ayla & The Keys/First Light/03 - Dusk.mp3"},
         {{"track=4", "title=Night"}, "Ayla & The Keys/First Light/04 - Night.mp3"}});
  // No album artist: the artist; unsafe characters in the album.
  album("artist-1/album-2", {"artist=Ayla", "album=Second: Dawn?"},
        {{{"track=1", "title=One"}, "Ayla/Second_ Dawn_/01 - One.mp3"},
         {{"track=2", "title=Two"}, "Ayla/Second_ Dawn_/02 - Two.mp3"},
         {{"track=3", "title=Three"}, "Ayla/Second_ Dawn_/03 - Three.mp3"},
         {{"track=4", "title=Four"}, "Ayla/Second_ Dawn_/04 - Four.mp3"}});
  // A slash in the artist; a track without title takes its file's name.
  album("artist-2/album-1", {"artist=Bo/Dan", "album=Rivers"},
        {{{"track=1", "title=Río"}, "Bo_Dan/Rivers/01 - Río.mp3"},
         {{"track=2", "title=Nile"}, "Bo_Dan/Rivers/02 - Nile.mp3"},
         {{"track=3"}, "Bo_Dan/Rivers/03 - track3.mp3"},
         {{"track=4", "title=Rhine*|"}, "Bo_Dan/Rivers/04 - Rhine__.mp3"}});
  // No track numbers: their separator goes along.
  album("artist-2/album-2", {"artist=Bo/Dan", "album=Óceans"},
        {{{"title=Atlantic"}, "Bo_Dan/Óceans/Atlantic.mp3"},
         {{"title=Pacific"}, "Bo_Dan/Óceans/Pacific.mp3"},
         {{"title=Indian"}, "Bo_Dan/Óceans/Indian.mp3"},
         {{"title=Arctic"}, "Bo_Dan/Óceans/Arctic.mp3"}});
  album("artist-3/album-1", {"album=Quiet"},
        {{{"track=1", "title=A"}, "Unknown Artist/Quiet/01 - A.mp3"},
         {{"track=2", "title=B"}, "Unknown Artist/Quiet/02 - B.mp3"},
         {{"track=3", "title=C"}, "Unknown Artist/Quiet/03 - C.mp3"},
         {{"track=4", "title=D"}, "Unknown Artist/Quiet/04 - D.mp3"}});
  album("artist-3/album-2", {"artist=Cleo"},
        {{{"track=1", "title=E"}, "Cleo/Unknown Album/01 - E.mp3"},
         {{"track=2", "title=F"}, "Cleo/Unknown Album/02 - F.mp3"},
         {{"track=3", "title=G"}, "Cleo/Unknown Album/03 - G.mp3"},
         {{"track=4", "title=H"}, "Cleo/Unknown Album/04 - H.mp3"}});
  return t;
}

const char* const LibraryPattern = "{albumartist}/{album}/{track} - {title}";

class Library : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    GLib = new TTempDir();
    for (const TTrack& t : Tracks()) {
      fs::create_directories(fs::path(Lib(t.File)).parent_path());
      std::vector<std::string> args{"-f", "lavfi", "-i", "sine=frequency=440:duration=0.2", "-c:a", "flac"};
      for (auto& tag : t.Tags) args.insert(args.end(), {"-metadata", tag});
      args.push_back(Lib(t.File));
      ASSERT_TRUE(MakeMedia(args));
    }
    WriteFile(Lib("artist-1/album-1/cover.jpg"), "front picture");
    WriteFile(Lib("artist-1/album-1/back.PNG"), "back picture");
    WriteFile(Lib("artist-1/album-1/notes.txt"), "not a picture");
  }
  static void TearDownTestSuite() {
    delete GLib;
    GLib = nullptr;
  }
  static TTempDir* GLib;
  static std::string Lib(const std::string& AName = "") { return (GLib->Path() / "lib" / AName).string(); }
  static std::set<std::string> AllSources() {
    std::set<std::string> all;
    for (auto& t : Tracks()) all.insert(Lib(t.File));
    return all;
  }
  TTempDir Out;
};
TTempDir* Library::GLib = nullptr;

TEST_F(Library, NamesFromTagsBelowTheKeptTreeThenOnlyWhatChanged) {
  std::string out = Out / "mp3";
  std::vector<std::string> args{"-p", "mp3", "-j",          "2",      "-o",           out,
                                "-r", Lib(), "--keep-tree", "--name", LibraryPattern, "--copy-covers"};
  auto r = Convert(args);
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  std::set<std::string> want{"artist-1/album-1/Ayla & The Keys/First Light/cover.jpg",
                             "artist-1/album-1/Ayla & The Keys/First Light/back.PNG"};
  for (auto& t : Tracks()) want.insert(t.Output);
  EXPECT_EQ(Tree(out), want);
  EXPECT_EQ(ReadFile(out + "/artist-1/album-1/Ayla & The Keys/First Light/cover.jpg"), "front picture");
  EXPECT_EQ(ConvertedSources(r.Out), AllSources());
  EXPECT_NEAR(DecodedDuration(out + "/" + Tracks()[0].Output), 0.2, 0.06);
  EXPECT_TRUE(std::regex_search(r.Out, std::regex("\nsummary: 24 converted, 0 skipped, 0 failed in "
                                                  "\\d\\d:\\d\\d:\\d\\d\n$")))
      << r.Out;
  // The whole run's progress: files done, speed and time left.
  EXPECT_TRUE(std::regex_search(
      r.Err, std::regex("progress: 100% of the run, 24 of 24 files done, [0-9]+\\.[0-9]x real time, "
                        "00:00:00 left\n")))
      << r.Err;

  // Nothing changed: nothing is converted, and nothing is touched.
  std::map<std::string, fs::file_time_type> times;
  for (auto& f : want) times[f] = fs::last_write_time(out + "/" + f);
  args.push_back("--update");
  // Runs that convert only what changed keep a record of what they made
  // (and the lock of the runs that share it).
  want.insert({".sondel-mirror", ".sondel-mirror.lock"});
  r = Convert(args);
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_TRUE(ConvertedSources(r.Out).empty()) << r.Out;
  EXPECT_EQ(Lines(r.Out, "skipped: ").size(), 26u) << r.Out; // the covers as well
  EXPECT_TRUE(Has(r.Out, "\nsummary: 0 converted, 24 skipped, 0 failed in ")) << r.Out;
  for (auto& [f, t] : times) EXPECT_EQ(fs::last_write_time(out + "/" + f), t) << f;
  EXPECT_EQ(Tree(out), want);

  // One source changes: only it is converted again, into its place.
  const TTrack changed = Tracks()[9];
  fs::last_write_time(Lib(changed.File), fs::file_time_type::clock::now() + std::chrono::hours(1));
  r = Convert(args);
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(ConvertedSources(r.Out), std::set<std::string>{Lib(changed.File)}) << r.Out;
  EXPECT_TRUE(Has(r.Out, "replaced: " + Lib(changed.File) + ": \"" + out + "/" + changed.Output +
                             "\" is older than its source and is replaced\n"))
      << r.Out;
  EXPECT_TRUE(Has(r.Out, "\nsummary: 1 converted, 23 skipped, 0 failed in ")) << r.Out;
  EXPECT_EQ(Tree(out), want);
  for (auto& [f, t] : times)
    if (f != changed.Output) {
      EXPECT_EQ(fs::last_write_time(out + "/" + f), t) << f;
    }
}

TEST_F(Library, TagsOrTheTreeAlone) {
  // Named one by one, files keep their folders below the current folder.
  struct TCase {
    std::vector<std::string> Args;
    std::string Cwd, File;
    std::string Want; // the output
  };
  const std::string first = Tracks()[0].File;
  const TCase cases[] = {
      {{"--name", LibraryPattern}, Lib(), first, "Ayla & The Keys/First Light/01 - Dawn.wav"},
      {{"--keep-tree"}, Lib(), first, "artist-1/album-1/track1.wav"},
      {{"--keep-tree"}, Lib("artist-1"), Lib(first), "album-1/track1.wav"},
      {{"--keep-tree"}, Out.Path().string(), Lib(first), "track1.wav"}, // not below the current folder
      {{"--keep-tree", "--name", "{folder} {title}"}, Lib(), first, "artist-1/album-1 Dawn.wav"},
      {{}, Lib(), first, "track1.wav"},
  };
  int n = 0;
  for (const TCase& c : cases) {
    std::string out = Out / ("o" + std::to_string(n++));
    std::vector<std::string> args{"env", "-C", c.Cwd, Tool(), "-q", "-p", "wav", "-o", out, c.File};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    auto r = RunProgram(args);
    EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    EXPECT_EQ(Tree(out), std::set<std::string>{c.Want});
  }
}

TEST_F(Library, ShardsShareTheLibraryOut) {
  std::set<std::string> all;
  std::vector<std::string> order;
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    std::string out = Out / std::to_string(k);
    auto r =
        Convert({"-p", "wav", "-o", out, "-r", Lib(), "--keep-tree", "--shard", std::to_string(k) + "/3"});
    EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    std::set<std::string> mine = ConvertedSources(r.Out);
    EXPECT_EQ(mine.size(), 8u);
    EXPECT_EQ(Tree(out).size(), 8u);
    for (auto& s : mine) EXPECT_TRUE(all.insert(s).second) << s << " is in two shards";
  }
  EXPECT_EQ(all, AllSources());

  // The order is the paths', whatever order the files are named in.
  std::vector<std::string> listed(all.rbegin(), all.rend());
  std::string list;
  for (auto& f : listed) list += f + "\n";
  auto fromList = Convert({"--info", "--files-from", "-", "--shard", "2/3"}, list);
  auto fromFolder = Convert({"--info", "-r", Lib(), "--shard", "2/3"});
  ASSERT_EQ(fromList.ExitCode, 0) << fromList.Err;
  ASSERT_EQ(fromFolder.ExitCode, 0) << fromFolder.Err;
  auto named = [&](const std::string& AOut) {
    std::vector<std::string> files;
    for (auto& l : Lines(AOut, Lib())) files.push_back(l);
    return files;
  };
  EXPECT_EQ(named(fromList.Out), named(fromFolder.Out));
  EXPECT_EQ(named(fromList.Out).size(), 8u);

  // More shards than files: some have nothing to do, which is no failure.
  auto r = Convert({"-p", "wav", "-o", Out / "none", "--shard", "3/3", Lib(Tracks()[0].File)});
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_TRUE(Has(r.Out, "summary: 0 converted, 0 skipped, 0 failed in ")) << r.Out;
}

TEST_F(Library, FilesFromStandardInputSeparatedByNul) {
  TTempDir in;
  const std::vector<std::string> names{"new\nline.flac", "tab\there.flac", "plain.flac"};
  std::string list;
  for (auto& n : names) {
    fs::copy_file(Lib(Tracks()[0].File), in / n);
    list += in / n;
    list += '\0';
  }
  std::string out = Out / "o";
  auto r = Convert({"-p", "wav", "-o", out, "--files-from", "-", "-0"}, list);
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(Tree(out), (std::set<std::string>{"new_line.wav", "tab_here.wav", "plain.wav"}));
  EXPECT_TRUE(Has(r.Out, "converted: " + (in / "new\\nline.flac") + " -> " + out + "/new_line.wav\n"))
      << r.Out;
  EXPECT_TRUE(Has(r.Out, "summary: 3 converted, 0 skipped, 0 failed in ")) << r.Out;

  // The same list read by lines is three other names, none of which exists,
  // and a list from a file.
  WriteFile(Out / "list.txt", Lib(Tracks()[1].File) + "\n\n" + Lib(Tracks()[2].File) + "\n");
  r = Convert({"-q", "-p", "wav", "-o", Out / "p", "--files-from", Out / "list.txt", Lib(Tracks()[3].File)});
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(Tree(Out / "p"), (std::set<std::string>{"track2.wav", "track3.wav", "track4.wav"}));
}

TEST_F(Library, RefusalsAndUsageErrors) {
  // A folder without -r is refused with a hint, the other files convert.
  auto r = Convert({"-p", "wav", "-o", Out / "o", Lib("artist-1"), Lib(Tracks()[0].File)});
  EXPECT_EQ(r.ExitCode, 1) << r.Out << r.Err;
  EXPECT_TRUE(
      Has(r.Out, "failed: " + Lib("artist-1") +
                     ": Is a directory; use -r to convert the media files in it and in its subfolders\n"))
      << r.Out;
  EXPECT_TRUE(Has(r.Out, "summary: 1 converted, 0 skipped, 1 failed in ")) << r.Out;

  struct TCase {
    std::vector<std::string> Args;
    const char* Says;
  };
  const TCase cases[] = {
      {{"--shard", "0/3", "x.wav"}, "--shard: expected K/N with 1 <= K <= N (e.g. 2/3), got \"0/3\""},
      {{"--shard", "4/3", "x.wav"}, "--shard: expected K/N"},
      {{"--shard", "2", "x.wav"}, "--shard: expected K/N"},
      {{"--name", "{artist}/{band}", "x.wav"}, "--name: unknown field {band} (fields: {artist} "},
      {{"--name", "{album}/", "x.wav"}, "--name: the name pattern ends with \"/\""},
      {{"--merge", "--keep-tree", "x.wav"}, "--merge writes one \"Joined\" file"},
      {{"-0", "x.wav"}, "-0 separates the names of a --files-from list"},
      {{"--update", "--overwrite", "x.wav"}, "cannot be used together"},
      {{"--files-from", "/nonexistent/list"}, "--files-from: cannot read /nonexistent/list: No such file"},
      {{"--keep-tree=yes", "x.wav"}, "--keep-tree takes no value"},
  };
  for (const TCase& c : cases) {
    r = Convert(c.Args);
    EXPECT_EQ(r.ExitCode, 2) << c.Says;
    EXPECT_TRUE(Has(r.Err, c.Says)) << c.Says << "\n" << r.Err;
  }
}

} // namespace
