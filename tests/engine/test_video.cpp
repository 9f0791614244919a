// Video and subtitle conversions of generated media, read back with ffprobe
// and compared with what Debian's ffmpeg makes of the same input with the
// same settings.
#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>

#include <fmt/printf.h>
#include <gtest/gtest.h>

#include "engine/job/FFmpegJob.h"
#include "log/FFLog.h"
#include "medialib/FFLoad.h"
#include "tests/engine/test_encoder_media.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
using encodertest::ProbeValue;

namespace {

std::string GErrors;
std::string GLines; // every line, when the level lets it through

class Video : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
    Logger().TriggerEventInMainThread = false;
    Logger().SetLogLevel(llError);
    Logger().OnLog = [](void*, uint32_t, TLogLevel ALevel, const std::string& AMsg) {
      if (ALevel <= llError) GErrors += AMsg + "\n";
      GLines += AMsg + "\n";
    };
  }
  static void TearDownTestSuite() { Logger().OnLog = nullptr; }
  TTempDir Dir;
};

struct TRun {
  bool Finished = false;
  std::string Message;
  TJobProgress Last;
};

// Converts AInput into AOutput with the option text AOptions (name=value lines).
TRun Convert(const std::string& AInput, const std::string& AOutput, const std::string& AOptions) {
  TRun r;
  GErrors.clear();
  TFFmpegJob job;
  if (!job.OpenInputFile(AInput)) {
    r.Message = job.LastErrMsg();
    return r;
  }
  job.SetExtOptions(AOptions);
  if (job.OpenOutputFile(AOutput, false) < 0) {
    r.Message = job.LastErrMsg();
    return r;
  }
  job.OnProgress = [&](TCustomFFmpeg*, const TJobProgress& AInfo) { r.Last = AInfo; };
  job.StartConvert(false);
  r.Finished = job.Finished();
  r.Message = job.FatalMessage() + GErrors;
  return r;
}

int CountFrames(const std::string& AFile) {
  auto r = RunProgram({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                       "stream=nb_read_packets", "-of", "csv=p=0", AFile});
  return std::atoi(r.Out.c_str());
}

// End of the last video packet, in seconds.
double VideoEnd(const std::string& AFile) {
  auto r = RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                       "packet=pts_time,duration_time", "-of", "csv=p=0", AFile});
  double end = -1;
  std::istringstream in(r.Out);
  for (std::string l; std::getline(in, l);) {
    auto comma = l.find(',');
    if (comma == std::string::npos) continue;
    end = std::max(end, std::atof(l.substr(0, comma).c_str()) + std::atof(l.substr(comma + 1).c_str()));
  }
  return end;
}

double Rate(const std::string& AText) {
  auto slash = AText.find('/');
  if (slash == std::string::npos) return std::atof(AText.c_str());
  double d = std::atof(AText.c_str() + slash + 1);
  return d > 0 ? std::atof(AText.substr(0, slash).c_str()) / d : 0;
}

