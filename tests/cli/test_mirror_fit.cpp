// What a library's outputs keep of their sources: audio that already fits
// the profile copied packet for packet (and what makes it encoded again),
// "Original" rates and depths capped, fewer bits dithered, and the note for
// a lossless output of a lossy source.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

TRunResult Convert(std::vector<std::string> AArgs) {
  AArgs.insert(AArgs.begin(), BuiltProgram("sondel-convert"));
  return RunProgram(AArgs, 300);
}

// The size and hash of every audio packet's data, as the file holds them
// (the side data a demuxer adds, such as tags, left out).
std::vector<std::string> PacketHashes(const std::string& AFile) {
  TRunResult r = RunProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                             "packet=size,data_hash", "-show_data_hash", "MD5", "-of", "default=nw=1", AFile});
  std::vector<std::string> packets;
  std::istringstream in(r.Out);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("size=", 0) == 0 || l.rfind("data_hash=", 0) == 0) packets.push_back(l);
  return packets;
}

std::string Probe(const std::string& AFile, const std::string& AEntries) {
  TRunResult r =
      RunProgram({"ffprobe", "-v", "error", "-show_entries", AEntries, "-of", "default=nw=1:nk=1", AFile});
  return r.Out;
}

struct TFitCase {
  const char* Name;
  std::vector<std::string> Encode; // ffmpeg's output options of the source
  const char* SourceExt;
  std::vector<std::string> Args; // sondel-convert's, besides --copy-fitting
  const char* OutputExt;
  bool Copied;
};

TEST(MirrorFit, AudioThatFitsIsCopiedAsItIs) {
  const TFitCase cases[] = {
      {"mp3 below the profile's rate", {"-c:a", "libmp3lame", "-b:a", "128k"}, ".mp3", {"-p", "mp3"}, ".mp3", true},
      {"mp3 at the rate asked", {"-c:a", "libmp3lame", "-b:a", "128k"}, ".mp3", {"-p", "mp3", "--bitrate", "128k"},
       ".mp3", true},
      {"mp3 above the rate asked", {"-c:a", "libmp3lame", "-b:a", "256k"}, ".mp3",
       {"-p", "mp3", "--bitrate", "192k"}, ".mp3", false},
      {"aac into m4a", {"-c:a", "aac", "-b:a", "96k"}, ".m4a", {"-p", "m4a"}, ".m4a", true},
      {"opus", {"-c:a", "libopus", "-b:a", "64k"}, ".opus", {"-p", "opus"}, ".opus", true},
      {"vorbis", {"-c:a", "libvorbis", "-b:a", "96k"}, ".ogg", {"-p", "ogg"}, ".ogg", true},
      {"another sample rate", {"-c:a", "libmp3lame", "-b:a", "128k", "-ar", "48000"}, ".mp3", {"-p", "mp3"}, ".mp3",
       false},
      {"flac to mp3", {"-c:a", "flac"}, ".flac", {"-p", "mp3"}, ".mp3", false},
      {"a volume", {"-c:a", "libmp3lame", "-b:a", "128k"}, ".mp3", {"-p", "mp3", "--volume", "50"}, ".mp3", false},
      {"a trim", {"-c:a", "libmp3lame", "-b:a", "128k"}, ".mp3", {"-p", "mp3", "--start", "00:00:00.500"}, ".mp3",
       false},
      {"loudness", {"-c:a", "libmp3lame", "-b:a", "128k"}, ".mp3", {"-p", "mp3", "--loudness", "tag"}, ".mp3",
       false},
  };
  for (const TFitCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    const std::string source = dir / (std::string("song") + c.SourceExt);
    std::vector<std::string> make{"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ac", "2"};
    if (std::find(c.Encode.begin(), c.Encode.end(), "-ar") == c.Encode.end()) make.insert(make.end(), {"-ar", "44100"});
    if (std::string(c.SourceExt) == ".opus") make.erase(make.end() - 2, make.end());
    make.insert(make.end(), c.Encode.begin(), c.Encode.end());
    make.insert(make.end(), {"-metadata", "title=Sine", source});
    ASSERT_TRUE(MakeMedia(make));
    const std::string output = dir / (std::string("out/song") + c.OutputExt);
    std::vector<std::string> args = c.Args;
    args.insert(args.end(), {"--copy-fitting", "--tag", "album=Mirrored", "--chunks", "1", "-o", dir / "out", source});

    std::vector<std::string> dry = args;
    dry.push_back("--dry-run");
    TRunResult planned = Convert(dry);
    EXPECT_EQ(planned.ExitCode, 0) << planned.Out << planned.Err;
    EXPECT_NE(planned.Out.find((c.Copied ? "copy: " : "convert: ") + source + " -> " + output), std::string::npos)
        << planned.Out;

    TRunResult r = Convert(args);
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    EXPECT_NE(r.Out.find((c.Copied ? "copied: " : "converted: ") + source + " -> " + output), std::string::npos)
        << r.Out;
    EXPECT_EQ(r.Out.find("(1 copied)") != std::string::npos, c.Copied) << r.Out;
    const std::vector<std::string> packets = PacketHashes(source);
    ASSERT_GT(packets.size(), 20u);
    if (c.Copied)
      EXPECT_EQ(PacketHashes(output), packets);
    else
      EXPECT_NE(PacketHashes(output), packets);
    // The tags are written as for any output: the source's and those asked.
    const std::string tags = Probe(output, "format_tags=title,album:stream_tags=title,album");
    EXPECT_NE(tags.find("Sine"), std::string::npos) << tags;
    EXPECT_NE(tags.find("Mirrored"), std::string::npos) << tags;
  }
}

