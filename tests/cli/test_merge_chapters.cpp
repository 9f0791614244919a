// Merged outputs with a chapter per file: five inputs of mixed formats,
// rates and channels merged by sondel-convert into several containers; the
// chapters read back with ffprobe against the inputs' exact lengths, the
// pitch of every part, the cover, and the cue sheet parsed with libcue.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

extern "C" {
#include <libcue.h>
}

#include "tests/engine/test_encoder_media.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
using namespace encodertest;
namespace fs = std::filesystem;

namespace {

std::string Tool() {
  return BuiltProgram("sondel-convert");
}

TRunResult Convert(std::vector<std::string> AArgs) {
  AArgs.insert(AArgs.begin(), Tool());
  return RunProgram(AArgs, 300);
}

struct TInputFile {
  const char* Name;
  int Frequency;
  double Seconds;
  std::vector<std::string> Args; // encoding and tags
  const char* ChapterTitle;      // the title tag, else the name without extension
};

const std::vector<TInputFile>& Inputs() {
  static const std::vector<TInputFile> inputs{
      {"a.mp3", 440, 1.3, {"-ar", "44100", "-ac", "2", "-c:a", "libmp3lame", "-metadata", "title=Alpha",
                           "-metadata", "album=Tales", "-metadata", "artist=Reader"}, "Alpha"},
      {"b.flac", 550, 1.1, {"-ar", "48000", "-ac", "1", "-c:a", "flac"}, "b"},
      {"c.opus", 660, 0.9, {"-ar", "48000", "-ac", "2", "-c:a", "libopus", "-metadata", "title=Gamma"}, "Gamma"},
      // Vorbis: its first packet lies before time 0 and decodes to nothing.
      {"f.ogg", 990, 1.05, {"-ar", "44100", "-ac", "2", "-c:a", "libvorbis", "-metadata", "title=Zeta"}, "Zeta"},
      {"d.wav", 770, 1.2, {"-ar", "22050", "-ac", "1", "-c:a", "pcm_s16le"}, "d"},
      {"e.m4a", 880, 2.0, {"-ar", "44100", "-ac", "2", "-c:a", "aac", "-metadata", "title=Epsilon"}, "Epsilon"},
  };
  return inputs;
}

// Seconds of audio an input holds: the samples it decodes to at its own
// rate, for an MP4 the length its edit list gives (the decoder's end padding
// is no part of it).
double DecodedSeconds(const std::string& AFile) {
  int rate = std::atoi(ProbeValue(AFile, "stream=sample_rate").c_str());
  if (AFile.ends_with(".m4a") || AFile.ends_with(".m4b"))
    return double(std::atoll(ProbeValue(AFile, "stream=duration_ts").c_str())) / rate;
  auto r =
      RunProgram({"ffmpeg", "-v", "error", "-i", AFile, "-map", "0:a:0", "-ac", "1", "-f", "s32le", "-"});
  return rate > 0 ? double(r.Out.size() / 4) / rate : -1;
}

struct TChapter {
  double Start = 0, End = 0;
  std::string Title;
};

std::vector<TChapter> ChaptersOf(const std::string& AFile) {
  auto r = RunProgram({"ffprobe", "-v", "error", "-show_entries", "chapter=start_time,end_time:chapter_tags=title",
                       "-of", "csv=p=0", AFile});
  std::vector<TChapter> out;
  std::istringstream in(r.Out);
  for (std::string l; std::getline(in, l);) {
    if (l.empty()) continue;
    std::istringstream f(l);
    TChapter c;
    std::string start, end;
    std::getline(f, start, ',');
    std::getline(f, end, ',');
    std::getline(f, c.Title);
    c.Start = std::atof(start.c_str());
    c.End = std::atof(end.c_str());
    out.push_back(c);
  }
  return out;
}

// The frequency of the tone around ASecond of AFile, from its zero crossings.
double ToneAt(const std::string& AFile, double ASecond) {
  // Seeking after the input is opened: the whole file is decoded up to there.
  auto r = RunProgram({"ffmpeg", "-v", "error", "-i", AFile, "-ss", std::to_string(ASecond - 0.15), "-t", "0.3",
                       "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f", "s16le", "-"});
  const auto* s = reinterpret_cast<const int16_t*>(r.Out.data());
  size_t n = r.Out.size() / 2;
  int crossings = 0;
  for (size_t i = 1; i < n; ++i)
    if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
  return n ? crossings / 2.0 / (double(n) / 48000) : 0;
}

class MergeChapters : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    GDir = new TTempDir();
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "color=c=red:s=32x32:d=1", "-frames:v", "1", (*GDir) / "cover.png"}));
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "anullsrc", "-t", "0.1", (*GDir) / "empty.wav"}));
    // The M4A's own chapters, from a metadata file.
    std::string meta = (*GDir) / "chapters.txt";
    WriteFile(meta, ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=800\ntitle=E one\n"
                    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=800\nEND=2000\ntitle=E two\n");
    for (const TInputFile& f : Inputs()) {
      std::vector<std::string> args{"-f", "lavfi", "-i",
                                    fmt::format("sine=frequency={}:sample_rate=48000:duration={}", f.Frequency,
                                                f.Seconds)};
      const std::string name = f.Name;
      if (name == "a.mp3") args.insert(args.end(), {"-i", (*GDir) / "cover.png", "-map", "0", "-map", "1",
                                                    "-c:v", "png", "-disposition:v", "attached_pic", "-id3v2_version", "3"});
      if (name == "e.m4a") args.insert(args.end(), {"-i", meta, "-map", "0", "-map_chapters", "1"});
      args.insert(args.end(), f.Args.begin(), f.Args.end());
      args.push_back((*GDir) / f.Name);
      ASSERT_TRUE(MakeMedia(args)) << f.Name;
      GSeconds.push_back(DecodedSeconds((*GDir) / f.Name));
    }
  }
  static void TearDownTestSuite() {
    delete GDir;
    GDir = nullptr;
  }
  static std::vector<std::string> Files() {
    std::vector<std::string> out;
    for (const TInputFile& f : Inputs()) out.push_back((*GDir) / f.Name);
    return out;
  }
  // Merges the inputs with AArgs; the merged file.
  std::string Merge(const std::vector<std::string>& AArgs, const std::string& AExt) {
    const fs::path dir = Out.Path() / ("run" + std::to_string(++Runs));
    std::vector<std::string> args{"-q", "-o", dir.string()};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    for (const std::string& f : Files()) args.push_back(f);
    auto r = Convert(args);
    EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    return (dir / ("Joined" + AExt)).string();
  }
  // Where each input is expected to begin in the merged output.
  static std::vector<double> Starts() {
    std::vector<double> s{0};
    for (double d : GSeconds) s.push_back(s.back() + d);
    return s;
  }
  static TTempDir* GDir;
  static std::vector<double> GSeconds;
  TTempDir Out;
  int Runs = 0;
};
TTempDir* MergeChapters::GDir = nullptr;
std::vector<double> MergeChapters::GSeconds;