// A DVD subtitle track (VobSub: an index and an MPEG-PS file) with a
// 64x32 box shown at each of ATimes (seconds) for two seconds. The tools
// cannot draw text into bitmap subtitles, so it is written by hand.
std::string MakeVobSub(const std::string& ABase, const std::vector<double>& ATimes) {
  // The subtitle unit: size, control offset, two fields of 16 lines each
  // filled with colour 1, then two control sequences (show, hide later).
  std::vector<uint8_t> spu(4);
  for (int field = 0; field < 2; ++field)
    for (int line = 0; line < 16; ++line) spu.insert(spu.end(), {0x00, 0x01}); // colour 1 to the line's end
  const int ctrl = int(spu.size()), second = ctrl + 24;
  const int x1 = 100, x2 = 163, y1 = 400, y2 = 431, hide = 2 * 90000 / 1024;
  spu.insert(spu.end(), {0x00,
                         0x00,
                         uint8_t(second >> 8),
                         uint8_t(second),
                         0x03,
                         0x32,
                         0x10,
                         0x04,
                         0xFF,
                         0xF0,
                         0x05,
                         uint8_t(x1 >> 4),
                         uint8_t((x1 & 15) << 4 | x2 >> 8),
                         uint8_t(x2),
                         uint8_t(y1 >> 4),
                         uint8_t((y1 & 15) << 4 | y2 >> 8),
                         uint8_t(y2),
                         0x06,
                         0x00,
                         0x04,
                         0x00,
                         0x24,
                         0x01,
                         0xFF});
  spu.insert(spu.end(),
             {uint8_t(hide >> 8), uint8_t(hide), uint8_t(second >> 8), uint8_t(second), 0x02, 0xFF});
  spu[0] = uint8_t(spu.size() >> 8), spu[1] = uint8_t(spu.size());
  spu[2] = uint8_t(ctrl >> 8), spu[3] = uint8_t(ctrl);

  std::string sub, idx = "# VobSub index file, v7 (do not modify this line!)\nsize: 720x480\n"
                         "palette: 000000, ffffff, 808080, ff0000, 00ff00, 0000ff, ffff00, ff00ff, 00ffff, "
                         "800000, 008000, 000080, 808000, 800080, 008080, c0c0c0\nid: en, index: 0\n";
  for (double t : ATimes) {
    const int64_t pts = int64_t(t * 90000);
    idx += fmt::sprintf("timestamp: %02d:%02d:%02d:%03d, filepos: %09x\n", int(t / 3600), int(t / 60) % 60,
                        int(t) % 60, int(t * 1000) % 1000, sub.size());
    std::string pack = {0, 0, 1, char(0xBA), 0x44, 0, 4, 0, 4, 1, 1, char(0x89), char(0xC3), char(0xF8)};
    const int pesLength = 3 + 5 + 1 + int(spu.size());
    pack += {0,
             0,
             1,
             char(0xBD),
             char(pesLength >> 8),
             char(pesLength),
             char(0x81),
             char(0x80),
             5,
             char(0x21 | ((pts >> 29) & 0x0E)),
             char(pts >> 22),
             char(((pts >> 14) & 0xFE) | 1),
             char(pts >> 7),
             char(((pts << 1) & 0xFE) | 1),
             0x20};
    pack.append(spu.begin(), spu.end());
    const int padding = 2048 - int(pack.size()) - 6;
    pack += {0, 0, 1, char(0xBE), char(padding >> 8), char(padding)};
    pack.append(size_t(padding), char(0xFF));
    sub += pack;
  }
  WriteFile(ABase + ".sub", sub);
  WriteFile(ABase + ".idx", idx);
  return ABase + ".idx";
}

// Time, duration and data hash of every subtitle packet of a file.
std::string SubtitlePackets(const std::string& AFile) {
  auto r = RunProgram(
      {"ffmpeg", "-v", "error", "-i", AFile, "-map", "0:s:0", "-c", "copy", "-f", "framemd5", "-"});
  std::string lines;
  std::istringstream in(r.Out);
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l[0] != '#') lines += l + "\n";
  return lines;
}

} // namespace