// The samples of a file as 32-bit integers (a 16-bit file's in the upper
// half), decoded by ffmpeg.
std::vector<int32_t> Samples(const std::string& AFile) {
  TRunResult r = RunProgram({"ffmpeg", "-v", "error", "-i", AFile, "-f", "s32le", "-"});
  std::vector<int32_t> s(r.Out.size() / 4);
  std::memcpy(s.data(), r.Out.data(), s.size() * 4);
  return s;
}

TEST(MirrorFit, FewerBitsAreDitheredUnlessAskedNotTo) {
  TTempDir dir;
  // A quiet tone of 24 bits: its lowest 8 bits are not zero.
  const std::string source = dir / "deep.flac";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "aevalsrc=0.01*sin(2*PI*997*t):s=96000:d=1", "-c:a", "flac",
                         "-sample_fmt", "s32", source}));
  ASSERT_EQ(Probe(source, "stream=bits_per_raw_sample"), "24\n");
  const std::vector<int32_t> in = Samples(source);
  ASSERT_GT(in.size(), 90000u);

  auto run = [&](const std::string& AName, std::vector<std::string> AMore) {
    std::vector<std::string> args{"-p", "wav", "--max-bits", "16", "-o", dir / AName, source};
    args.insert(args.end(), AMore.begin(), AMore.end());
    TRunResult r = Convert(args);
    EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    const std::string out = dir / (AName + "/deep.wav");
    EXPECT_EQ(Probe(out, "stream=codec_name,sample_rate"), "pcm_s16le\n96000\n");
    return Samples(out);
  };
  const std::vector<int32_t> plain = run("plain", {"--no-dither"});
  const std::vector<int32_t> dithered = run("dithered", {});
  ASSERT_EQ(plain.size(), in.size());
  ASSERT_EQ(dithered.size(), in.size());
  size_t truncated = 0, differing = 0;
  double sum = 0, squares = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    const int32_t cut = int32_t(uint32_t(in[i]) & 0xFFFF0000u);
    truncated += plain[i] == cut;
    differing += dithered[i] != cut;
    const double error = double(dithered[i]) - double(in[i]);
    sum += error;
    squares += error * error;
  }
  // Without dither the low bits are cut; with it the error is noise.
  EXPECT_EQ(truncated, in.size());
  EXPECT_GT(differing, in.size() / 4);
  const double rms = std::sqrt(squares / double(in.size()));
  const double floorDb = 20 * std::log10(rms / 2147483648.0);
  EXPECT_GT(floorDb, -102);
  EXPECT_LT(floorDb, -90);
  EXPECT_LT(std::fabs(sum / double(in.size())), 0.2 * 65536) << "the error has a bias of its own";
}

TEST(MirrorFit, OriginalKeepsRatesAndDepthsUpToTheCaps) {
  TTempDir dir;
  struct TSource {
    const char* Name;
    int Rate;
    const char* Codec;
    const char* WantRate;
  } sources[] = {{"r96.flac", 96000, "flac", "48000"},
                 {"r88.flac", 88200, "flac", "44100"},
                 {"r44.flac", 44100, "flac", "44100"},
                 {"lossy.mp3", 44100, "libmp3lame", "44100"}};
  fs::create_directories(dir / "lib");
  for (const TSource& s : sources)
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "aevalsrc=0.1*sin(2*PI*440*t):s=" + std::to_string(s.Rate) + ":d=0.3",
                           "-c:a", s.Codec, "-sample_fmt", std::string(s.Codec) == "flac" ? "s32" : "fltp",
                           dir / ("lib/" + std::string(s.Name))}));
  TRunResult r = Convert({"-p", "flac", "--max-rate", "48000", "--max-bits", "16", "-o", dir / "out", "-r",
                          dir / "lib"});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  for (const TSource& s : sources) {
    SCOPED_TRACE(s.Name);
    const std::string out = dir / ("out/" + fs::path(s.Name).replace_extension(".flac").string());
    EXPECT_EQ(Probe(out, "stream=sample_rate,sample_fmt"), "s16\n" + std::string(s.WantRate) + "\n");
  }
  // The log tells what the caps changed, and which output holds no more
  // than its lossy source.
  EXPECT_NE(r.Out.find("sample rate 48000 Hz instead of the original 96000 Hz, at most 48000 Hz as asked"),
            std::string::npos)
      << r.Out;
  const std::string lossy = "the source is lossy: this output holds no more than it";
  EXPECT_NE(r.Out.find("note: \"" + (dir / "lib/lossy.mp3") + "\": " + lossy), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find(lossy), r.Out.rfind(lossy)) << r.Out;
}

} // namespace