// A chapter per file in every container that keeps chapters: the titles
// from the title tags or the file names, the starts at the exact sums of the
// inputs' lengths, every part at its own pitch.
TEST_F(MergeChapters, AChapterPerFileAtTheExactJoins) {
  struct TCase {
    const char* Label;
    std::vector<std::string> Args;
    const char* Ext;
    // Seconds: Matroska keeps chapter times to the sample; MP4's chapter
    // track, Ogg comments and ID3 chapters keep whole milliseconds.
    double Tolerance;
    bool LastEnds = true; // Ogg keeps no ends: a reader ends the last chapter with the stream
  };
  const double ms = 0.0005 + 1e-6;
  const TCase cases[] = {
      {"m4b", {"-p", "M4B"}, ".m4b", ms},
      {"mka", {"-p", "FLAC", "--container", "mka", "--rate", "48000", "--merge"}, ".mka", 1.0 / 48000 + 1e-6},
      {"opus", {"-p", "OPUS", "--merge"}, ".opus", ms, false},
      {"mp3", {"-p", "MP3", "--merge"}, ".mp3", ms},
  };
  const std::vector<double> starts = Starts();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    const std::string out = Merge(c.Args, c.Ext);
    ASSERT_TRUE(fs::exists(out));
    const std::vector<TChapter> ch = ChaptersOf(out);
    ASSERT_EQ(ch.size(), Inputs().size());
    for (size_t i = 0; i < ch.size(); ++i) {
      SCOPED_TRACE(Inputs()[i].Name);
      EXPECT_EQ(ch[i].Title, Inputs()[i].ChapterTitle);
      EXPECT_NEAR(ch[i].Start, starts[i], c.Tolerance);
      if (i + 1 < ch.size() || c.LastEnds) {
        EXPECT_NEAR(ch[i].End, starts[i + 1], c.Tolerance);
      }
      const double mid = (starts[i] + starts[i + 1]) / 2;
      EXPECT_NEAR(ToneAt(out, mid), Inputs()[i].Frequency, Inputs()[i].Frequency * 0.03);
    }
    // The whole length, to the sample.
    EXPECT_NEAR(DecodedSeconds(out), starts.back(), 1 / 44100.0 + 1e-6);
  }
}