TEST_F(Video, ConversionMatrixMatchesTheReferenceTool) {
  std::string in25 = Dir / "in25.mp4", in30 = Dir / "in30.mp4";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                         "sine=frequency=440:duration=2:sample_rate=44100", "-c:v", "mpeg4", "-c:a", "aac",
                         "-shortest", in25}));
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=3", "-f", "lavfi", "-i",
                         "sine=frequency=440:duration=3:sample_rate=44100", "-c:v", "mpeg4", "-c:a", "aac",
                         "-shortest", in30}));
  struct TCase {
    const char* Name;
    std::string Input;
    const char* Ext;
    std::vector<std::string> Options; // name, value pairs, ours and the tool's alike
    const char* VCodec;
    const char* ACodec;
    int Width, Height;
    double Fps;
    // The tool's own arguments where its names differ (else the options').
    std::vector<std::string> Tool = {};
  };
  const std::vector<TCase> cases = {
      {"mkv_x264_opus",
       in25,
       "mkv",
       {"vcodec", "libx264", "acodec", "libopus"},
       "h264",
       "opus",
       320,
       240,
       25},
      {"webm_vp8_vorbis",
       in25,
       "webm",
       {"vcodec", "libvpx", "acodec", "libvorbis"},
       "vp8",
       "vorbis",
       320,
       240,
       25},
      {"avi_mpeg4_mp3",
       in25,
       "avi",
       {"vcodec", "mpeg4", "acodec", "libmp3lame"},
       "mpeg4",
       "mp3",
       320,
       240,
       25},
      {"fps_25_to_30",
       in25,
       "mp4",
       {"vcodec", "mpeg4", "acodec", "aac", "r", "30"},
       "mpeg4",
       "aac",
       320,
       240,
       30},
      {"fps_30_to_15",
       in30,
       "mp4",
       {"vcodec", "mpeg4", "acodec", "aac", "r", "15"},
       "mpeg4",
       "aac",
       320,
       240,
       15},
      {"fps_25_to_30_mkv",
       in25,
       "mkv",
       {"vcodec", "libx264", "acodec", "aac", "r", "30"},
       "h264",
       "aac",
       320,
       240,
       30},
      {"size_160x120",
       in25,
       "mkv",
       {"vcodec", "libx264", "acodec", "libopus", "s", "160x120"},
       "h264",
       "opus",
       160,
       120,
       25},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string ours = Dir / (std::string(c.Name) + "." + c.Ext);
    std::string theirs = Dir / (std::string(c.Name) + "_ref." + c.Ext);
    std::string opts;
    std::vector<std::string> args = {"-i", c.Input};
    for (size_t i = 0; i + 1 < c.Options.size(); i += 2) {
      opts += c.Options[i] + "=" + c.Options[i + 1] + "\n";
      std::string n = c.Options[i] == "vcodec" ? "c:v" : c.Options[i] == "acodec" ? "c:a" : c.Options[i];
      args.insert(args.end(), {"-" + n, c.Options[i + 1]});
    }
    if (!c.Tool.empty()) args = {"-i", c.Input};
    args.insert(args.end(), c.Tool.begin(), c.Tool.end());
    args.push_back(theirs);
    auto r = Convert(c.Input, ours, opts);
    ASSERT_TRUE(r.Finished) << r.Message;
    ASSERT_TRUE(MakeMedia(args));
    EXPECT_EQ(ProbeValue(ours, "stream=codec_name", "v:0"), c.VCodec);
    EXPECT_EQ(ProbeValue(ours, "stream=codec_name", "a:0"), c.ACodec);
    EXPECT_EQ(ProbeValue(ours, "stream=width", "v:0"), std::to_string(c.Width));
    EXPECT_EQ(ProbeValue(ours, "stream=height", "v:0"), std::to_string(c.Height));
    EXPECT_NEAR(Rate(ProbeValue(ours, "stream=avg_frame_rate", "v:0")), c.Fps, 0.05);
    int frames = CountFrames(ours), refFrames = CountFrames(theirs);
    EXPECT_GT(frames, 0);
    EXPECT_NEAR(frames, refFrames, 1) << "ours " << frames << ", the tool's " << refFrames;
    EXPECT_NEAR(VideoEnd(ours), VideoEnd(theirs), 1.0 / c.Fps + 1e-3);
    // The progress report counts the pictures encoded.
    EXPECT_EQ(r.Last.FrameNumber, frames);
    EXPECT_GE(r.Last.FPS, 0);
  }
}