namespace {

// A re-run of a library given by relative names: unchanged sources are
// decided from the record, unless the names asked for are not those it
// holds.
TEST(MirrorFit, ARerunNamesUnchangedSourcesFromItsRecord) {
  TTempDir dir;
  fs::create_directories(dir / "lib/x");
  for (const char* name : {"a", "b"})
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=duration=0.2", "-metadata", std::string("title=T") + name,
                           dir / ("lib/x/" + std::string(name) + ".flac")}));
  auto run = [&](const std::vector<std::string>& AMore) {
    std::vector<std::string> cmd{"env", "-C", dir.Path().string(), BuiltProgram("sondel-convert"), "-p", "mp3",
                                 "-o", "out", "-r", "lib", "--mirror-delete"};
    cmd.insert(cmd.end(), AMore.begin(), AMore.end());
    TRunResult r = RunProgram(cmd, 300);
    EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    std::set<std::string> outputs;
    for (auto& e : fs::recursive_directory_iterator(dir / "out"))
      if (e.is_regular_file() && e.path().filename().string().rfind(".sondel-mirror", 0) != 0)
        outputs.insert(e.path().lexically_relative(dir / "out").string());
    return std::make_pair(r.Out, outputs);
  };
  const std::set<std::string> tree{"x/a.mp3", "x/b.mp3"}, titles{"Ta.mp3", "Tb.mp3"};
  auto [out, files] = run({});
  EXPECT_EQ(files, tree);
  std::tie(out, files) = run({});
  EXPECT_NE(out.find("summary: 0 converted, 2 skipped"), std::string::npos) << out;
  EXPECT_EQ(files, tree);
  // Names from the tags: the sources are read, the outputs made again.
  std::tie(out, files) = run({"--name", "{title}"});
  EXPECT_NE(out.find("summary: 2 converted"), std::string::npos) << out;
  EXPECT_EQ(files, titles);
  std::tie(out, files) = run({"--name", "{title}"});
  EXPECT_NE(out.find("summary: 0 converted, 2 skipped"), std::string::npos) << out;
  EXPECT_EQ(files, titles);
}

} // namespace

namespace {

// A re-run with nothing to convert decides every file from the record and
// never loads the media libraries (the dynamic loader's log names none of
// them). A source dated after its output (a clock ahead, a file from
// elsewhere) is converted once: the record's sizes and times decide, not
// the clock.
TEST(MirrorFit, ARerunWithNothingToConvertLoadsNoMediaLibrary) {
  TTempDir dir;
  auto mirror = [&](const std::string& ALib, const std::vector<std::string>& AMore) {
    std::vector<std::string> cmd{"env", "LD_DEBUG=files", BuiltProgram("sondel-convert"), "-p", "flac", "--max-bits",
                                 "16", "-o", dir / ("out-" + ALib), "-r", dir / ALib, "--mirror"};
    cmd.insert(cmd.end(), AMore.begin(), AMore.end());
    TRunResult r = RunProgram(cmd, 300);
    EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    return r;
  };
  auto loaded = [](const TRunResult& ARun) { return ARun.Err.find("libavformat.so") != std::string::npos; };
  for (const char* lib : {"lib", "dated"}) {
    fs::create_directories(dir / lib);
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "aevalsrc=0.01*sin(2*PI*997*t):s=48000:d=0.5", "-c:a", "flac",
                           "-sample_fmt", "s32", dir / (std::string(lib) + "/deep.flac")}));
  }
  fs::last_write_time(dir / "dated/deep.flac", fs::file_time_type::clock::now() + std::chrono::hours(1));

  TRunResult r = mirror("lib", {});
  EXPECT_TRUE(loaded(r));
  EXPECT_NE(r.Out.find("summary: 1 converted"), std::string::npos) << r.Out;
  r = mirror("lib", {});
  EXPECT_NE(r.Out.find("summary: 0 converted, 1 skipped"), std::string::npos) << r.Out;
  EXPECT_FALSE(loaded(r)) << r.Err;
  r = mirror("lib", {"--dry-run"});
  EXPECT_NE(r.Out.find("skip: " + (dir / "lib/deep.flac")), std::string::npos) << r.Out;
  EXPECT_FALSE(loaded(r)) << r.Err;

  const std::string dated = dir / "out-dated/deep.flac";
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    r = mirror("dated", {});
    EXPECT_EQ(r.Out.find("is older than its source"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find(run == 0 ? "summary: 1 converted" : "summary: 0 converted, 1 skipped"), std::string::npos)
        << r.Out;
    EXPECT_EQ(loaded(r), run == 0) << r.Err;
    EXPECT_EQ(Probe(dated, "stream=sample_fmt,bits_per_raw_sample"), "s16\n16\n");
  }
}

} // namespace
