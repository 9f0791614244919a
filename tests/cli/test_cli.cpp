// sondel-convert end to end on generated files.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/TerminalText.h"
#include "tests/engine/test_encoder_media.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
using namespace encodertest;
namespace fs = std::filesystem;

namespace {

// Resolves the built sondel-convert program through BuiltProgram; Convert and the shell-started
// run in the protocol-name test both use this path.
std::string Tool() {
  return BuiltProgram("sondel-convert");
}

// Takes the arguments by value so the program path can be put in front as the first argument
// without changing the caller's vector; the returned ExitCode, Out and Err are what every test
// checks.
TRunResult Convert(std::vector<std::string> AArgs) {
  AArgs.insert(AArgs.begin(), Tool());
  return RunProgram(AArgs, 120);
}

// Substring test behind nearly every output check, so an expectation holds whatever else the tool
// prints around that line.
bool Has(const std::string& AText, const std::string& APart) {
  return AText.find(APart) != std::string::npos;
}

// Inputs under GDir are made once for the whole suite and shared by all tests, while Out is a
// fresh TTempDir for each test, so the outputs of one test never meet another's.
class Cli : public ::testing::Test {
protected:
  // Makes four stereo sine files in different codecs, of 0.3, 0.4, 0.5 and 0.6 seconds, plus a
  // two-second long.wav; the duration checks in later tests rest on these exact lengths, e.g. the
  // merge test expects 0.3 + 0.4 + 0.6.
  static void SetUpTestSuite() {
    GDir = new TTempDir();
    const std::pair<const char*, std::vector<std::string>> media[] = {
        {"one.wav", {"-c:a", "pcm_s16le"}},
        {"two.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
        {"three.ogg", {"-c:a", "libvorbis"}},
        {"four.flac", {"-c:a", "flac"}},
    };
    // d starts at 0.3 and grows by 0.1 per entry in the order of media: one.wav 0.3, two.mp3 0.4,
    // three.ogg 0.5, four.flac 0.6, which is the 0.3 + 0.1 * i that the profile test checks.
    double d = 0.3;
    for (auto& [name, codec] : media) {
      std::vector<std::string> args{"-f",  "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(d),
                                    "-ac", "2"};
      args.insert(args.end(), codec.begin(), codec.end());
      args.push_back((*GDir) / name);
      // ASSERT_TRUE in this void function only returns from SetUpTestSuite, so a failure leaves
      // the later files unmade.
      ASSERT_TRUE(MakeMedia(args));
      d += 0.1;
    }
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=330:duration=2", "-ac", "2", "-c:a",
                           "pcm_s16le", (*GDir) / "long.wav"}));
  }
  // Runs after the last test; GDir is reset so no dangling pointer to the removed folder remains.
  static void TearDownTestSuite() {
    delete GDir;
    GDir = nullptr;
  }
  static TTempDir* GDir;
  // Full path of a shared input; needs SetUpTestSuite to have run.
  static std::string In(const std::string& AName) { return (*GDir) / AName; }
  TTempDir Out;
};
TTempDir* Cli::GDir = nullptr;

TEST_F(Cli, UsageAndListing) {
  struct TCase {
    std::vector<std::string> Args;
    int Exit;
    const char* Says;
  };
  const TCase cases[] = {
      {{"--help"}, 0, "Usage: sondel-convert"},
      {{"--version"}, 0, "sondel-convert "},
      {{"--list-profiles"}, 0, " 0  FLAC"},
      {{}, 2, "no input file"},
      {{"--bogus", "x.wav"}, 2, "unknown option --bogus"},
      {{"--volume", "0", "x.wav"}, 2, "--volume"},
      {{"--volume=5001", "x.wav"}, 2, "--volume"},
      {{"-j", "0", "x.wav"}, 2, "-j: expected a whole number"},
      {{"--start", "1:75", "x.wav"}, 2, "hh:mm:ss"},
      {{"--start", "10", "--end", "00:00:05", "x.wav"}, 2, "--end must lie after --start"},
      {{"-p", "nosuch", "x.wav"}, 2, "no such profile"},
      {{"-p", "99", "x.wav"}, 2, "no such profile"},
      {{"--profile"}, 2, "needs a value"},
      {{"--loudness", "loud", "x.wav"}, 2, "--loudness: expected off, tag or normalize"},
      {{"--loudness", "normalize", "--target", "5", "x.wav"}, 2, "--target: expected a loudness"},
      {{"--loudness", "normalize", "--target", "nan", "x.wav"}, 2, "--target: expected a loudness"},
      {{"--target", "-20", "x.wav"}, 2, "--target needs --loudness normalize"},
      {{"--album", "x.wav"}, 2, "--album needs --loudness"},
  };
  for (auto& c : cases) {
    auto r = Convert(c.Args);
    // The fragment is streamed on failure so the failing case can be told apart inside the loop.
    EXPECT_EQ(r.ExitCode, c.Exit) << c.Says;
    // Out and Err are joined because the test does not fix which stream each message goes to.
    EXPECT_TRUE(Has(r.Out + r.Err, c.Says)) << c.Says << "\n" << r.Out << r.Err;
  }
}

