// What sondel-convert --after does to sources made of parts: an album image
// goes only once every track has a verified output of the run, a file split
// by chapters once every chapter has, and a source converted in part (a
// track, a trimmed part, a dropped pregap), a sheet's file outside the
// sheet's folder, or a source with streams its output lacks stays and the
// run says why. Also: every named sheet converts, and the cue sheets Sondel
// writes read back.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

std::string Tool() {
  return BuiltProgram("sondel-convert");
}

// Three tracks of three seconds; track 2 has a second of pregap (2 s to 3 s).
constexpr const char* ThreeTracks = "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
                                    "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 00 00:02:00\n"
                                    "    INDEX 01 00:03:00\n"
                                    "  TRACK 03 AUDIO\n    TITLE \"Three\"\n    INDEX 01 00:06:00\n";

class CliSources : public ::testing::Test {
protected:
  TTempDir Dir;
  void SetUp() override {
    setenv("HOME", Dir.Path().c_str(), 1);
    setenv("XDG_DATA_HOME", (Dir.Path() / "data").c_str(), 1);
    fs::create_directories(Dir.Path() / "data");
  }
  std::string Path(const std::string& AName) {
    fs::create_directories(fs::path(Dir / AName).parent_path());
    return Dir / AName;
  }
  // Nine seconds of a sweep (no two seconds alike) as FLAC.
  std::string Image(const std::string& AName, double ASeconds = 9) {
    const std::string f = Path(AName);
    EXPECT_TRUE(MakeMedia({"-f", "lavfi", "-i",
                           "aevalsrc=sin(200*t*t)|sin(300*t*t):s=44100:d=" + std::to_string(ASeconds), "-c:a",
                           "flac", f}));
    return f;
  }
  // An image with its sheet (AFileLine: the sheet's FILE line).
  std::string Album(const std::string& AFolder, const std::string& AFileLine = "FILE \"album.flac\" WAVE\n") {
    Image(AFolder + "/album.flac");
    const std::string sheet = Path(AFolder + "/album.cue");
    WriteFile(sheet, "TITLE \"Album\"\n" + AFileLine + ThreeTracks);
    return sheet;
  }
  TRunResult Convert(std::vector<std::string> AArgs, const std::string& AOut = "out") {
    AArgs.insert(AArgs.begin(), {Tool(), "-o", Dir / AOut});
    return RunProgram(AArgs, 300);
  }
  std::vector<std::string> Outputs(const std::string& AOut = "out") {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(Dir.Path() / AOut, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// sondel-convert's options for AFiles converted one at a time to FLAC,
// deleting the sources (only planning it when ADryRun).
std::vector<std::string> DeletingSources(const std::vector<std::string>& AFiles, bool ADryRun = false) {
  std::vector<std::string> args{"-p", "flac", "--after", "delete", "-j", "1"};
  if (ADryRun) args.push_back("--dry-run");
  args.insert(args.end(), AFiles.begin(), AFiles.end());
  return args;
}

std::string DecodedPcm(const std::string& AFile) {
  auto r = RunProgram({"ffmpeg", "-v", "error", "-i", AFile, "-map", "0:a", "-f", "s16le", "-"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  return r.Out;
}

size_t Count(const std::string& AText, const std::string& APart) {
  size_t n = 0;
  for (size_t at = AText.find(APart); at != std::string::npos; at = AText.find(APart, at + 1)) ++n;
  return n;
}

// The whole album in tracks, or a book in its chapters: the source goes once
// the last part's output is verified (told after it, once), and the outputs
// hold every sample of it. A dry run tells it after the last part.
TEST_F(CliSources, AWholeAlbumOrBookGoesAfterItsLastPart) {
  WriteFile(Path("book/meta.txt"), ";FFMETADATA1\ntitle=Book\n"
                                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=3000\ntitle=Intro\n"
                                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=3000\nEND=6000\ntitle=Middle\n"
                                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=6000\nEND=9000\ntitle=End\n");
  const std::string sweep = Image("book/sweep.flac"), book = Path("book/book.m4a");
  ASSERT_TRUE(MakeMedia({"-i", sweep, "-i", Dir / "book/meta.txt", "-map_metadata", "1", "-map_chapters", "1",
                         "-c:a", "alac", book}));
  const struct {
    const char* Name;
    std::string Source;
    std::vector<std::string> Args;
  } cases[] = {{"an album image by its sheet", Dir / "album/album.flac", {Album("album")}},
               {"a book by its chapters", book, {"--split-chapters", book}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string pcm = DecodedPcm(c.Source);
    const std::vector<std::string> args = DeletingSources(c.Args);

    auto plan = Convert(DeletingSources(c.Args, true));
    ASSERT_EQ(plan.ExitCode, 0) << plan.Out << plan.Err;
    const size_t planned = plan.Out.find("source: delete \"" + c.Source + "\" once ");
    ASSERT_NE(planned, std::string::npos) << plan.Out;
    EXPECT_GT(planned, plan.Out.rfind("convert: ")) << plan.Out;
    EXPECT_NE(plan.Out.find("(3 files) are verified"), std::string::npos) << plan.Out;
    EXPECT_TRUE(fs::exists(c.Source));

    auto run = Convert(args);
    ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    EXPECT_FALSE(fs::exists(c.Source));
    EXPECT_EQ(Count(run.Out, "(verified)"), 3u) << run.Out;
    EXPECT_EQ(Count(run.Out, "source: Deleted the source \"" + c.Source + "\"; its verified outputs are"), 1u)
        << run.Out;
    EXPECT_GT(run.Out.find("source: Deleted"), run.Out.rfind("converted: ")) << run.Out;
    EXPECT_NE(run.Out.find(", 3 verified, 1 source deleted"), std::string::npos) << run.Out;
    std::string joined;
    for (const std::string& name : Outputs()) joined += DecodedPcm(Dir / ("out/" + name));
    EXPECT_EQ(joined.size(), pcm.size());
    EXPECT_TRUE(joined == pcm) << "the outputs differ from the source";
    fs::remove_all(Dir.Path() / "out");
  }
}

// A source converted in part stays, whatever the outputs; so does a file that
// a sheet names outside its own folder. The dry run and the run say why.
TEST_F(CliSources, ASourceConvertedInPartOrOutsideItsSheetStays) {
  const std::string sheet = Album("album");
  const std::string image = Dir / "album/album.flac";
  const std::string plain = Image("plain/plain.flac", 3);
  WriteFile(Path("book/meta.txt"), ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=A\n"
                                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\ntitle=B\n");
  const std::string book = Path("book/book.mka");
  ASSERT_TRUE(MakeMedia({"-i", plain, "-i", Dir / "book/meta.txt", "-map_chapters", "1", "-c:a", "flac", book}));
  const std::string victim = Image("victim/precious.flac");
  const std::string outside = Album("sheets", "FILE \"../victim/precious.flac\" WAVE\n");
  const std::string absolute = Album("abs", "FILE \"" + victim + "\" WAVE\n");
  const char* part = "only part of it is converted: ";
  const char* beyond = "names it outside the sheet's own folder";
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    std::string Source, Why;
  } cases[] = {
      {"one track", {"--tracks", "2", sheet}, image, part + std::string("00:00:00.000 to 00:00:03.000")},
      {"a dropped pregap", {"--gaps", "drop", sheet}, image, part + std::string("00:00:02.000 to 00:00:03.000")},
      {"one chapter", {"--split-chapters", "--tracks", "2", book}, book, part},
      {"a trimmed part", {"--start", "0:01", "--end", "0:02", plain}, plain, part},
      {"a file beyond the sheet's folder", {outside}, Dir / "sheets/../victim/precious.flac", beyond},
      {"a file named by its absolute path", {absolute}, victim, beyond},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string before = ReadFile(c.Source);
    const std::vector<std::string> args = DeletingSources(c.Args);
    auto plan = Convert(DeletingSources(c.Args, true));
    EXPECT_EQ(plan.ExitCode, 0) << plan.Err;
    EXPECT_NE(plan.Out.find("source: keep \"" + c.Source + "\" ("), std::string::npos) << plan.Out;
    EXPECT_NE(plan.Out.find(c.Why), std::string::npos) << plan.Out;
    EXPECT_EQ(plan.Out.find("source: delete"), std::string::npos) << plan.Out;

    auto run = Convert(args);
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    EXPECT_GT(Count(run.Out, "(verified)"), 0u) << run.Out;
    EXPECT_TRUE(fs::exists(c.Source) && ReadFile(c.Source) == before) << "the source changed or is gone";
    EXPECT_NE(run.Out.find("source: The source \"" + c.Source + "\" stays (not deleted;"), std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find(c.Why), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find(", 0 sources deleted"), std::string::npos) << run.Out;
    fs::remove_all(Dir.Path() / "out");
  }
}

// A source whose other audio or subtitle streams are in no output stays; with
// the subtitles carried (--video into Matroska) it goes.
TEST_F(CliSources, ASourceWithStreamsTheOutputLacksStays) {
  const std::string a = Image("parts/a.flac", 1), b = Image("parts/b.flac", 1);
  WriteFile(Path("parts/sub.srt"), "1\n00:00:00,000 --> 00:00:00,500\nHello\n");
  const struct {
    const char* Name;
    std::vector<std::string> Make;
    std::vector<std::string> Options;
    std::string Why; // empty: the source goes
  } cases[] = {
      {"two audio streams", {"-i", a, "-i", b, "-map", "0", "-map", "1", "-c:a", "flac"}, {}, "audio stream #1 of"},
      {"subtitles", {"-i", a, "-i", Dir / "parts/sub.srt", "-map", "0", "-map", "1", "-c:a", "flac", "-c:s", "srt"},
       {}, "subtitle stream #1 of"},
      {"subtitles carried",
       {"-i", a, "-i", Dir / "parts/sub.srt", "-map", "0", "-map", "1", "-c:a", "flac", "-c:s", "srt"},
       {"--video", "--container", "mkv"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string source = Path(std::string("streams/") + c.Name + ".mkv");
    std::vector<std::string> make = c.Make;
    make.push_back(source);
    ASSERT_TRUE(MakeMedia(make));
    std::vector<std::string> args{"-p", "flac", "--after", "delete"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    args.push_back(source);
    auto run = Convert(args);
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    EXPECT_NE(run.Out.find("(verified)"), std::string::npos) << run.Out;
    if (c.Why.empty()) {
      EXPECT_FALSE(fs::exists(source)) << run.Out;
    } else {
      EXPECT_TRUE(fs::exists(source));
      EXPECT_NE(run.Out.find("stays (not deleted;"), std::string::npos) << run.Out;
      EXPECT_NE(run.Out.find("its output lacks " + c.Why + " \"" + source + "\""), std::string::npos) << run.Out;
    }
    fs::remove_all(Dir.Path() / "out");
  }
}

// A sheet named on the command line converts its tracks, whatever else of its
// folder is named with it; track files named without their album convert.
TEST_F(CliSources, EveryNamedSheetOrFileConverts) {
  Image("one/single.flac", 2);
  const std::string single = Path("one/single.cue");
  WriteFile(single, "FILE \"single.flac\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"Only\"\n    INDEX 01 00:00:00\n");
  const std::string other = Image("one/other.flac", 1);
  Album("two");
  const std::string t1 = Image("two/01.flac", 1), t2 = Image("two/02.flac", 1), t3 = Image("two/03.flac", 1);
  const struct {
    const char* Name;
    std::vector<std::string> Files;
    size_t Outputs;
  } cases[] = {{"a one-track sheet", {single}, 1},
               {"a one-track sheet with another file of its folder", {single, other}, 2},
               {"track files without their album", {t1, t2, t3}, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> args{"-p", "flac"};
    args.insert(args.end(), c.Files.begin(), c.Files.end());
    auto run = Convert(args);
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    EXPECT_EQ(run.Err.find("left out"), std::string::npos) << run.Err;
    EXPECT_EQ(Outputs().size(), c.Outputs) << run.Out;
    fs::remove_all(Dir.Path() / "out");
  }
}

// A merged file's cue sheet reads back: titles with control characters, an
// input shorter than a CD frame (no track of its own, and the note says so).
TEST_F(CliSources, WrittenCueSheetsReadBack) {
  const std::string a = Path("m/a.flac"), b = Path("m/b.flac"), c = Path("m/c.flac");
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-metadata",
                         "title=Tab\there\x01 and\x1b[31m red", "-c:a", "flac", a}));
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=550:duration=0.005", "-c:a", "flac", b}));
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=660:duration=1", "-c:a", "flac", c}));
  auto run = Convert({"--merge", "--write-cue", "-p", "flac", a, b, c});
  ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  EXPECT_NE(run.Out.find("without a track of their own: \"" + b + "\")"), std::string::npos) << run.Out;
  const std::string sheet = Dir / "out/Joined.cue";
  const std::string text = ReadFile(sheet);
  for (char ch : text)
    EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 || ch == '\r' || ch == '\n') << int(ch) << "\n" << text;
  EXPECT_NE(text.find("TITLE \"Tab here  and [31m red\""), std::string::npos) << text;

  auto info = RunProgram({Tool(), "--info", sheet});
  EXPECT_EQ(info.ExitCode, 0) << info.Out << info.Err;
  auto back = Convert({"-p", "flac", sheet}, "back");
  EXPECT_EQ(back.ExitCode, 0) << back.Out << back.Err;
  EXPECT_EQ(Outputs("back").size(), 2u) << back.Out;
}

// A merge of more inputs than it can hold open is refused before anything is
// written, and says how many it takes.
TEST_F(CliSources, AMergeStatesItsInputLimit) {
  std::string pcm(44 * 4, '\0');
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  const std::string wav = "RIFF" + u32(uint32_t(36 + pcm.size())) + "WAVEfmt " + u32(16) +
                          std::string("\x01\x00\x02\x00", 4) + u32(44100) + u32(44100 * 4) +
                          std::string("\x04\x00\x10\x00", 4) + "data" + u32(uint32_t(pcm.size())) + pcm;
  std::vector<std::string> args{"--merge", "-p", "flac"};
  for (int i = 0; i < 513; ++i) {
    args.push_back(Path("many/" + std::to_string(i) + ".wav"));
    WriteFile(args.back(), wav);
  }
  auto run = Convert(args);
  EXPECT_EQ(run.ExitCode, 2) << run.Out << run.Err;
  EXPECT_NE(run.Err.find("a merge joins at most 512 inputs (files or tracks) into one output, each held open while "
                         "it is written; 513 were given"),
            std::string::npos)
      << run.Err;
  EXPECT_TRUE(Outputs().empty());
}

} // namespace