TEST_F(Video, SubtitlesKeepTheirTextAndTimes) {
  std::string clip = Dir / "clip.mp4", srt = Dir / "clip.srt", in = Dir / "clip.mkv";
  const std::string text = "1\n00:00:00,200 --> 00:00:00,900\nHello\n\n"
                           "2\n00:00:01,000 --> 00:00:01,750\nsecond line\nand a third\n\n";
  WriteFile(srt, text);
  ASSERT_TRUE(
      MakeMedia({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
                 "sine=frequency=440:duration=2", "-c:v", "mpeg4", "-c:a", "aac", "-shortest", clip}));
  // Sound without encoder delay: the file starts at 0, so the subtitles'
  // times in the output are those of the text.
  ASSERT_TRUE(MakeMedia({"-i", clip, "-i", srt, "-map", "0", "-map", "1", "-c:v", "copy", "-c:a", "pcm_s16le",
                         "-c:s", "srt", in}));
  struct TCase {
    const char* Ext;
    std::vector<std::string> Options; // name, value pairs, ours and the tool's alike
    const char* Codec;
  } cases[] = {
      {"mkv", {"vcodec", "mpeg4"}, "ass"},
      {"mp4", {"vcodec", "mpeg4", "scodec", "mov_text"}, "mov_text"},
      {"mkv", {"vcodec", "mpeg4", "scodec", "srt"}, "subrip"},
      // From 0.5 s on: the subtitles move with the pictures.
      {"mkv", {"vcodec", "mpeg4", "scodec", "srt", "ss", "0.5"}, "subrip"},
  };
  // The SubRip text of a file's subtitles; the writer ends lines inside a
  // subtitle with CR LF.
  auto subtitles = [](const std::string& AFile) {
    auto back = RunProgram({"ffmpeg", "-v", "error", "-i", AFile, "-map", "0:s:0", "-f", "srt", "-"});
    std::string got = back.Out;
    for (size_t p; (p = got.find("\r\n")) != std::string::npos;) got.erase(p, 1);
    return got;
  };
  auto withoutTimes = [](const std::string& AText) {
    std::string r;
    std::istringstream in(AText);
    for (std::string l; std::getline(in, l);)
      if (l.find(" --> ") == std::string::npos) r += l + "\n";
    return r;
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.Ext) + " " + c.Codec);
    std::string name = std::string(c.Codec) + std::to_string(c.Options.size());
    std::string out = Dir / ("out_" + name + "." + c.Ext);
    std::string ref = Dir / ("ref_" + name + "." + c.Ext);
    std::string opts;
    std::vector<std::string> args = {"-i", in};
    for (size_t i = 0; i + 1 < c.Options.size(); i += 2) {
      opts += c.Options[i] + "=" + c.Options[i + 1] + "\n";
      args.insert(args.end(), {"-" + c.Options[i], c.Options[i + 1]});
    }
    args.push_back(ref);
    auto r = Convert(in, out, opts);
    ASSERT_TRUE(r.Finished) << r.Message;
    ASSERT_TRUE(MakeMedia(args));
    EXPECT_EQ(ProbeValue(out, "stream=codec_name", "s:0"), c.Codec);
    std::string got = subtitles(out);
    if (c.Options.size() < 6) {
      EXPECT_EQ(withoutTimes(got), withoutTimes(text));
    }
    // The times are the tool's for the same conversion (both start the
    // output where the input's first picture is).
    EXPECT_EQ(got, subtitles(ref));
  }
}