// The profile list is read from --list-profiles itself, so each listed profile is converted
// without naming it here.
TEST_F(Cli, AFolderOfFilesConvertsWithEachProfile) {
  auto list = Convert({"--list-profiles"});
  ASSERT_EQ(list.ExitCode, 0);
  std::vector<std::pair<std::string, std::string>> profiles; // index, extension
  std::istringstream in(list.Out);
  // A line starts with the profile number and ends with its extension after the last space; atoi
  // skips leading blanks and stops at the first non-digit, so " 0  FLAC ..." gives index "0", and
  // the last word is appended to the names unchanged, so it must include its dot.
  for (std::string l; std::getline(in, l);) {
    auto dot = l.rfind(' ');
    profiles.emplace_back(std::to_string(std::atoi(l.c_str())), l.substr(dot + 1));
  }
  ASSERT_GE(profiles.size(), 11u);
  const std::vector<std::string> names{"one", "two", "three", "four"};
  for (auto& [index, ext] : profiles) {
    // Each profile writes into its own subfolder named by its index, so outputs of profiles
    // sharing an extension do not collide.
    std::string dir = Out / index;
    // File by file also with the audiobook profile, which merges by default.
    auto r = Convert({"-q", "-j", "2", "--no-merge", "-p", index, "-o", dir, In("one.wav"), In("two.mp3"),
                      In("three.ogg"), In("four.flac")});
    // The index is streamed so a failing profile can be identified.
    EXPECT_EQ(r.ExitCode, 0) << index << "\n" << r.Out << r.Err;
    for (size_t i = 0; i < names.size(); ++i) {
      std::string out = dir + "/" + names[i] + ext;
      ASSERT_TRUE(fs::exists(out)) << out;
      // The i-th name has the i-th duration from SetUpTestSuite, within 0.08 s.
      EXPECT_NEAR(DecodedDuration(out), 0.3 + 0.1 * double(i), 0.08) << out;
    }
  }
}

TEST_F(Cli, SummaryLinesProgressAndOverrides) {
  // --rate, --channels and --bitrate are given alongside the mp3 profile; the probes below show
  // these values end up in the output.
  auto r = Convert({"-p", "mp3", "--rate", "32000", "--channels", "1", "--bitrate", "96k", "-o",
                    Out.Path().string(), In("one.wav")});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  std::string out = Out / "one.mp3";
  EXPECT_TRUE(Has(r.Out, "converted: " + In("one.wav") + " -> " + out)) << r.Out;
  EXPECT_TRUE(Has(r.Err, "progress: one.wav")) << r.Err; // plain lines: not a terminal
  EXPECT_EQ(ProbeValue(out, "stream=sample_rate"), "32000");
  EXPECT_EQ(ProbeValue(out, "stream=channels"), "1");
  // ffprobe reports bit_rate in bits per second, so 96k reads as 96000.
  EXPECT_EQ(ProbeValue(out, "stream=bit_rate"), "96000");
}

// --channels 0 keeps each input's channel count, as the help says; a
// number sets it.
TEST_F(Cli, ChannelsZeroKeepsTheInputsChannels) {
  const std::string mono = Out / "mono.wav";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.3", "-ac", "1", mono}));
  // Each pair maps a --channels value to the expected channel count: 0 keeps the mono input's 1, 2
  // gives 2.
  const std::pair<std::string, std::string> cases[] = {{"0", "1"}, {"2", "2"}};
  for (const auto& [channels, expected] : cases) {
    // A fresh folder per case, so the second run does not find mono.mp3 already there and get a
    // renamed output.
    TTempDir dir;
    auto r = Convert({"-p", "mp3", "--channels", channels, "-o", dir.Path().string(), mono});
    ASSERT_EQ(r.ExitCode, 0) << channels << r.Out << r.Err;
    EXPECT_EQ(ProbeValue(dir / "mono.mp3", "stream=channels"), expected) << channels;
  }
  // Nine channels is refused as a usage error.
  auto r = Convert({"-p", "mp3", "--channels", "9", "-o", Out.Path().string(), mono});
  EXPECT_EQ(r.ExitCode, 2) << r.Out << r.Err;
}