// The audiobook profile: AAC in an .m4b, mono at 44.1 kHz, the first
// input's album; "both" nests the M4A's own chapters in its chapter.
TEST_F(MergeChapters, AnAudiobookWithNestedChaptersAndACover) {
  const std::string out = Merge({"-p", "M4B", "--chapters", "both"}, ".m4b");
  EXPECT_EQ(ProbeValue(out, "stream=codec_name"), "aac");
  EXPECT_EQ(ProbeValue(out, "stream=channels"), "1");
  EXPECT_EQ(ProbeValue(out, "stream=sample_rate"), "44100");
  EXPECT_EQ(ProbeValue(out, "format_tags=album", ""), "Tales");
  const std::vector<TChapter> ch = ChaptersOf(out);
  const std::vector<double> starts = Starts();
  ASSERT_EQ(ch.size(), Inputs().size() + 2);
  const size_t e = Inputs().size() - 1; // the M4A, last
  EXPECT_EQ(ch[e].Title, "Epsilon");
  EXPECT_EQ(ch[e + 1].Title, "E one");
  EXPECT_EQ(ch[e + 2].Title, "E two");
  EXPECT_NEAR(ch[e].Start, starts[e], 0.0005);
  EXPECT_NEAR(ch[e + 1].Start, starts[e], 0.0005);
  EXPECT_NEAR(ch[e + 2].Start, starts[e] + 0.8, 0.0005);
  // --info lists them with their times and titles.
  auto r = Convert({"--info", out});
  EXPECT_NE(r.Out.find(fmt::format("Chapter #{}: start {:.2f}, end {:.2f}", e + 1, starts[e], starts[e] + 0.8)),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find(fmt::format("Chapter #{}: start {:.2f}, end {:.2f}", e + 2, starts[e] + 0.8, starts[e] + 2.0)),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("title           : E two"), std::string::npos) << r.Out;
}

// Containers with and without a place for chapters: those without get none
// and the run's log says so; the others get a chapter per file and no note.
TEST_F(MergeChapters, TheLogNamesAContainerThatKeepsNoChapters) {
  struct TCase {
    const char* Profile;
    const char* Ext;
    bool Keeps;
  };
  const TCase cases[] = {{"WAV", ".wav", false},
                         {"FLAC", ".flac", false},
                         {"OGG", ".ogg", true},
                         {"WMA", ".wma", true},
                         {"M4B", ".m4b", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Profile);
    const fs::path dir = Out.Path() / c.Profile;
    std::vector<std::string> args{"-p", c.Profile, "--merge", "-o", dir.string()};
    for (const std::string& f : Files()) args.push_back(f);
    auto r = Convert(args);
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    const std::string out = (dir / (std::string("Joined") + c.Ext)).string();
    EXPECT_EQ(ChaptersOf(out).size(), c.Keeps ? Inputs().size() : 0u);
    const std::string note =
        std::string("No chapters in \"Joined") + c.Ext + "\": " + c.Ext + " files keep none";
    EXPECT_EQ((r.Out + r.Err).find(note) != std::string::npos, !c.Keeps) << r.Out << r.Err;
  }
  // Nothing asked, nothing to say.
  std::vector<std::string> args{
      "-p", "WAV", "--merge", "--chapters", "none", "-o", (Out.Path() / "none").string()};
  for (const std::string& f : Files()) args.push_back(f);
  auto r = Convert(args);
  EXPECT_EQ((r.Out + r.Err).find("No chapters in"), std::string::npos) << r.Out;
}