TEST_F(Video, TwoPassEncodingWritesAndReadsItsLog) {
  std::string in = Dir / "in.mp4", log = Dir / "pass";
  ASSERT_TRUE(
      MakeMedia({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-c:v", "mpeg4", in}));
  for (std::string encoder : {"mpeg4", "libx264"}) {
    SCOPED_TRACE(encoder);
    std::string opts = "vcodec=" + encoder + "\nb=200000\npasslogfile=" + log + "\npass=";
    auto r = Convert(in, Dir / ("p1_" + encoder + ".mkv"), opts + "1");
    ASSERT_TRUE(r.Finished) << r.Message;
    // The encoder's statistics, in the log named after the first output stream.
    EXPECT_GT(ReadFile(log + "-0.log").size(), 100u);
    r = Convert(in, Dir / ("p2_" + encoder + ".mkv"), opts + "2");
    ASSERT_TRUE(r.Finished) << r.Message;
    EXPECT_EQ(CountFrames(Dir / ("p2_" + encoder + ".mkv")), 25);
  }
  // Pass 2 without a log says so.
  auto r = Convert(in, Dir / "p2.mkv", "vcodec=mpeg4\npass=2\npasslogfile=" + (Dir / "none"));
  EXPECT_FALSE(r.Finished);
  EXPECT_NE(r.Message.find("Error reading log file"), std::string::npos) << r.Message;
}

// The per-frame PSNR of the Y plane that ffmpeg's psnr filter measures
// between AOutput and AReference, and its figure for the whole run.
std::vector<double> ReferencePsnr(const std::string& AOutput, const std::string& AReference,
                                  const std::string& AStats, double* AAverage) {
  auto r = RunProgram({"ffmpeg", "-v", "info", "-nostats", "-i", AOutput, "-i", AReference, "-lavfi",
                       "[0:v][1:v]psnr=stats_file=" + AStats, "-f", "null", "-"});
  std::smatch m;
  if (std::regex_search(r.Err, m, std::regex(R"(PSNR y:([0-9.]+))")))
    *AAverage = std::atof(m[1].str().c_str());
  std::vector<double> y;
  std::istringstream in(ReadFile(AStats));
  for (std::string l; std::getline(in, l);)
    if (std::regex_search(l, m, std::regex(R"(psnr_y:([0-9.]+))")))
      y.push_back(std::atof(m[1].str().c_str()));
  return y;
}

TEST_F(Video, StatisticsFileAndReportExtrasAgreeWithTheReferenceTool) {
  std::string in = Dir / "in.mp4", out = Dir / "out.mkv", stats = Dir / "vstats.log";
  ASSERT_TRUE(MakeMedia(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-c:v", "mpeg4", "-q:v", "2", in}));
  TFFmpegJob job;
  ASSERT_TRUE(job.OpenInputFile(in)) << job.LastErrMsg();
  job.SetExtOptions("vcodec=mpeg4\nqscale=4\npsnr=1\nqphist=1\nvstats_file=" + stats);
  ASSERT_GE(job.OpenOutputFile(out, false), 0) << job.LastErrMsg();
  Logger().SetLogLevel(llVerbose);
  GLines.clear();
  job.StartConvert(false); // no progress handler: the report goes to the log
  Logger().SetLogLevel(llError);
  ASSERT_TRUE(job.Finished()) << job.FatalMessage();

  double average = -1;
  std::vector<double> reference = ReferencePsnr(out, in, Dir / "psnr.log", &average);
  ASSERT_EQ(reference.size(), 50u);

  // One line per frame, numbered from 1, in the statistics file's format.
  const std::regex line(R"(frame= +(\d+) q= +([0-9.]+) PSNR= +([0-9.]+) f_size= +(\d+) s_size= +(\d+)kB )"
                        R"(time= ([0-9.]+) br= +([0-9.]+)kbits/s avg_br= +([0-9.]+)kbits/s type= ([IPB]))");
  std::istringstream file(ReadFile(stats));
  int n = 0;
  for (std::string l; std::getline(file, l);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    ++n;
    EXPECT_EQ(std::atoi(m[1].str().c_str()), n) << l;
    EXPECT_NEAR(std::atof(m[2].str().c_str()), 4.0, 0.01) << l;
    EXPECT_NEAR(std::atof(m[3].str().c_str()), reference[size_t(n - 1)], 0.5) << l;
    EXPECT_NEAR(std::atof(m[6].str().c_str()), n * 0.04, 0.001) << l;
    EXPECT_EQ(m[9].str() == "I", (n - 1) % 12 == 0) << l; // the encoder's default GOP of 12
  }
  EXPECT_EQ(n, 50);

  // The last report: all frames, the histogram (quantiser 4 every time) and
  // the PSNR of the whole run.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(GLines, m,
                                std::regex(R"(frame= +50 fps= *\d+ q=4\.0 L([0-9A-F]{32})PSNR=Y:([0-9.]+) )"
                                           R"(U:([0-9.]+) V:([0-9.]+) \*:([0-9.]+) size=)")))
      << GLines;
  std::string hist = m[1].str();
  for (size_t j = 0; j < 32; ++j) EXPECT_EQ(hist[j] == '0', j != 4) << hist;
  EXPECT_NEAR(std::atof(m[2].str().c_str()), average, 0.5) << GLines;

  // A statistics file that cannot be written ends the job with its name.
  auto r = Convert(in, Dir / "out2.mkv", "vcodec=mpeg4\nvstats_file=" + (Dir / "no/such/vstats.log"));
  EXPECT_FALSE(r.Finished);
  EXPECT_NE(r.Message.find("fopen fail: " + (Dir / "no/such/vstats.log")), std::string::npos) << r.Message;
}

TEST_F(Video, ThreadsOptionSetsThePictureCodersThreads) {
  std::string in = Dir / "in.mp4";
  ASSERT_TRUE(
      MakeMedia({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-c:v", "mpeg4", in}));
  // Threads of the decoder and the encoder as the job reports them once open.
  auto threads = [&](const std::string& AOptions, const char* AWhat) {
    Logger().SetLogLevel(llDebug);
    GLines.clear();
    auto r = Convert(in, Dir / "out.mkv", "vcodec=mpeg4\n" + AOptions);
    Logger().SetLogLevel(llError);
    EXPECT_TRUE(r.Finished) << r.Message;
    std::smatch m;
    std::regex re(std::string(AWhat) + R"( stream #0\.0: \w+ mpeg4, (\d+) threads)");
    return std::regex_search(GLines, m, re) ? std::atoi(m[1].str().c_str()) : -1;
  };
  for (const char* what : {"Input", "Output"}) {
    SCOPED_TRACE(what);
    EXPECT_EQ(threads("threads=1", what), 1);
    EXPECT_EQ(threads("threads=3", what), 3);
    // Without the option the library uses the machine's cores.
    if (FF.av_cpu_count() > 1) {
      EXPECT_GT(threads("", what), 1);
    }
  }
}

TEST_F(Video, AJoinedOutputCarriesThePicturesOfEveryInput) {
  // The inputs differ in picture size; as for any output, the size is the
  // one of the input opened last, and the other input's pictures are scaled.
  std::string a = Dir / "a.mp4", b = Dir / "b.mp4", out = Dir / "joined.mkv";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                         "sine=frequency=440:duration=1", "-c:v", "mpeg4", "-c:a", "aac", "-shortest", a}));
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                         "sine=frequency=880:duration=2", "-c:v", "mpeg4", "-c:a", "aac", "-shortest", b}));
  GErrors.clear();
  TFFmpegJob job;
  ASSERT_TRUE(job.OpenInputFile(a)) << job.LastErrMsg();
  ASSERT_TRUE(job.OpenInputFile(b)) << job.LastErrMsg();
  job.SetExtOptions("vcodec=mpeg4\nqscale=3\nacodec=libvorbis");
  ASSERT_GE(job.OpenOutputFile(out, true), 0) << job.LastErrMsg();
  job.JoinSetup();
  job.StartConvert(false);
  ASSERT_TRUE(job.Finished()) << job.FatalMessage() << GErrors;

  EXPECT_EQ(ProbeValue(out, "stream=codec_name", "v:0"), "mpeg4");
  EXPECT_EQ(ProbeValue(out, "stream=width", "v:0"), "320");
  EXPECT_EQ(ProbeValue(out, "stream=height", "v:0"), "240");
  const int frames = CountFrames(a) + CountFrames(b);
  EXPECT_NEAR(CountFrames(out), frames, 1);
  EXPECT_NEAR(VideoEnd(out), frames * 0.04, 0.041);
  // The second part shows the second input's pictures: testsrc2 differs
  // from testsrc everywhere but in a few pixels.
  auto frame = [&](const std::string& AFile, int AIndex, int AWidth) {
    return RunProgram(
               {"ffmpeg", "-v", "error", "-i", AFile, "-vf",
                "select=eq(n\\," + std::to_string(AIndex) + "),scale=" + std::to_string(AWidth) + ":-1",
                "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"})
        .Out;
  };
  auto meanDiff = [](const std::string& A, const std::string& B) {
    if (A.size() != B.size() || A.empty()) return 1e9;
    double d = 0;
    for (size_t i = 0; i < A.size(); ++i) d += std::abs(int(uint8_t(A[i])) - int(uint8_t(B[i])));
    return d / double(A.size());
  };
  EXPECT_LT(meanDiff(frame(out, 10, 160), frame(a, 10, 160)), 6.0);
  EXPECT_LT(meanDiff(frame(out, 35, 160), frame(b, 10, 160)), 6.0);
  // Both inputs' sound, one after the other.
  EXPECT_NEAR(std::atof(ProbeValue(out, "format=duration").c_str()), 3.0, 0.1);
}