// ffmpeg's ebur128 filter: the integrated loudness of its summary.
double IntegratedLoudness(const std::string& AFile) {
  // Runs ffmpeg's ebur128 filter and takes the last "I:" in stderr, which belongs to the closing
  // summary; atof stops at the unit, and NAN when no summary is found makes EXPECT_NEAR fail.
  auto r =
      RunProgram({"ffmpeg", "-nostats", "-hide_banner", "-i", AFile, "-af", "ebur128", "-f", "null", "-"});
  size_t at = r.Err.rfind("I:");
  return at == std::string::npos ? NAN : std::atof(r.Err.c_str() + at + 2);
}

TEST_F(Cli, LoudnessIsMeasuredFirstThenNormalisedOrTagged) {
  // Profile 0 is the FLAC entry of the listing, so the normalised output is long.flac.
  auto r = Convert(
      {"-p", "0", "--loudness", "normalize", "--target", "-20", "-o", Out.Path().string(), In("long.wav")});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_TRUE(Has(r.Out, "loudness: Loudness of \"long.wav\": ")) << r.Out;
  EXPECT_TRUE(Has(r.Out, "; gain ")) << r.Out;
  EXPECT_TRUE(Has(r.Err, "progress: measuring loudness 100%")) << r.Err;
  // The measuring pass must be reported before the file's conversion progress begins.
  EXPECT_LT(r.Err.find("measuring loudness"), r.Err.find("progress: long.wav")) << r.Err;
  // The normalised file must measure within 0.3 of the -20 target.
  EXPECT_NEAR(IntegratedLoudness(Out / "long.flac"), -20, 0.3);

  // Tag mode with --album writes ReplayGain tags; -q leaves stdout empty, as the next check
  // requires.
  r = Convert({"-q", "-p", "mp3", "--loudness", "tag", "--album", "-o", (Out / "tags").c_str(),
               In("long.wav"), In("four.flac")});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(r.Out, "");
  std::string a = ProbeValue(Out / "tags/long.mp3", "format_tags=REPLAYGAIN_ALBUM_GAIN");
  EXPECT_TRUE(Has(a, " dB")) << a;
  // Both files carry the same album gain, as it is one value for the whole set of inputs.
  EXPECT_EQ(a, ProbeValue(Out / "tags/four.mp3", "format_tags=REPLAYGAIN_ALBUM_GAIN"));
}

TEST_F(Cli, MergeGivesOneFileWithTheSumOfTheDurations) {
  // Without -p the merged output is FLAC, named Joined.flac.
  auto r =
      Convert({"-q", "--merge", "-o", Out.Path().string(), In("one.wav"), In("two.mp3"), In("four.flac")});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  std::string out = Out / "Joined.flac";
  ASSERT_TRUE(fs::exists(out));
  // The merged length is the sum of the three inputs: 0.3 + 0.4 + 0.6 = 1.3 s.
  EXPECT_NEAR(DecodedDuration(out), 0.3 + 0.4 + 0.6, 0.1);
  // Exactly one entry in Out shows that no per-file outputs were written beside the merged one.
  EXPECT_EQ(std::distance(fs::directory_iterator(Out.Path()), fs::directory_iterator()), 1);
}

