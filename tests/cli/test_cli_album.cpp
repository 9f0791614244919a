// Album images on the command line: an image with its cue sheet (beside it,
// named, or embedded) split into tracks to the sample, the pregap choices,
// the tracks' tags, sheets that cannot be used. The outputs are decoded back
// with Debian's ffmpeg and compared with the image's samples.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/tag_readback.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
using namespace tagreadback;
namespace fs = std::filesystem;

namespace {

std::string Tool() {
  return BuiltProgram("sondel-convert");
}

// A CD frame is 1/75 s, so a cue time MM:SS:FF is (MM*60 + SS)*75 + FF frames; 00:03:00 gives 225
// frames, that is 132300 samples.
constexpr int64_t FrameSamples = 588; // a CD frame at 44.1 kHz
// Bytes per stereo sample pair, two 16-bit channels, so a frame is 588*4 = 2352 bytes and Slice
// converts frames to byte offsets with it.
constexpr int BytesPerSample = 4;     // s16 stereo

// 16-bit stereo PCM at 44.1 kHz: a different tone in every segment, so that
// a sample off anywhere shows.
std::string TonePcm(const std::vector<int64_t>& AFrames) {
  // The output length is the sum of the frame counts times 588 samples times 4 bytes; for Segments
  // that is 872*2352 = 2050944 bytes.
  std::string pcm;
  // One generator state runs through all segments, so the same seed always yields the same album
  // and the tests can compare outputs against GPcm byte for byte.
  uint32_t noise = 12345;
  int segment = 0;
  for (int64_t frames : AFrames) {
    ++segment;
    for (int64_t i = 0; i < frames * FrameSamples; ++i) {
      // Linear congruential step. The uint32_t arithmetic wraps modulo 2^32, and the top byte
      // (0..255) is added as noise.
      noise = noise * 1103515245 + 12345;
      // The slope segment*37+11 gives each segment its own sawtooth. The ramp lies in [-10000,
      // 9999] and the noise adds 0..255, so the value stays within int16_t.
      int16_t l = int16_t((i * (segment * 37 + 11)) % 20000 - 10000 + int(noise >> 24));
      // The right channel differs from the left, so swapped or mixed channels would not decode to
      // the same bytes.
      int16_t r = int16_t(-l / 2);
      // Little-endian sample bytes, left then right, matching s16le as ffmpeg decodes it.
      for (int16_t v : {l, r}) pcm.append({char(v & 0xff), char((v >> 8) & 0xff)});
    }
  }
  return pcm;
}

std::string WavOf(const std::string& APcm) {
  // Both lambdas emit little-endian bytes, as RIFF requires.
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  // A 44-byte canonical header. The RIFF size is the 36 header bytes after it plus the data,
  // format 1 (PCM), 2 channels, 44100 Hz, byte rate 176400, block align 4 and 16 bits.
  return "RIFF" + u32(uint32_t(36 + APcm.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(2) + u32(44100) +
         u32(44100 * 4) + u16(4) + u16(16) + "data" + u32(uint32_t(APcm.size())) + APcm;
}

// The decoded samples of a file, as s16 stereo.
std::string DecodedPcm(const std::string& AFile) {
  // Maps every audio stream of input 0 and writes raw s16le stereo to stdout, so the result is
  // comparable with TonePcm's bytes.
  auto r = RunProgram({"ffmpeg", "-v", "error", "-i", AFile, "-map", "0:a", "-f", "s16le", "-ac", "2", "-"});
  // A failed decode records a test failure but still returns whatever output there was, so the
  // caller's size check fails too.
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  return r.Out;
}

std::string Slice(const std::string& APcm, int64_t AStartFrames, int64_t AEndFrames) {
  size_t from = size_t(AStartFrames * FrameSamples * BytesPerSample);
  // A negative end means the end of the buffer. For example, Slice(pcm, 225, 416) takes bytes
  // 529200 up to 978432.
  size_t to = AEndFrames < 0 ? APcm.size() : size_t(AEndFrames * FrameSamples * BytesPerSample);
  return APcm.substr(from, to - from);
}

// The album: 3 s before track 1 (a hidden track), five tracks of lengths
// that are no whole number of milliseconds, pregaps before tracks 2 and 4.
// Frames: T1 225, T2 376/416 (INDEX 00/01), T3 553, T4 666/686, T5 783, end 872.
const std::vector<int64_t> Segments{225, 151, 40, 137, 113, 20, 97, 89};

// The name is placed in the FILE line as given. The tests pass names of files that do not sit
// beside the sheet, such as album.wav next to album.flac or x.wav, so the tool must find the audio
// another way.
std::string AlbumSheet(const std::string& AFile) {
  return "REM GENRE \"Test Genre\"\n"
         "REM DATE 2001\n"
         "REM DISCNUMBER 2\n"
         "REM TOTALDISCS 3\n"
         "REM COMMENT \"ripped for a test\"\n"
         "CATALOG 0123456789012\n"
         "PERFORMER \"The Band\"\n"
         "TITLE \"The Album\"\n"
         "FILE \"" + AFile + "\" WAVE\n"
         "  TRACK 01 AUDIO\n    TITLE \"One\"\n    ISRC ABCDE0000001\n    INDEX 01 00:03:00\n"
         "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    PERFORMER \"Guest\"\n    INDEX 00 00:05:01\n    INDEX 01 00:05:41\n"
         "  TRACK 03 AUDIO\n    TITLE \"Three\"\n    INDEX 01 00:07:28\n"
         "  TRACK 04 AUDIO\n    TITLE \"Four\"\n    FLAGS PRE\n    INDEX 00 00:08:66\n    INDEX 01 00:09:11\n"
         "  TRACK 05 AUDIO\n    TITLE \"Five\"\n    INDEX 01 00:10:33\n";
}

// Name carries no extension. The frames count from the start of the whole album, so every case
// compares against GPcm.
struct TRange {
  const char* Name;
  int64_t Start, End; // frames; -1: the end
};

// The album, its FLAC image and its sheet are built once per suite in GDir. Each test gets a fresh
// Out folder, which Convert passes as -o.
class CliAlbum : public ::testing::Test {
protected:
  // GPcm is kept so that every test can slice its expected samples from the exact bytes written
  // into album.wav.
  static void SetUpTestSuite() {
    GDir = new TTempDir();
    GPcm = new std::string(TonePcm(Segments));
    WriteFile(In("album.wav"), WavOf(*GPcm));
    ASSERT_TRUE(MakeMedia({"-i", In("album.wav"), "-c:a", "flac", In("img/album.flac")}));
    WriteFile(In("img/album.cue"), AlbumSheet("album.wav")); // names the WAV it was ripped to
  }
  static void TearDownTestSuite() {
    delete GDir;
    delete GPcm;
  }
  // Creates the parent folders first, so callers can write to any nested name such as
  // "img/album.flac" at once.
  static std::string In(const std::string& AName) {
    fs::create_directories(fs::path((*GDir) / AName).parent_path());
    return (*GDir) / AName;
  }
  TRunResult Convert(const std::vector<std::string>& AArgs) {
    std::vector<std::string> args{Tool(), "-o", Out.Path().string()};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    return RunProgram(args, 300);
  }
  std::vector<std::string> Outputs() {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(Out.Path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The name set is checked before the samples, so a missing or extra file shows as such. Sizes
  // are compared apart from content, so a length error reports the numbers.
  void ExpectRanges(const std::vector<TRange>& ARanges, const std::string& AExt, const std::string& APcm) {
    std::vector<std::string> expected;
    for (const TRange& r : ARanges) expected.push_back(r.Name + AExt);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Outputs(), expected);
    for (const TRange& r : ARanges) {
      std::string got = DecodedPcm(Out / (r.Name + AExt)), want = Slice(APcm, r.Start, r.End);
      EXPECT_EQ(got.size(), want.size()) << r.Name;
      EXPECT_TRUE(got == want) << r.Name << ": the samples differ";
    }
  }
  static TTempDir* GDir;
  static std::string* GPcm;
  TTempDir Out;
};
TTempDir* CliAlbum::GDir = nullptr;
std::string* CliAlbum::GPcm = nullptr;

// The cumulative Segments give 225, 376, 416, 553, 666, 686, 783 and 872. Append adds each pregap
// (INDEX 00 to 01) to the track before it, prepend starts the track at INDEX 00, and drop leaves
// 376..416 and 666..686 out. In every case the audio before track 1 becomes "00 - album".
TEST_F(CliAlbum, TracksAreTheImagesSamplesForEveryGapChoice) {
  const struct {
    const char* Gaps;
    std::vector<TRange> Ranges;
  } cases[] = {
      {"append",
       {{"00 - album", 0, 225}, {"01 - One", 225, 416}, {"02 - Two", 416, 553}, {"03 - Three", 553, 686},
        {"04 - Four", 686, 783}, {"05 - Five", 783, -1}}},
      {"prepend",
       {{"00 - album", 0, 225}, {"01 - One", 225, 376}, {"02 - Two", 376, 553}, {"03 - Three", 553, 666},
        {"04 - Four", 666, 783}, {"05 - Five", 783, -1}}},
      {"drop",
       {{"00 - album", 0, 225}, {"01 - One", 225, 376}, {"02 - Two", 416, 553}, {"03 - Three", 553, 666},
        {"04 - Four", 686, 783}, {"05 - Five", 783, -1}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Gaps);
    // Each case starts from an empty folder, so Outputs sees only this case's files.
    fs::remove_all(Out.Path());
    fs::create_directories(Out.Path());
    // The sheet itself, with the image found by its base name.
    auto r = Convert({"-q", "-p", "flac", "--gaps", c.Gaps, In("img/album.cue")});
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    ExpectRanges(c.Ranges, ".flac", *GPcm);
  }
}

TEST_F(CliAlbum, LosslessTracksJoinUpToTheImage) {
  // With no --gaps given, the decoded tracks, joined in sorted name order (00 to 05), must equal
  // the image, so the default keeps every pregap.
  for (const char* profile : {"flac", "wav"}) {
    SCOPED_TRACE(profile);
    fs::remove_all(Out.Path());
    fs::create_directories(Out.Path());
    // The image named: the sheet beside it splits it.
    auto r = Convert({"-p", profile, In("img/album.flac")});
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    // No -q here, so the "converted:" line is printed and can be checked.
    EXPECT_NE(r.Out.find("converted: " + In("img/album.flac") + " -> "), std::string::npos) << r.Out;
    std::string joined;
    for (const std::string& name : Outputs()) joined += DecodedPcm(Out / name);
    EXPECT_EQ(Outputs().size(), 6u);
    EXPECT_EQ(joined.size(), GPcm->size());
    EXPECT_TRUE(joined == *GPcm) << "the tracks together are not the image";
  }
}

TEST_F(CliAlbum, TracksCarryTheSheetsTags) {
  // --tracks 1-2 selects only sheet tracks 1 and 2, with no hidden track 00.
  auto r = Convert({"-q", "-p", "mp3", "--tracks", "1-2", In("img/album.flac")});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  ASSERT_EQ(Outputs(), (std::vector<std::string>{"01 - One.mp3", "02 - Two.mp3"}));
  using TTags = std::map<std::string, std::string>;
  // Track 1 has no PERFORMER, so the album PERFORMER is expected as its artist. "1/5" counts the
  // five sheet tracks, and "2/3" comes from DISCNUMBER and TOTALDISCS.
  const TTags one{{"title", "One"},        {"artist", "The Band"},      {"album", "The Album"},
                  {"album_artist", "The Band"}, {"date", "2001"},       {"genre", "Test Genre"},
                  {"track", "1/5"},        {"disc", "2/3"},             {"comment", "ripped for a test"},
                  {"tsrc", "ABCDE0000001"}}; // in its own ID3v2 frame
  TTags got = ProbedTags(Out / "01 - One.mp3");
  for (auto& [key, value] : one) EXPECT_EQ(got[key], value) << key;
  EXPECT_EQ(got.count("cuesheet"), 0u);
  TTags two = ProbedTags(Out / "02 - Two.mp3");
  EXPECT_EQ(two["title"], "Two");
  // Track 2's own PERFORMER replaces the album one.
  EXPECT_EQ(two["artist"], "Guest");
  EXPECT_EQ(two["track"], "2/5");
  // Lossy tracks: within one MP3 frame of the track's length, as decoded.
  const int64_t frames[] = {416 - 225, 553 - 416};
  for (int i = 0; i < 2; ++i) {
    int64_t samples = int64_t(DecodedPcm(Out / (i == 0 ? "01 - One.mp3" : "02 - Two.mp3")).size()) / BytesPerSample;
    // 1152 samples is one MPEG-1 Layer III frame.
    EXPECT_NEAR(double(samples), double(frames[i] * FrameSamples), 1152) << i;
  }
}

TEST_F(CliAlbum, EmbeddedSheetSplitsAndNoCueKeepsTheImageWhole) {
  // The embedded sheet's FILE names x.wav, which does not exist, yet the FLAC that carries the
  // sheet is split.
  ASSERT_TRUE(MakeMedia({"-i", In("album.wav"), "-c:a", "flac", "-metadata", "CUESHEET=" + AlbumSheet("x.wav"),
                         "-metadata", "title=Whole", In("embedded/img.flac")}));
  // "2,4-5" mixes a single track and a range. Track 5 runs to the image's end.
  auto r = Convert({"-q", "-p", "flac", "--tracks", "2,4-5", In("embedded/img.flac")});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  ExpectRanges({{"02 - Two", 416, 553}, {"04 - Four", 686, 783}, {"05 - Five", 783, -1}}, ".flac", *GPcm);
  EXPECT_EQ(ProbedTags(Out / "02 - Two.flac").count("cuesheet"), 0u);

  fs::remove_all(Out.Path());
  fs::create_directories(Out.Path());
  // --no-cue ignores the embedded sheet. The one output takes the input's base name "img" and
  // holds every sample.
  r = Convert({"-q", "-p", "flac", "--no-cue", In("embedded/img.flac")});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  ExpectRanges({{"img", 0, -1}}, ".flac", *GPcm);
}

// Two files, the pregap of track 2 kept at the end of the first: prepended,
// it begins track 2 in the first file and the track goes on in the second.
// A file per track, each pregap kept at the start of its track's file:
// appended, it ends the previous track, which goes on in the next file.
TEST_F(CliAlbum, SheetsWithTheGapInAnotherFile) {
  // Cut at 416, track 2's INDEX 01, so its pregap 376..416 ends a.wav. Track 3 at b's 00:01:62 is
  // 137 frames in, that is 553.
  const std::string a = Slice(*GPcm, 0, 416), b = Slice(*GPcm, 416, -1);
  WriteFile(In("two/a.wav"), WavOf(a));
  WriteFile(In("two/b.wav"), WavOf(b));
  // One file per track, each pregap at the start of its track's file: 2.wav begins at 376, and its
  // INDEX 01 at 00:00:40 is 416.
  WriteFile(In("own/1.wav"), WavOf(Slice(*GPcm, 0, 376)));
  WriteFile(In("own/2.wav"), WavOf(Slice(*GPcm, 376, 553)));
  WriteFile(In("own/3.wav"), WavOf(Slice(*GPcm, 553, -1)));
  // FLAC seeks land on a frame before the pregap: the cut must not show it.
  for (const char* f : {"two/a", "two/b", "own/1", "own/2", "own/3"}) {
    // Inserts "flac" after the three-letter folder name, so "two/a" becomes "twoflac/a" and
    // "own/1" becomes "ownflac/1".
    std::string flac = std::string(f).replace(3, 0, "flac");
    ASSERT_TRUE(MakeMedia({"-i", In(std::string(f) + ".wav"), "-c:a", "flac", In(flac + ".flac")}));
  }
  const std::string sheet = "TITLE \"Two Files\"\nFILE \"a.wav\" WAVE\n"
                            "  TRACK 01 AUDIO\n    TITLE \"First\"\n    INDEX 01 00:00:00\n"
                            "  TRACK 02 AUDIO\n    TITLE \"Second\"\n    INDEX 00 00:05:01\n"
                            "FILE \"b.wav\" WAVE\n    INDEX 01 00:00:00\n"
                            "  TRACK 03 AUDIO\n    TITLE \"Third\"\n    INDEX 01 00:01:62\n";
  WriteFile(In("two/two.cue"), sheet);
  // The copies in twoflac and ownflac still name the .wav files, while only .flac files lie there.
  WriteFile(In("twoflac/two.cue"), sheet); // found by their base names
  const std::string own = "TITLE \"Own Files\"\nFILE \"1.wav\" WAVE\n"
                          "  TRACK 01 AUDIO\n    TITLE \"First\"\n    INDEX 01 00:00:00\n"
                          "FILE \"2.wav\" WAVE\n"
                          "  TRACK 02 AUDIO\n    TITLE \"Second\"\n    INDEX 00 00:00:00\n    INDEX 01 00:00:40\n"
                          "FILE \"3.wav\" WAVE\n"
                          "  TRACK 03 AUDIO\n    TITLE \"Third\"\n    INDEX 01 00:00:00\n";
  WriteFile(In("own/two.cue"), own);
  WriteFile(In("ownflac/two.cue"), own);
  const struct {
    const char* Gaps;
    const char* Folder;
    std::vector<TRange> Ranges; // frames of the whole album
  } cases[] = {
      {"append", "two", {{"01 - First", 0, 416}, {"02 - Second", 416, 553}, {"03 - Third", 553, -1}}},
      {"prepend", "two", {{"01 - First", 0, 376}, {"02 - Second", 376, 553}, {"03 - Third", 553, -1}}},
      {"prepend", "twoflac", {{"01 - First", 0, 376}, {"02 - Second", 376, 553}, {"03 - Third", 553, -1}}},
      {"drop", "two", {{"01 - First", 0, 376}, {"02 - Second", 416, 553}, {"03 - Third", 553, -1}}},
      {"append", "own", {{"01 - First", 0, 416}, {"02 - Second", 416, 553}, {"03 - Third", 553, -1}}},
      {"append", "ownflac", {{"01 - First", 0, 416}, {"02 - Second", 416, 553}, {"03 - Third", 553, -1}}},
      {"prepend", "own", {{"01 - First", 0, 376}, {"02 - Second", 376, 553}, {"03 - Third", 553, -1}}},
      {"drop", "own", {{"01 - First", 0, 376}, {"02 - Second", 416, 553}, {"03 - Third", 553, -1}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.Gaps) + " " + c.Folder);
    fs::remove_all(Out.Path());
    fs::create_directories(Out.Path());
    auto r = Convert({"-q", "-p", "wav", "--gaps", c.Gaps, In(std::string(c.Folder) + "/two.cue")});
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    ExpectRanges(c.Ranges, ".wav", *GPcm);
  }
  // The listing counts the prepended pregap in the track's length.
  auto info = RunProgram({Tool(), "--gaps", "prepend", "--info", In("two/two.cue")});
  // A prepended track 2 spans 376..553, 177 frames, so its length is 177/75 = 2.360 s.
  EXPECT_NE(info.Out.find("  2  00:00:00.000 +00:00:02.360  Second"), std::string::npos) << info.Out;
  // And the appended one in the length of the track it ends.
  info = RunProgram({Tool(), "--info", In("own/two.cue")});
  // With the default append, track 1 spans 0..416, and 416/75 = 5.5466 s is shown as 5.546, so
  // milliseconds are cut, not rounded.
  EXPECT_NE(info.Out.find("  1  00:00:00.000 +00:00:05.546  First"), std::string::npos) << info.Out;

  // The loudness of a track made of two files' audio is that of both parts:
  // the gain of a file holding just the track's samples, not its own part's.
  auto gainOf = [&](const std::vector<std::string>& AArgs, const std::string& AOutput) {
    fs::remove_all(Out.Path());
    fs::create_directories(Out.Path());
    std::vector<std::string> args{"-q", "-p", "flac", "--loudness", "tag"};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    auto r = Convert(args);
    EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    return tagreadback::ProbedTags(Out / AOutput)["replaygain_track_gain"];
  };
  const struct {
    const char* Gaps;
    const char* Folder;
    const char* Track;
    int64_t Start, OwnStart, End; // frames of the album: the track, and its own file's part
  } loud[] = {
      {"append", "own", "01 - First", 0, 0, 416},      // own part ends at 376
      {"prepend", "two", "02 - Second", 376, 416, 553}, // own part begins at 416
  };
  for (auto& c : loud) {
    SCOPED_TRACE(c.Track);
    WriteFile(In("loud/track.wav"), WavOf(Slice(*GPcm, c.Start, c.End)));
    // For track 1 of "own" the track ends at 416, but its own file 1.wav ends at 376, so that
    // case's own part stops there.
    WriteFile(In("loud/own.wav"), WavOf(Slice(*GPcm, c.OwnStart, c.End == 416 ? 376 : c.End)));
    const std::string whole = gainOf({In("loud/track.wav")}, "track.flac");
    const std::string own = gainOf({In("loud/own.wav")}, "own.flac");
    ASSERT_FALSE(whole.empty());
    // If both gains were equal, the sheet's gain could not show which samples it measured.
    ASSERT_NE(whole, own) << "the fixture cannot tell the parts apart";
    EXPECT_EQ(gainOf({"--gaps", c.Gaps, In(std::string(c.Folder) + "/two.cue")}, std::string(c.Track) + ".flac"),
              whole);
  }
}

TEST_F(CliAlbum, BadSheetsNameTheSheetAndLineAndConvertNothing) {
  // A valid one-track start reused by the failing sheets. Its album.wav is the copy in bad/.
  const std::string head = "FILE \"album.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  const struct {
    const char* Name;
    std::string Sheet;
    std::string Message;
  } cases[] = {
      {"missing audio", "FILE \"gone.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n",
       "line 1: the audio file \"gone.wav\" was not found"},
      {"beyond the end", head + "  TRACK 02 AUDIO\n    INDEX 01 00:12:00\n",
       "line 5: INDEX 01 of track 2 (00:12:00) lies beyond the end of"},
      {"backwards", head + "  TRACK 02 AUDIO\n    INDEX 01 00:04:00\n  TRACK 03 AUDIO\n    INDEX 01 00:03:00\n",
       "line 7: INDEX 01 of track 3 (00:03:00) lies before the index of line 5 (00:04:00)"},
      {"no INDEX 01", head + "  TRACK 02 AUDIO\n    INDEX 00 00:04:00\n", "line 4: track 2 has no INDEX 01"},
      {"not text", std::string("FILE \"album.wav\" WAVE\n\x01\x02\x00\xff", 26), "it is not a text file"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string sheet = In(std::string("bad/") + c.Name + ".cue");
    // skip_existing makes repeat copies a no-op, so every sheet except "missing audio" finds its
    // audio and fails only for its own fault.
    fs::copy_file(In("album.wav"), In("bad/album.wav"), fs::copy_options::skip_existing);
    WriteFile(sheet, c.Sheet);
    auto r = Convert({"-p", "flac", sheet});
    EXPECT_EQ(r.ExitCode, 1) << r.Out << r.Err;
    EXPECT_NE(r.Out.find("failed: " + sheet + ": " + c.Message), std::string::npos) << r.Out;
    // A bad sheet writes no output at all, not even part of the tracks.
    EXPECT_TRUE(Outputs().empty());
  }
  // An image whose sheet is bad converts whole, and says so.
  fs::copy_file(In("album.wav"), In("badimg/album.wav"));
  WriteFile(In("badimg/album.cue"), head + "  TRACK 02 AUDIO\n    INDEX 00 00:04:00\n");
  // Naming the image, not the sheet, turns a bad beside-it sheet into a note and exit 0, with the
  // image converted whole.
  auto r = Convert({"-p", "flac", In("badimg/album.wav")});
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("note: " + In("badimg/album.cue") + ", line 4: track 2 has no INDEX 01; \"" +
                       In("badimg/album.wav") + "\" is converted whole"),
            std::string::npos)
      << r.Out;
  EXPECT_EQ(Outputs(), std::vector<std::string>{"album.flac"});
}

TEST_F(CliAlbum, InfoListsTheTracks) {
  auto r = RunProgram({Tool(), "--info", In("img/album.cue")});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  // Track 2 starts at 416/75 = 5.546 s and lasts 137/75 = 1.826 s, cut to milliseconds. Track 2
  // shows its own PERFORMER after the title.
  for (const char* line : {"Album: The Album", "Album artist: The Band", "Date: 2001", "Disc: 2",
                           "  0  00:00:00.000 +00:00:03.000  ", "  1  00:00:03.000 +00:00:02.546  One",
                           "  2  00:00:05.546 +00:00:01.826  Two / Guest", "[isrc ABCDE0000001]"})
    EXPECT_NE(r.Out.find(line), std::string::npos) << line << "\n" << r.Out;
}

TEST_F(CliAlbum, FolderWithImageSheetAndTrackCopiesConvertsTheImageOnce) {
  fs::copy_file(In("img/album.flac"), In("lib/album.flac"));
  fs::copy_file(In("img/album.cue"), In("lib/album.cue"));
  // Each "0N copy.wav" holds the whole image's audio, not one track.
  for (int t = 1; t <= 5; ++t) fs::copy_file(In("album.wav"), In("lib/0" + std::to_string(t) + " copy.wav"));
  auto r = Convert({"-p", "flac", "-r", In("lib")});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  // Six outputs are only the image's tracks 00 to 05, so none of the copies is converted.
  EXPECT_EQ(Outputs().size(), 6u);
  EXPECT_NE(r.Err.find("01 copy.wav left out"), std::string::npos) << r.Err;
}

TEST_F(CliAlbum, ChaptersBecomeFilesOfTheirOwn) {
  // The image is 872*588 = 512736 samples, about 11626.7 ms, so the last chapter's END falls under
  // a millisecond short of the audio's end. The last file is still expected to hold every sample
  // to the end.
  WriteFile(In("ch/meta.txt"), ";FFMETADATA1\ntitle=Book\n"
                               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2500\ntitle=Intro\n"
                               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2500\nEND=5000\ntitle=Middle\n"
                               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=5000\nEND=11626\ntitle=End\n");
  // An audio book in MP4 keeps sample-exact time stamps (Matroska's are
  // milliseconds, and a cut there can only be as fine).
  ASSERT_TRUE(MakeMedia({"-i", In("album.wav"), "-i", In("ch/meta.txt"), "-map_metadata", "1", "-map_chapters",
                         "1", "-c:a", "alac", In("ch/book.m4a")}));
  auto r = Convert({"-q", "-p", "flac", "--split-chapters", In("ch/book.m4a")});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  // 2500 ms and 5000 ms at 44100 Hz are 110250 and 220500 samples, times four bytes each.
  const int64_t at25 = 110250 * BytesPerSample, at50 = 220500 * BytesPerSample;
  const std::pair<const char*, std::string> expected[] = {{"01 - Intro.flac", GPcm->substr(0, at25)},
                                                          {"02 - Middle.flac", GPcm->substr(at25, at50 - at25)},
                                                          {"03 - End.flac", GPcm->substr(at50)}};
  ASSERT_EQ(Outputs(), (std::vector<std::string>{"01 - Intro.flac", "02 - Middle.flac", "03 - End.flac"}));
  for (auto& [name, pcm] : expected) {
    std::string got = DecodedPcm(Out / name);
    EXPECT_EQ(got.size(), pcm.size()) << name;
    EXPECT_TRUE(got == pcm) << name;
  }
  EXPECT_EQ(ProbedTags(Out / "02 - Middle.flac")["title"], "Middle");
  EXPECT_EQ(ProbedTags(Out / "02 - Middle.flac")["track"], "2");
  // The chapter number and count are checked as separate tags, "2" and "3", not as "2/3".
  EXPECT_EQ(ProbedTags(Out / "02 - Middle.flac")["tracktotal"], "3");
}

} // namespace