TEST_F(Video, BitmapSubtitlesConvertAsTheReferenceToolConvertsThem) {
  std::string in = MakeVobSub(Dir / "dvd", {1.0, 4.0});
  ASSERT_EQ(ProbeValue(in, "stream=codec_name", "s:0"), "dvd_subtitle");
  struct TCase {
    const char* Ext;
    const char* Codec;
    int Packets; // DVB subtitles take a second packet that clears the picture
  } cases[] = {{"mkv", "dvd_subtitle", 2}, {"mpg", "dvd_subtitle", 2}, {"ts", "dvb_subtitle", 4}};
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.Ext) + " " + c.Codec);
    std::string out = Dir / (std::string("out.") + c.Ext), ref = Dir / (std::string("ref.") + c.Ext);
    std::string encoder = std::string(c.Codec) == "dvd_subtitle" ? "dvdsub" : "dvbsub";
    auto r = Convert(in, out, "scodec=" + encoder);
    ASSERT_TRUE(r.Finished) << r.Message;
    ASSERT_TRUE(MakeMedia({"-i", in, "-c:s", encoder, ref}));
    // (A transport stream lists its streams once more in its program.)
    std::string codec = ProbeValue(out, "stream=codec_name", "s:0");
    EXPECT_EQ(codec.substr(0, codec.find('\n')), c.Codec);
    std::string got = SubtitlePackets(out);
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), c.Packets) << got;
    EXPECT_EQ(got, SubtitlePackets(ref));
  }
}