TEST_F(Cli, VideoIsKeptOnlyWhenAsked) {
  std::string clip = Out / "clip.mp4", srt = Out / "clip.srt", in = Out / "clip.mkv";
  WriteFile(srt, "1\n00:00:00,200 --> 00:00:00,900\nHello\n\n");
  // A clip with picture and AAC sound is made first, then muxed with the SRT into clip.mkv, giving
  // an input with video, audio and subtitle streams.
  ASSERT_TRUE(
      MakeMedia({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                 "sine=frequency=440:duration=1", "-c:v", "mpeg4", "-c:a", "aac", "-shortest", clip}));
  ASSERT_TRUE(MakeMedia(
      {"-i", clip, "-i", srt, "-map", "0", "-map", "1", "-c:v", "copy", "-c:a", "copy", "-c:s", "srt", in}));
  std::string video = Out / "video", audio = Out / "audio";
  // With --video and no options the mkv output gets h264 video, aac sound and ass subtitles.
  auto r = Convert({"-q", "-p", "m4a", "--container", "mkv", "--video", "-o", video, in});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  std::string out = video + "/clip.mkv";
  EXPECT_EQ(ProbeValue(out, "stream=codec_name", "v:0"), "h264");
  EXPECT_EQ(ProbeValue(out, "stream=codec_name", "a:0"), "aac");
  EXPECT_EQ(ProbeValue(out, "stream=codec_name", "s:0"), "ass");
  // Other encoders by name.
  r = Convert({"-q", "-p", "m4a", "--container", "mkv", "--video", "--options", "vcodec=mpeg4\nscodec=srt",
               "-o", video + "2", in});
  // --options takes newline-separated key=value lines; vcodec and scodec pick the encoders by
  // name.
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(ProbeValue(video + "2/clip.mkv", "stream=codec_name", "v:0"), "mpeg4");
  // ffprobe names the srt encoder's stream "subrip".
  EXPECT_EQ(ProbeValue(video + "2/clip.mkv", "stream=codec_name", "s:0"), "subrip");
  // Without --video the same output has sound only.
  r = Convert({"-q", "-p", "m4a", "--container", "mkv", "-o", audio, in});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  // An empty probe result means the output has no stream of that type.
  EXPECT_EQ(ProbeValue(audio + "/clip.mkv", "stream=codec_type", "v"), "");
  EXPECT_EQ(ProbeValue(audio + "/clip.mkv", "stream=codec_type", "s"), "");
  EXPECT_EQ(ProbeValue(audio + "/clip.mkv", "stream=codec_name", "a:0"), "aac");
  // A container name with a slash is refused as a usage error.
  EXPECT_EQ(Convert({"--container", "a/b", in}).ExitCode, 2);
}

TEST_F(Cli, VideoOptionLinesReachTheConversion) {
  std::string in = Out / "in.mkv";
  ASSERT_TRUE(
      MakeMedia({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
                 "sine=frequency=440:duration=2", "-c:v", "mpeg4", "-c:a", "aac", "-shortest", in}));
  // Counts the packets of the first video stream with ffprobe and returns the number as text.
  auto frames = [](const std::string& AFile) {
    return RunProgram({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                       "stream=nb_read_packets", "-of", "csv=p=0", AFile})
        .Out;
  };
  // A constant frame rate into a container that allows a variable one.
  auto r = Convert({"-q", "-p", "m4a", "--container", "mkv", "--video", "--options",
                    "vcodec=mpeg4\nr=30\nvsync=1\nvlang=fra\nalang=ger", "-o", Out / "cfr", in});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  std::string ref = Out / "ref.mkv";
  // Reference made by ffmpeg directly with the same rate and vsync settings.
  ASSERT_TRUE(MakeMedia({"-i", in, "-c:v", "mpeg4", "-r", "30", "-vsync", "1", ref}));
  // 50 pictures at 25/s become 59 at 30/s (six for every five; the last
  // picture is not stretched over its duration, where the tool adds one).
  const int got = std::atoi(frames(Out / "cfr/in.mkv").c_str());
  EXPECT_EQ(got, 59);
  // The tool's count may differ from the reference by one picture.
  EXPECT_NEAR(got, std::atoi(frames(ref).c_str()), 1);
  // vlang and alang set the language tag of the video and audio streams.
  EXPECT_EQ(ProbeValue(Out / "cfr/in.mkv", "stream_tags=language", "v:0"), "fra");
  EXPECT_EQ(ProbeValue(Out / "cfr/in.mkv", "stream_tags=language", "a:0"), "ger");
  // A value the conversion cannot take is refused before anything is made.
  r = Convert({"-q", "-p", "m4a", "--video", "--options", "vsync=often", "-o", Out / "bad", in});
  // The bad vsync value ends the run with exit 2, names the option, and leaves no output file.
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_TRUE(Has(r.Err, "vsync")) << r.Err;
  EXPECT_FALSE(fs::exists(Out / "bad/in.m4a"));
}