// Without an album tag or a picture in the first file the audiobook takes
// its folder's name and cover file; a picture of the first file comes first.
TEST_F(MergeChapters, TheAlbumAndCoverFromTheFolder) {
  const fs::path book = Out.Path() / "The Long Road";
  fs::create_directories(book);
  fs::copy_file((*GDir) / "d.wav", book / "d.wav");
  fs::copy_file((*GDir) / "b.flac", book / "b.flac");
  ASSERT_TRUE(
      MakeMedia({"-f", "lavfi", "-i", "color=c=blue:s=48x40:d=1", "-frames:v", "1", book / "cover.png"}));
  auto r = Convert({"-q", "-p", "M4B", "-o", (Out.Path() / "o1").string(), book / "d.wav", book / "b.flac"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const std::string out = (Out.Path() / "o1" / "Joined.m4b").string();
  EXPECT_EQ(ProbeValue(out, "format_tags=album", ""), "The Long Road");
  EXPECT_EQ(ProbeValue(out, "stream=width", "v:0"), "48");
  // The first file's own album and picture win over the folder's.
  fs::copy_file((*GDir) / "a.mp3", book / "a.mp3");
  r = Convert({"-q", "-p", "M4B", "-o", (Out.Path() / "o2").string(), book / "a.mp3", book / "d.wav"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const std::string out2 = (Out.Path() / "o2" / "Joined.m4b").string();
  EXPECT_EQ(ProbeValue(out2, "format_tags=album", ""), "Tales");
  EXPECT_EQ(ProbeValue(out2, "stream=width", "v:0"), "32");
}

// Chapter choices and title patterns on the command line.
TEST_F(MergeChapters, ChoicesAndPatterns) {
  {
    const std::string out = Merge({"-p", "OPUS", "--merge", "--chapters", "none"}, ".opus");
    EXPECT_TRUE(ChaptersOf(out).empty());
  }
  {
    const std::string out = Merge({"-p", "M4B", "--chapters", "own"}, ".m4b");
    const std::vector<TChapter> ch = ChaptersOf(out);
    ASSERT_EQ(ch.size(), 2u);
    EXPECT_EQ(ch[0].Title, "E one");
  }
  {
    const std::string out = Merge({"-p", "M4B", "--chapter-title", "{title} ({filename})"}, ".m4b");
    const std::vector<TChapter> ch = ChaptersOf(out);
    ASSERT_EQ(ch.size(), Inputs().size());
    EXPECT_EQ(ch[0].Title, "Alpha (a)");
    EXPECT_EQ(ch[1].Title, "b (b)");
  }
  auto r = Convert({"--chapters", "all", (*GDir) / "d.wav"});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Err.find("expected files, own, both or none"), std::string::npos) << r.Err;
  r = Convert({"-p", "FLAC", "--write-cue", "-o", Out.Path(), (*GDir) / "d.wav"});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Err.find("add --merge"), std::string::npos) << r.Err;
  // The audiobook profile merges unless told not to.
  r = Convert({"-q", "-p", "M4B", "--no-merge", "-o", Out.Path(), (*GDir) / "d.wav", (*GDir) / "b.flac"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_TRUE(fs::exists(Out.Path() / "d.m4b"));
  EXPECT_TRUE(fs::exists(Out.Path() / "b.m4b"));
}

// The cue sheet beside the merge names the output and puts each track's
// INDEX 01 where its file begins, rounded to CD frames; libcue reads it.
TEST_F(MergeChapters, ACueSheetBesideTheMerge) {
  const std::string out = Merge({"-p", "MP3", "--merge", "--write-cue"}, ".mp3");
  const std::string cuePath = (fs::path(out).parent_path() / "Joined.cue").string();
  ASSERT_TRUE(fs::exists(cuePath));
  const std::string text = ReadFile(cuePath);
  EXPECT_NE(text.find("FILE \"Joined.mp3\" MP3"), std::string::npos) << text;
  EXPECT_NE(text.find("REM COMMENT"), std::string::npos) << text;
  Cd* cd = cue_parse_string(text.c_str());
  ASSERT_NE(cd, nullptr) << text;
  const std::vector<TChapter> ch = ChaptersOf(out);
  ASSERT_EQ(cd_get_ntrack(cd), int(Inputs().size()));
  ASSERT_EQ(ch.size(), Inputs().size());
  for (int t = 1; t <= cd_get_ntrack(cd); ++t) {
    Track* track = cd_get_track(cd, t);
    SCOPED_TRACE(t);
    // The sheet has the exact joins (MP3's chapters, written with the
    // header, are within a few milliseconds of them).
    EXPECT_EQ(track_get_index(track, 1), std::lround(Starts()[size_t(t - 1)] * 75));
    const char* title = cdtext_get(PTI_TITLE, track_get_cdtext(track));
    EXPECT_STREQ(title, Inputs()[size_t(t - 1)].ChapterTitle);
    EXPECT_STREQ(track_get_filename(track), "Joined.mp3");
  }
  EXPECT_STREQ(cdtext_get(PTI_PERFORMER, track_get_cdtext(cd_get_track(cd, 1))), "Reader");
  cd_delete(cd);
}

} // namespace

namespace {

// The samples of AFile's first audio channel as 16-bit values.
std::vector<int16_t> Samples16(const std::string& AFile) {
  auto r = RunProgram({"ffmpeg", "-v", "error", "-i", AFile, "-map", "0:a:0", "-af", "pan=mono|c0=c0", "-f",
                       "s16le", "-"});
  std::vector<int16_t> s(r.Out.size() / 2);
  std::memcpy(s.data(), r.Out.data(), s.size() * 2);
  return s;
}

} // namespace

// Trimmed files in a merge: each joins only its part (--start/--end), its
// chapter begins at the exact sample where that part begins and is as long
// as the part, and the part is the file's own audio from the trim's start
// (the ramps hold their sample number, so the first joined sample tells
// where a part really began, whatever the seek found).
TEST_F(MergeChapters, TrimmedFilesJoinTheirPartsOnly) {
  const fs::path dir = Out.Path() / "ramps";
  fs::create_directories(dir);
  for (const char* name : {"r1.flac", "r2.wav"})
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "aevalsrc=exprs=mod(n\\,30000)/32768:s=48000:d=1.4", "-ac", "1",
                           "-c:a", std::string(name).ends_with(".wav") ? "pcm_s16le" : "flac", dir / name}));
  struct TCase {
    const char* Label;
    std::vector<std::string> Args;
    std::vector<std::string> Files;
    const char* Ext;
    double Tolerance; // seconds, as in AChapterPerFileAtTheExactJoins
    bool Ramps;       // lossless mono at 48 kHz: the ramps' samples are compared
  };
  const std::string r1 = dir / "r1.flac", r2 = dir / "r2.wav";
  const TCase cases[] = {
      {"mka",
       {"-p", "FLAC", "--container", "mka", "--rate", "48000", "--merge"},
       {r1, (*GDir) / "d.wav", r2, (*GDir) / "b.flac"},
       ".mka",
       1.0 / 48000 + 1e-6,
       true},
      {"m4b", {"-p", "M4B"}, {(*GDir) / "a.mp3", r1, (*GDir) / "e.m4a", (*GDir) / "d.wav"}, ".m4b", 0.0005 + 1e-6,
       false},
  };
  const double start = 0.25, part = 0.5;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    const fs::path outDir = Out.Path() / c.Label;
    std::vector<std::string> args{"-q", "-o", outDir.string(), "--start", "0.250", "--end", "0.750"};
    args.insert(args.begin(), c.Args.begin(), c.Args.end());
    args.insert(args.end(), c.Files.begin(), c.Files.end());
    auto r = Convert(args);
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    const std::string out = (outDir / (std::string("Joined") + c.Ext)).string();
    const std::vector<TChapter> ch = ChaptersOf(out);
    ASSERT_EQ(ch.size(), c.Files.size());
    for (size_t i = 0; i < ch.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(ch[i].Start, double(i) * part, c.Tolerance);
      EXPECT_NEAR(ch[i].End, double(i + 1) * part, c.Tolerance);
    }
    const int rate = std::atoi(ProbeValue(out, "stream=sample_rate").c_str());
    EXPECT_NEAR(DecodedSeconds(out), double(c.Files.size()) * part, 1.0 / rate + 1e-6);
    if (!c.Ramps) continue;
    const std::vector<int16_t> s = Samples16(out);
    const int first = int(start * 48000), length = int(part * 48000);
    for (size_t i : {size_t(0), size_t(2)}) {
      SCOPED_TRACE(c.Files[i]);
      const size_t at = i * size_t(length);
      ASSERT_GT(s.size(), at + size_t(length) - 1);
      EXPECT_NEAR(s[at], first, 1);
      EXPECT_NEAR(s[at + size_t(length) - 1], (first + length - 1) % 30000, 1);
    }
  }
}

// The progress lines of a merge name the merged file and the input being
// read, not the first input as if only it ran.
TEST_F(MergeChapters, TheProgressOfAMergeNamesTheMerge) {
  const fs::path dir = Out.Path() / "progress";
  std::vector<std::string> args{"-p", "M4B", "-o", dir.string()};
  for (const std::string& f : Files()) args.push_back(f);
  auto r = Convert(args);
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  // "progress: Joined.m4b — file 2 of 6 20%": the numbers never go back.
  std::istringstream lines(r.Err);
  const std::string head = "progress: Joined.m4b — file ";
  int last = 0, seen = 0;
  for (std::string l; std::getline(lines, l);) {
    EXPECT_EQ(l.find("progress: a.mp3"), std::string::npos) << l;
    if (l.rfind(head, 0) != 0) continue;
    const int n = std::atoi(l.c_str() + head.size());
    EXPECT_NE(l.find(fmt::format(" of {} ", Files().size())), std::string::npos) << l;
    EXPECT_GE(n, last) << r.Err;
    last = n;
    ++seen;
  }
  EXPECT_GT(seen, 0) << r.Err;
}