namespace {

// The md5 of every decoded picture of a file's first video stream.
std::vector<std::string> PictureHashes(const std::string& AFile) {
  auto r = RunProgram({"ffmpeg", "-v", "error", "-i", AFile, "-map", "0:v:0", "-f", "framemd5", "-"});
  std::vector<std::string> hashes;
  std::istringstream in(r.Out);
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l[0] != '#') hashes.push_back(l.substr(l.rfind(',') + 1));
  return hashes;
}

// The lowest PSNR (dB, all planes) of a picture of AFile against the picture
// of AReference at the same time; -1 when they cannot be compared.
double LowestPsnr(const std::string& AFile, const std::string& AReference) {
  auto r = RunProgram({"ffmpeg", "-v", "info", "-nostats", "-i", AFile, "-i", AReference, "-lavfi",
                       "[0:v][1:v]psnr", "-f", "null", "-"});
  std::smatch m;
  if (!std::regex_search(r.Err, m, std::regex(R"(PSNR y:.* min:([0-9.]+|inf))"))) return -1;
  return m[1].str() == "inf" ? 1e9 : std::atof(m[1].str().c_str());
}

// Option lines as one text.
std::string OptionText(const std::vector<std::string>& ALines) {
  std::string text;
  for (auto& l : ALines) text += l + "\n";
  return text;
}

// Our output against the tool's: picture size, aspects, the number of
// pictures and the pictures themselves (equal for lossless encodes, close
// for lossy ones).
void ExpectSamePictures(const std::string& AOurs, const std::string& ATheirs, bool ALossless) {
  for (const char* entry : {"stream=width", "stream=height", "stream=pix_fmt", "stream=sample_aspect_ratio",
                            "stream=display_aspect_ratio"})
    EXPECT_EQ(ProbeValue(AOurs, entry, "v:0"), ProbeValue(ATheirs, entry, "v:0")) << entry;
  EXPECT_EQ(CountFrames(AOurs), CountFrames(ATheirs));
  if (ALossless) {
    auto ours = PictureHashes(AOurs), theirs = PictureHashes(ATheirs);
    EXPECT_FALSE(ours.empty());
    EXPECT_EQ(ours, theirs);
  } else {
    EXPECT_GE(LowestPsnr(AOurs, ATheirs), 45.0);
  }
}

} // namespace