TEST_F(Cli, SubtitlesGetAnEncoderTheContainerTakesOrANote) {
  std::string clip = Out / "clip.mp4", srt = Out / "clip.srt", in = Out / "clip.mkv";
  WriteFile(srt, "1\n00:00:00,200 --> 00:00:00,900\nHello\n\n");
  ASSERT_TRUE(
      MakeMedia({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                 "sine=frequency=440:duration=1", "-c:v", "mpeg4", "-c:a", "aac", "-shortest", clip}));
  ASSERT_TRUE(MakeMedia(
      {"-i", clip, "-i", srt, "-map", "0", "-map", "1", "-c:v", "copy", "-c:a", "copy", "-c:s", "srt", in}));
  struct TCase {
    const char* Container;
    const char* Codec; // empty: left out, with a note
  } cases[] = {{"mp4", "mov_text"}, {"mov", "mov_text"}, {"mkv", "ass"}, {"avi", ""}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.Container);
    std::string folder = Out / c.Container, out = folder + "/clip." + c.Container;
    auto r = Convert({"-p", "m4a", "--container", c.Container, "--video", "--options", "vcodec=mpeg4", "-o",
                      folder, in});
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    EXPECT_EQ(ProbeValue(out, "stream=codec_name", "v:0"), "mpeg4");
    EXPECT_EQ(ProbeValue(out, "stream=codec_name", "s:0"), c.Codec);
    // Stream #2 is the subtitle, after video #0 and audio #1 of the input.
    const bool noted = Has(r.Out, "subtitle stream #2 (subrip) is left out");
    EXPECT_EQ(noted, std::string(c.Codec).empty()) << r.Out;
    // Where a subtitle was written, it is extracted back to SRT to show the cue text survived the
    // conversion.
    if (*c.Codec) {
      auto text = RunProgram({"ffmpeg", "-v", "error", "-i", out, "-map", "0:s:0", "-f", "srt", "-"});
      EXPECT_TRUE(Has(text.Out, "Hello")) << text.Out;
    }
  }
}

TEST_F(Cli, StartAndEndTrimEveryFile) {
  // Both hh:mm:ss.fff and m:ss.f forms are accepted; long.wav cut from 0.5 to 1.5 s leaves 1.0 s.
  auto r = Convert({"-q", "-p", "wav", "--start", "00:00:00.500", "--end", "0:01.5", "-o",
                    Out.Path().string(), In("long.wav"), In("four.flac")});
  // four.flac (0.6 s) starts before 0.5 s ends: 0.1 s remain.
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_NEAR(DecodedDuration(Out / "long.wav"), 1.0, 0.03);
  EXPECT_NEAR(DecodedDuration(Out / "four.wav"), 0.1, 0.03);
}

TEST_F(Cli, ACorruptFileIsReportedAndTheOthersConvert) {
  std::string bad = Out / "bad.wav";
  // The explicit length of 24 keeps the NUL bytes, where the plain C-string constructor would stop
  // at the first one.
  WriteFile(bad, std::string("RIFF\x10\0\0\0WAVEjunkjunkjunk", 24));
  std::string dir = Out / "o";
  auto r = Convert({"-o", dir, In("one.wav"), bad, In("two.mp3")});
  EXPECT_EQ(r.ExitCode, 1) << r.Out << r.Err;
  EXPECT_TRUE(Has(r.Out, "failed: " + bad + ": ")) << r.Out;
  EXPECT_TRUE(Has(r.Out, "converted: " + In("one.wav"))) << r.Out;
  EXPECT_TRUE(Has(r.Out, "converted: " + In("two.mp3"))) << r.Out;
  EXPECT_TRUE(fs::exists(dir + "/one.flac"));
  EXPECT_TRUE(fs::exists(dir + "/two.flac"));
  EXPECT_FALSE(fs::exists(dir + "/bad.flac"));
}

TEST_F(Cli, ADamagedFileConvertsWhatCanBeReadAndIsToldEvenWhenQuiet) {
  // Cut off in the middle of a frame, which cannot be decoded: of two
  // seconds the rest converts; of 0.6 seconds nothing can be decoded (the
  // decoder gets all of it as one packet), which is no conversion.
  std::string whole = Out / "whole.flac", cut = Out / "cut.flac", lost = Out / "lost.flac";
  ASSERT_TRUE(
      MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ac", "2", "-c:a", "flac", whole}));
  std::string bytes = ReadFile(whole);
  // Keeps the first 60 percent of the bytes; for the two-second file the readable part must decode
  // to between 0.5 and 1.9 s.
  WriteFile(cut, bytes.substr(0, bytes.size() * 6 / 10));
  bytes = ReadFile(In("four.flac"));
  WriteFile(lost, bytes.substr(0, bytes.size() * 6 / 10));
  std::string dir = Out / "o";
  auto r = Convert({"-q", "-p", "mp3", "-o", dir, cut, In("one.wav")});
  // Damage is no failure: exit 0, and with -q stdout holds exactly the one damaged line, naming
  // one lost packet and the output.
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(r.Out, "damaged: " + cut + ": 1 packet could not be decoded and is missing from \"" + dir +
                       "/cut.mp3\"\n")
      << r.Err;
  const double d = DecodedDuration(dir + "/cut.mp3");
  EXPECT_GT(d, 0.5);
  EXPECT_LT(d, 1.9);
  // An intact file has no such line.
  r = Convert({"-p", "mp3", "-o", dir, "--overwrite", In("one.wav")});
  EXPECT_FALSE(Has(r.Out, "damaged:")) << r.Out;
  r = Convert({"-p", "mp3", "-o", dir, lost});
  // A file of which nothing decodes fails with exit 1 and leaves no output.
  EXPECT_EQ(r.ExitCode, 1) << r.Out << r.Err;
  EXPECT_TRUE(Has(r.Out, "failed: " + lost + ": ")) << r.Out;
  EXPECT_TRUE(Has(r.Out, "nothing of it could be decoded")) << r.Out;
  EXPECT_FALSE(fs::exists(dir + "/lost.mp3"));
}

// The input sits in the output folder with the default FLAC format, so the output name would be
// the input's own.
TEST_F(Cli, AFileConvertedIntoItsOwnFolderAndFormatIsKept) {
  std::string own = Out / "song.flac";
  fs::copy_file(In("four.flac"), own);
  std::string before = ReadFile(own);
  // Twice: the second run keeps the first run's output too.
  for (int run = 1; run <= 2; ++run) {
    auto r = Convert({"-q", "-o", Out.Path().string(), own});
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    EXPECT_EQ(ReadFile(own), before);
    // Run 1 writes "song (1).flac"; run 2 finds that taken too and writes "song (2).flac", while
    // the input stays byte for byte the same.
    std::string out = Out / ("song (" + std::to_string(run) + ").flac");
    EXPECT_TRUE(Has(r.Out, "renamed: " + own + ": ")) << r.Out;
    EXPECT_NEAR(DecodedDuration(out), 0.6, 0.05);
  }
}

TEST_F(Cli, AnExistingOutputUnderEachPolicy) {
  const std::string existing = Out / "one.flac";
  const std::string earlier = "an earlier song of the same name";
  struct TCase {
    std::vector<std::string> Flags;
    std::string Says;    // the line about the existing file
    std::string Written; // the output converted into; empty: none
    bool Kept;
  };
  // Default renames the output, --overwrite replaces the old file, --skip-existing keeps it and
  // converts nothing.
  const TCase cases[] = {
      {{},
       "renamed: " + In("one.wav") + ": \"" + existing + "\" already exists; the new file is \"" +
           (Out / "one (1).flac") + "\"",
       "one (1).flac",
       true},
      {{"--overwrite"},
       "replaced: " + In("one.wav") + ": \"" + existing + "\" already exists and is replaced",
       "one.flac",
       false},
      {{"--skip-existing"},
       "skipped: " + In("one.wav") + ": \"" + existing +
           "\" already exists and is kept; nothing is converted",
       "",
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Says);
    // Out is emptied before each case so the file count below reflects this case alone.
    for (auto& e : fs::directory_iterator(Out.Path())) fs::remove(e.path());
    WriteFile(existing, earlier);
    std::vector<std::string> args = c.Flags;
    args.insert(args.end(), {"-q", "-o", Out.Path().string(), In("one.wav")});
    auto r = Convert(args);
    EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    EXPECT_TRUE(Has(r.Out, c.Says + "\n")) << r.Out;
    // Kept is checked by content: only the old text means the earlier file survived.
    EXPECT_EQ(ReadFile(existing) == earlier, c.Kept);
    if (!c.Written.empty()) {
      EXPECT_NEAR(DecodedDuration(Out / c.Written), 0.3, 0.05);
    }
    size_t files = size_t(std::distance(fs::directory_iterator(Out.Path()), fs::directory_iterator()));
    // Two files when the old one is kept and a renamed output was written; one otherwise, as
    // overwrite replaces it and skip writes nothing.
    EXPECT_EQ(files, c.Kept && !c.Written.empty() ? 2u : 1u);
  }
  // The two policies together are a usage error.
  auto r = Convert({"--overwrite", "--skip-existing", In("one.wav")});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_TRUE(Has(r.Err, "cannot be used together")) << r.Err;
}

TEST_F(Cli, NamesThatBeginLikeAProtocolAreFilesOfThatName) {
  // A relative output folder "file:." and an input named "file:song.wav"
  // are a folder and a file of those names: neither "." nor "song.wav".
  fs::copy_file(In("one.wav"), Out / "file:song.wav");
  fs::copy_file(In("long.wav"), Out / "song.wav");
  const std::string earlier = "an earlier song of the same name";
  WriteFile(Out / "song.flac", earlier);
  // The tool is started through sh so the relative names resolve in Out; "$0" and "$1" take the
  // two arguments after the script.
  auto r = RunProgram({"sh", "-c", "cd \"$0\" && exec \"$1\" -q -p flac -o file:. file:song.wav",
                       Out.Path().string(), Tool()});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  // song.flac untouched, and no file:song.flac in Out, show the output went to neither "." nor a
  // stripped name, but into the folder "file:.".
  EXPECT_EQ(ReadFile(Out / "song.flac"), earlier);
  EXPECT_FALSE(fs::exists(Out / "file:song.flac"));
  EXPECT_NEAR(DecodedDuration(Out / "file:./file:song.flac"), 0.3, 0.05);
}

TEST_F(Cli, NamesLongerThanTheFileSystemAllowsEndThePlanningWithTheirReason) {
  // Two inputs of 251-byte names without extension: each output name is one
  // byte too long. A third file converts.
  std::vector<std::string> longNames{Out / std::string(251, 'a'), Out / std::string(251, 'b')};
  for (auto& n : longNames) fs::copy_file(In("one.wav"), n);
  std::string dir = Out / "o";
  auto r = Convert({"-q", "-o", dir, longNames[0], longNames[1], In("two.mp3")});
  EXPECT_EQ(r.ExitCode, 1) << r.Out << r.Err;
  for (auto& n : longNames)
    EXPECT_TRUE(Has(r.Out, "failed: " + n + ": Cannot set output file: Cannot use the output file \""))
        << r.Out;
  // Besides the two, the MP3's lossless output is told of.
  EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 3) << r.Out;
  EXPECT_TRUE(Has(r.Out, "note: \"" + In("two.mp3") + "\": the source is lossy")) << r.Out;
  EXPECT_TRUE(Has(r.Out, "File name too long")) << r.Out;
  EXPECT_NEAR(DecodedDuration(dir + "/two.flac"), 0.4, 0.06);
}