TEST_F(Video, FiltersGiveTheReferenceToolsPictures) {
  std::string in = Dir / "in.mkv";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=2", "-c:v", "ffv1", in}));
  struct TCase {
    const char* Name;
    const char* Ext;
    std::vector<std::string> Options; // ours
    std::vector<std::string> Tool;    // the tool's output arguments
    bool Lossless;
  };
  const std::vector<TCase> cases = {
      {"crop", "mkv", {"vcodec=ffv1", "vf=crop=320:360"}, {"-c:v", "ffv1", "-vf", "crop=320:360"}, true},
      {"crop_mpeg4",
       "mp4",
       {"vcodec=mpeg4", "vf=crop=320:360"},
       {"-c:v", "mpeg4", "-vf", "crop=320:360"},
       false},
      {"pad", "mkv", {"vcodec=ffv1", "vf=pad=640:480:0:60"}, {"-c:v", "ffv1", "-vf", "pad=640:480:0:60"}, true},
      {"transpose", "mkv", {"vcodec=ffv1", "vf=transpose=1"}, {"-c:v", "ffv1", "-vf", "transpose=1"}, true},
      {"setsar", "mkv", {"vcodec=ffv1", "vf=setsar=2"}, {"-c:v", "ffv1", "-vf", "setsar=2"}, true},
      {"scale_crop",
       "mkv",
       {"vcodec=ffv1", "vf=scale=320:180,crop=160:180"},
       {"-c:v", "ffv1", "-vf", "scale=320:180,crop=160:180"},
       true},
      {"chain_size_aspect",
       "mkv",
       {"vcodec=ffv1", "vf=crop=480:360,hflip", "s=320x240", "aspect=16:9"},
       {"-c:v", "ffv1", "-vf", "crop=480:360,hflip", "-s", "320x240", "-aspect", "16:9"},
       true},
      {"deinterlace", "mkv", {"vcodec=ffv1", "deinterlace=1"}, {"-c:v", "ffv1", "-vf", "yadif"}, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string ours = Dir / (std::string(c.Name) + "." + c.Ext);
    std::string theirs = Dir / (std::string(c.Name) + "_ref." + c.Ext);
    auto r = Convert(in, ours, OptionText(c.Options));
    ASSERT_TRUE(r.Finished) << r.Message;
    std::vector<std::string> args = {"-i", in};
    args.insert(args.end(), c.Tool.begin(), c.Tool.end());
    args.push_back(theirs);
    ASSERT_TRUE(MakeMedia(args));
    ExpectSamePictures(ours, theirs, c.Lossless);
  }
}

TEST_F(Video, ATrimmedVideoStartsAtTheStartPicture) {
  std::string in = Dir / "in.mkv";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=10", "-f", "lavfi", "-i",
                         "sine=frequency=440:duration=10", "-c:v", "ffv1", "-c:a", "flac", in}));
  // The start given before the input is opened (a seek) and after it.
  for (bool seek : {true, false}) {
    SCOPED_TRACE(seek ? "seek" : "output start");
    std::string ours = Dir / (seek ? "seek.mp4" : "start.mp4");
    std::string theirs = Dir / (seek ? "seek_ref.mp4" : "start_ref.mp4");
    GErrors.clear();
    TFFmpegJob job;
    if (seek) job.SetExtOptions("ss=3");
    ASSERT_TRUE(job.OpenInputFile(in)) << job.LastErrMsg();
    job.SetExtOptions(std::string(seek ? "" : "ss=3\n") + "t=4\nvcodec=mpeg4\nqscale=2\nacodec=aac");
    ASSERT_GE(job.OpenOutputFile(ours, false), 0) << job.LastErrMsg();
    job.StartConvert(false);
    ASSERT_TRUE(job.Finished()) << job.FatalMessage() << GErrors;
    std::vector<std::string> args = {"-ss", "3", "-t", "4", "-i", in};
    if (!seek) args = {"-i", in, "-ss", "3", "-t", "4"};
    args.insert(args.end(), {"-c:v", "mpeg4", "-q:v", "2", "-c:a", "aac", theirs});
    ASSERT_TRUE(MakeMedia(args));
    EXPECT_EQ(CountFrames(ours), 100);
    ExpectSamePictures(ours, theirs, false);
  }
}

TEST_F(Video, ADeinterlacerLosesNoPictureWhenThePictureSizeChanges) {
  // One H.264 stream whose pictures shrink after 1 s.
  std::string a = Dir / "a.ts", b = Dir / "b.ts", list = Dir / "list.txt", in = Dir / "in.ts";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1", "-c:v", "libx264", a}));
  ASSERT_TRUE(
      MakeMedia({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v", "libx264", b}));
  WriteFile(list, "file '" + a + "'\nfile '" + b + "'\n");
  ASSERT_TRUE(MakeMedia({"-f", "concat", "-safe", "0", "-i", list, "-c", "copy", in}));
  std::string ours = Dir / "out.mkv", theirs = Dir / "ref.mkv", plain = Dir / "plain.mkv";
  auto r = Convert(in, ours, "vcodec=ffv1\ndeinterlace=1");
  ASSERT_TRUE(r.Finished) << r.Message;
  ASSERT_TRUE(MakeMedia({"-i", in, "-c:v", "ffv1", "-vf", "yadif", theirs}));
  ASSERT_TRUE(MakeMedia({"-i", in, "-c:v", "ffv1", plain}));
  EXPECT_EQ(ProbeValue(ours, "stream=width", "v:0"), "320");
  EXPECT_EQ(ProbeValue(ours, "stream=height", "v:0"), "240");
  // Every picture of the input comes out: the one the deinterlacer holds at
  // the change too. The tool loses that one (its 25th); all others are the
  // same pictures.
  auto got = PictureHashes(ours), want = PictureHashes(theirs);
  EXPECT_EQ(got.size(), PictureHashes(plain).size());
  ASSERT_EQ(got.size(), 50u);
  ASSERT_EQ(want.size(), 49u);
  got.erase(got.begin() + 24);
  EXPECT_EQ(got, want);
}