TEST_F(Cli, TextFromFilesReachesTheTerminalEscaped) {
  // Tags that would retitle and clear a terminal, and forge a line.
  std::string tagged = Out / "tagged.mp3";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=duration=0.2", "-metadata", "title=\x1b]0;pwned\a\x1b[2J",
                         "-metadata", "artist=Bob\r\nfailed: /etc/passwd: forged", "-metadata",
                         "comment=one\ntwo\xe2\x80\xae", "-c:a", "libmp3lame", tagged}));
  auto r = Convert({"--info", tagged});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  // Control bytes from tags are printed as \xNN escapes, so the sequences stay visible text.
  EXPECT_TRUE(Has(r.Out, ": \\x1B]0;pwned\\x07\\x1B[2J\n")) << r.Out;
  EXPECT_TRUE(Has(r.Out, ": Bob\\r\\nfailed: /etc/passwd: forged\n")) << r.Out;
  EXPECT_TRUE(Has(r.Out, ": one\\ntwo\\u202E\n")) << r.Out;
  // The line break in the artist tag is escaped, so no output line begins with the forged
  // "failed:".
  EXPECT_FALSE(Has(r.Out, "\nfailed:")) << r.Out;
  // Every byte of stdout is printable or a newline.
  for (unsigned char c : r.Out) EXPECT_TRUE(c >= 0x20 || c == '\n') << int(c);

  // A file name with a line break in the status lines of a conversion.
  std::string odd = Out / "odd\nfailed: name\x1b[1m.wav";
  fs::copy_file(In("one.wav"), odd);
  r = Convert({"-o", (Out / "o").c_str(), odd});
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_TRUE(Has(r.Out, "converted: " + (Out / "odd\\nfailed: name\\x1B[1m.wav") + " -> ")) << r.Out;
  EXPECT_TRUE(Has(r.Err, "progress: odd\\nfailed: name\\x1B[1m.wav ")) << r.Err;
  for (unsigned char c : r.Out + r.Err) EXPECT_TRUE(c >= 0x20 || c == '\n') << int(c);
  // Usage errors echo what was typed, escaped.
  r = Convert({"--bogus\x1b[2J"});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_TRUE(Has(r.Err, "unknown option --bogus\\x1B[2J")) << r.Err;
}

TEST(TerminalText, EscapesWhatATerminalWouldObey) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain /music/Ä曲 song.flac", "plain /music/Ä曲 song.flac"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1b[2J\x07\x7f", "\\x1B[2J\\x07\\x7F"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\xc2\x9b"
       "31m",
       "\\u009B31m"}, // C1 control sequence introducer
      {"\xe2\x80\xae"
       "gpj.exe",
       "\\u202Egpj.exe"},                            // right-to-left override
      {"\xe2\x80\xa8", "\\u2028"},                   // line separator
      {"\xff\xfe bad \xc3", "\\xFF\\xFE bad \\xC3"}, // not UTF-8
      {"\xc0\xaf overlong", "\\xC0\\xAF overlong"},
      {"back\\slash", "back\\slash"},
  };
  for (auto& [in, out] : cases) EXPECT_EQ(TerminalText(in), out) << in;
}

TEST_F(Cli, InfoNamesTheRealReason) {
  std::string empty = Out / "empty.wav";
  WriteFile(empty, "");
  std::string fifo = Out / "pipe.wav";
  // A FIFO is expected to be refused by file type, with "not a regular file".
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string junk = Out / "junk.mp3";
  WriteFile(junk, "this is no media at all, only words");
  std::vector<std::pair<std::string, std::string>> cases = {
      {Out / "missing.wav", "No such file or directory"},
      {Out.Path().string(), "Is a directory; use -r to convert the media files in it and in its subfolders"},
      {empty, "the file is empty"},
      {fifo, "not a regular file"},
      {junk, "File " + junk + " is not a valid media file or its format is not supported."},
  };
  std::string locked = Out / "locked.wav";
  fs::copy_file(In("one.wav"), locked);
  // Mode 0 clears every permission bit.
  chmod(locked.c_str(), 0);
  if (geteuid() != 0) cases.emplace_back(locked, "Permission denied"); // root reads it anyway
  for (auto& [file, reason] : cases) {
    auto r = Convert({"--info", file});
    EXPECT_EQ(r.ExitCode, 1) << file;
    // The whole of stdout must be exactly one failed line naming the real reason.
    EXPECT_EQ(r.Out, "failed: " + file + ": " + reason + "\n");
  }
  // One failing file among good ones still fails the run.
  auto r = Convert({"--info", In("one.wav"), empty});
  // A good file with a failing one still ends with exit 1, and the good file's information is
  // still printed.
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_TRUE(Has(r.Out, "Format Name: wav")) << r.Out;
}

TEST_F(Cli, NamesOpenAsTheyAreInANonUtf8Locale) {
  std::string name = Out / "Ä….flac";
  fs::copy_file(In("four.flac"), name);
  std::vector<std::string> locales{"C"};
  // The Latin-1 locale is built into Out, and LOCPATH points there so it can be found.
  std::string latin1 = MakeLatin1Locale(Out.Path().string());
  if (!latin1.empty()) locales.push_back(latin1);
  setenv("LOCPATH", Out.Path().c_str(), 1);
  for (auto& l : locales) {
    SCOPED_TRACE(l);
    // Each locale is set through LC_ALL for the conversions that follow.
    setenv("LC_ALL", l.c_str(), 1);
    auto info = Convert({"--info", name});
    EXPECT_EQ(info.ExitCode, 0) << info.Out;
    EXPECT_TRUE(Has(info.Out, "File Name: " + name + "\n")) << info.Out;
    std::string dir = Out / ("o-" + l);
    auto r = Convert({"-q", "-p", "mp3", "-o", dir, name});
    EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    EXPECT_NEAR(DecodedDuration(dir + "/Ä….mp3"), 0.6, 0.06);
  }
  // Both variables are cleared so later tests do not run with them.
  unsetenv("LC_ALL");
  unsetenv("LOCPATH");
  // The skip comes only after the C-locale part has run and been checked.
  if (latin1.empty()) GTEST_SKIP() << "no Latin-1 locale could be built (Debian's locales package)";
}

TEST_F(Cli, InfoPrintsEachFilesInformation) {
  auto r = Convert({"--info", In("one.wav"), In("two.mp3")});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_TRUE(Has(r.Out, In("one.wav")));
  EXPECT_TRUE(Has(r.Out, In("two.mp3")));
  // The test expects the sample rate 44100 in the information printed.
  EXPECT_TRUE(Has(r.Out, "44100")) << r.Out;
  std::string bad = Out / "bad.mp3";
  WriteFile(bad, "");
  // An empty file given first is reported as failed, and the run ends with exit 1.
  r = Convert({"--info", bad, In("one.wav")});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_TRUE(Has(r.Out, "failed: " + bad)) << r.Out;
}

} // namespace
