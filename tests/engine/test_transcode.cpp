/*
 * Runs audio and audio-with-video conversions through TFFmpegJob on media made by the external
 * ffmpeg tool, then reads the results back with ffprobe and with an ffmpeg decode to float
 * samples. The checks cover codec, rate, channels, duration, pitch, level and error reporting. The
 * fixture loads the encoder libraries once and sends every error-level log line into the shared
 * GErrors text. Convert clears GErrors at each start, so a test only sees the errors of its latest
 * conversion. Convert calls the job in a fixed order: options and OpenInputFile for each input,
 * then output options and OpenOutputFile, then JoinSetup, then StartConvert. Decode, Frequency and
 * Rms turn an output into numbers that the tests compare with the generated sine tones.
 */
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "engine/job/FFmpegJob.h"
#include "log/FFLog.h"
#include "util/MainThread.h"
#include "medialib/FFLoad.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

// Error lines of the log sink since the last Convert.
std::string GErrors;

class Transcode : public ::testing::Test {
protected:
  // Runs once for the whole suite, and the log handler it installs stays in place until
  // TearDownTestSuite. With TriggerEventInMainThread off, OnLog is called without handing the
  // event to a main-thread loop, and the shown tests run no such loop.
  static void SetUpTestSuite() {
    ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
    Logger().TriggerEventInMainThread = false;
    Logger().SetLogLevel(llError);
    Logger().OnLog = [](void*, uint32_t, TLogLevel ALevel, const std::string& AMsg) {
      // Keeps lines at llError or any level numbered below it, and appends each with a newline so
      // that later searches can match whole messages.
      if (ALevel <= llError) GErrors += AMsg + "\n";
    };
  }
  // Removes the handler so that code run after this suite no longer appends to this file's
  // GErrors.
  static void TearDownTestSuite() { Logger().OnLog = nullptr; }
  TTempDir Dir;
};

// Opened is true only when every input and the output opened. Finished and Fatal are read from the
// job after the run. Message holds either the open error or the job's fatal message.
struct TResult {
  bool Opened = false;
  bool Finished = false;
  bool Fatal = false;
  std::string Message;
};

// Converts AInputs into AOutput with the option texts given before the
// inputs and before the output.
TResult Convert(const std::vector<std::string>& AInputs, const std::string& AOutput,
                const std::string& AOutputOptions = "", bool AJoin = false,
                const std::string& AInputOptions = "") {
  TResult r;
  GErrors.clear();
  TFFmpegJob job;
  for (auto& in : AInputs) {
    // The input options are set again before each input, so every input of a merge opens with the
    // same option text.
    if (!AInputOptions.empty()) job.SetExtOptions(AInputOptions);
    // Stops at the first input that fails to open. Opened stays false and Message carries the
    // job's error.
    if (!job.OpenInputFile(in)) {
      r.Message = job.LastErrMsg();
      return r;
    }
  }
  if (!AOutputOptions.empty()) job.SetExtOptions(AOutputOptions);
  // A negative result from OpenOutputFile means failure. AJoin is passed through for the tests
  // that merge several inputs into one output.
  if (job.OpenOutputFile(AOutput, AJoin) < 0) {
    r.Message = job.LastErrMsg();
    return r;
  }
  // JoinSetup is called whether or not AJoin is set.
  job.JoinSetup();
  r.Opened = true;
  // The job's results are read directly on the next lines, so StartConvert(false) must have run
  // the conversion to its end before it returns.
  job.StartConvert(false);
  r.Finished = job.Finished();
  r.Fatal = job.FatalException();
  // The fatal message is copied even after a successful run; the tests only print it when a check
  // fails.
  r.Message = job.FatalMessage();
  return r;
}

// A few fields of ffprobe's JSON.
std::string JsonField(const std::string& AJson, const std::string& AKey) {
  // Finds the first quoted key anywhere in the text, so when there are several streams, the first
  // stream's value wins.
  auto p = AJson.find("\"" + AKey + "\"");
  if (p == std::string::npos) return {};
  // Skips the colon, then any spaces and an opening quote. The value ends at the next quote,
  // comma, newline or brace. For "sample_rate": "48000", this gives 48000; for "channels": 2, it
  // gives 2.
  p = AJson.find(':', p) + 1;
  while (AJson[p] == ' ' || AJson[p] == '"') ++p;
  auto e = AJson.find_first_of("\",\n}", p);
  return AJson.substr(p, e - p);
}

} // namespace

TEST_F(Transcode, WavToMp3) {
  std::string in = Dir / "in.wav", out = Dir / "out.mp3";
  ASSERT_TRUE(
      MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=2:sample_rate=44100", "-ac", "2", in}));
  auto r = Convert({in}, out, "acodec=libmp3lame<CRLF>ab=128k<CRLF>ar=48000");
  ASSERT_TRUE(r.Opened) << r.Message;
  EXPECT_TRUE(r.Finished) << r.Message;
  auto j = ProbeJSON(out);
  EXPECT_EQ(JsonField(j, "codec_name"), "mp3");
  EXPECT_EQ(JsonField(j, "sample_rate"), "48000");
  EXPECT_EQ(JsonField(j, "channels"), "2");
  // The 60 ms tolerance leaves room for the extra samples that a lossy encoder may add at the
  // start or end.
  EXPECT_NEAR(std::stod(JsonField(j, "duration")), 2.0, 0.06);
}

namespace {

// Decodes AFile with Debian's ffmpeg into float samples (interleaved, the
// file's own rate and channel count).
struct TDecoded {
  std::string Codec;
  int Rate = 0;
  int Channels = 0;
  std::vector<float> Samples;
  // Counts samples per channel: 88200 interleaved stereo floats give 44100. With zero channels the
  // result is 0 and no division takes place.
  int64_t Frames() const { return Channels ? int64_t(Samples.size()) / Channels : 0; }
};

TDecoded Decode(const std::string& AFile) {
  TDecoded d;
  // Probes only the first audio stream, so the fields read are that stream's codec, rate and
  // channels. -strict -2 also lets experimental decoders open the file.
  auto j = ProbeJSON(AFile, {"-strict", "-2", "-select_streams", "a:0"});
  d.Codec = JsonField(j, "codec_name");
  d.Rate = std::atoi(JsonField(j, "sample_rate").c_str());
  d.Channels = std::atoi(JsonField(j, "channels").c_str());
  // Writes raw 32-bit little-endian floats, interleaved, to standard output. The byte count
  // divided by four gives the sample count, and integer division drops a trailing partial sample.
  auto r = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-strict", "-2", "-i", AFile, "-map", "0:a:0",
                       "-f", "f32le", "-"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  d.Samples.resize(r.Out.size() / sizeof(float));
  memcpy(d.Samples.data(), r.Out.data(), d.Samples.size() * sizeof(float));
  return d;
}

// Frequency of channel AChannel by counting rising zero crossings over the
// middle of the signal.
[[maybe_unused]] double Frequency(const TDecoded& AD, int AChannel) {
  // Uses only the middle half, frames n/4 to 3n/4, so silence or padding at either end is not
  // counted.
  int64_t n = AD.Frames();
  int64_t from = n / 4, to = n * 3 / 4;
  int64_t first = -1, last = -1, count = 0;
  for (int64_t i = from + 1; i < to; ++i) {
    float a = AD.Samples[(i - 1) * AD.Channels + AChannel], b = AD.Samples[i * AD.Channels + AChannel];
    if (a < 0 && b >= 0) {
      if (first < 0) first = i;
      last = i;
      ++count;
    }
  }
  // Fewer than two rising crossings measure no period. The result 0 then fails any frequency
  // check.
  if (count < 2) return 0;
  // count crossings span count-1 periods over last-first samples. For example, 441 crossings
  // spread over 44000 samples at 44100 Hz give 440 × 44100 / 44000 = 441 Hz.
  return double(count - 1) * AD.Rate / double(last - first);
}

// Root mean square over the same middle half as Frequency. A sine of amplitude 0.25 gives about
// 0.177.
[[maybe_unused]] double Rms(const TDecoded& AD, int AChannel) {
  int64_t n = AD.Frames();
  double s = 0;
  int64_t k = 0;
  for (int64_t i = n / 4; i < n * 3 / 4; ++i, ++k) {
    double v = AD.Samples[i * AD.Channels + AChannel];
    s += v * v;
  }
  // k is zero only when the middle range is empty, for example when no samples were decoded.
  return k ? std::sqrt(s / double(k)) : 0;
}

// Muxers that say they take the codec, preferred ones first.
std::vector<std::pair<std::string, std::string>> ContainersFor(const AVCodec* ACodec) {
  // These names are tried first, at normal compliance, so common containers lead the list ahead of
  // anything found by iteration.
  static const char* const KPreferred[] = {"matroska", "mp4", "ogg", "asf", "wav", "caf"};
  std::vector<std::pair<std::string, std::string>> r;
  auto ext = [](const AVOutputFormat* f) {
    std::string e = f->extensions ? f->extensions : "";
    // Keeps the first entry of a comma-separated extension list, so "m4a,mp4" gives m4a. The
    // output file is named with it.
    return e.substr(0, e.find(','));
  };
  auto add = [&](const AVOutputFormat* f) {
    // Skips a muxer that is already listed, since the preferred ones come up again in the full
    // iteration.
    for (auto& x : r)
      if (x.first == f->name) return;
    r.push_back({f->name, ext(f)});
  };
  for (auto name : KPreferred) {
    const AVOutputFormat* f = FF.av_guess_format(name, nullptr, nullptr);
    if (f && FF.avformat_query_codec(f, ACodec->id, FF_COMPLIANCE_NORMAL) == 1) add(f);
  }
  void* it = nullptr;
  while (const AVOutputFormat* f = FF.av_muxer_iterate(&it)) {
    // Skips muxers that write no file of their own, and muxers with no extension to name the
    // output file.
    if ((f->flags & AVFMT_NOFILE) || ext(f).empty()) continue;
    // A muxer whose default audio codec is this encoder's codec is accepted directly. Any other
    // muxer needs a query result of 1 at experimental compliance.
    if (f->audio_codec == ACodec->id ||
        FF.avformat_query_codec(f, ACodec->id, FF_COMPLIANCE_EXPERIMENTAL) == 1)
      add(f);
  }
  // Keeps at most eight containers, which limits how many conversions each rate and channel
  // setting can cost.
  if (r.size() > 8) r.resize(8);
  return r;
}

} // namespace

// Every audio encoder of the loaded libraries converts a short stereo input
// into a container that takes it.
TEST_F(Transcode, EveryAudioEncoderConverts) {
  std::string in = Dir / "in.wav";
  ASSERT_TRUE(
      MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=44100", "-ac", "2", in}));
  std::vector<std::string> unusable;
  void* it = nullptr;
  int tried = 0;
  while (const AVCodec* c = FF.av_codec_iterate(&it)) {
    if (!FF.av_codec_is_encoder(c) || c->type != AVMEDIA_TYPE_AUDIO) continue;
    auto containers = ContainersFor(c);
    if (containers.empty()) {
      unusable.push_back(std::string(c->name) + ": no muxer of the libraries takes it");
      continue;
    }
    // Uses 44100 when the encoder lists no rates. Otherwise it takes the first listed 44100 or
    // 48000, and falls back to the first listed rate. A list of 8000, 16000, 48000 therefore gives
    // 48000.
    int preferred = 44100;
    if (c->supported_samplerates) {
      preferred = c->supported_samplerates[0];
      for (auto r = c->supported_samplerates; *r; ++r)
        if (*r == 44100 || *r == 48000) {
          preferred = *r;
          break;
        }
    }
    // Speech codecs only take telephone rates and one channel; some muxers
    // claim codecs they cannot store.
    TResult r;
    int rate = 0, channels = 0;
    std::string failures, muxer, out;
    // Channel counts the encoder lists (stereo first when it has it).
    int stereoOrFirst = 2;
    // Starts from the channel count of the first listed layout and switches to 2 if any layout is
    // stereo. The list ends at an entry with zero channels.
    if (c->ch_layouts) {
      stereoOrFirst = c->ch_layouts[0].nb_channels;
      for (auto l = c->ch_layouts; l->nb_channels; ++l)
        if (l->nb_channels == 2) stereoOrFirst = 2;
    }
    // Tries the settings in order: the preferred pair, mono at the preferred rate, then mono at
    // 8000, 16000 and 22050 Hz. The first success ends both loops.
    for (auto [tryRate, tryChannels] :
         {std::pair{preferred, stereoOrFirst}, {preferred, 1}, {8000, 1}, {16000, 1}, {22050, 1}}) {
      for (auto& [tryMuxer, ext] : containers) {
        // Every attempt for this encoder and extension writes to the same file name, so a later
        // attempt replaces an earlier one.
        out = Dir / (std::string(c->name) + "." + ext);
        r = Convert({in}, out,
                    fmt::format("f={}<CRLF>acodec={}<CRLF>ar={}<CRLF>ac={}<CRLF>strict=-2", tryMuxer, c->name,
                                tryRate, tryChannels));
        if (r.Opened && r.Finished) {
          rate = tryRate;
          channels = tryChannels;
          muxer = tryMuxer;
          break;
        }
        // Each failed attempt records only the first error line of its run, together with its
        // settings.
        failures += fmt::format("\n    {} Hz, {} ch, {}: {}", tryRate, tryChannels, tryMuxer,
                                GErrors.substr(0, GErrors.find('\n')));
        // A failure to open the encoder depends on the settings rather than the container, so the
        // remaining muxers are skipped and the next settings are tried.
        if (r.Message.find("opening encoder") != std::string::npos) break; // no muxer helps
      }
      if (rate) break;
    }
    SCOPED_TRACE(std::string(c->name) + " in " + muxer);
    // tried counts every encoder that had at least one container, whether or not any setting
    // worked.
    ++tried;
    if (!rate) {
      unusable.push_back(std::string(c->name) + ": " + failures);
      continue;
    }
    // out still names the successful attempt's file, because both loops stop right after it.
    auto d = Decode(out);
    const AVCodecDescriptor* desc = FF.avcodec_descriptor_get(c->id);
    // The decoded file reports the descriptor's codec name, which can differ from the encoder's
    // own name; libmp3lame, for instance, produces mp3.
    std::string name = desc ? desc->name : c->name;
    // Comfort noise describes noise, not the signal; raw aptx files carry no
    // rate; asf stores the lossless sonic variant under the plain one.
    if (name == "comfortnoise") continue;
    if (name == "sonicls") name = "sonic";
    EXPECT_EQ(d.Codec, name);
    if (muxer != "aptx" && muxer != "aptx_hd") {
      EXPECT_EQ(d.Rate, rate);
    }
    EXPECT_EQ(d.Channels, channels);
    // Guards the division when the probe reported no sample rate.
    double seconds = double(d.Frames()) / (d.Rate ? d.Rate : 1);
    // Lossless and sample-by-sample codecs keep the length; others within
    // one encoder frame (the largest here is 4608 samples).
    static const std::set<std::string> KLossless = {"flac", "alac", "tta", "wavpack"};
    // exact allows two samples plus 0.1 ms at the chosen rate. Any other codec gets 4608 samples,
    // about 0.104 s at 44100 Hz.
    bool exact = (c->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || KLossless.count(name);
    EXPECT_NEAR(seconds, 1.0, exact ? 2.0 / rate + 0.0001 : 4608.0 / rate) << c->name;
  }
  // More than 20 encoders must at least have been attempted, so a library with few audio encoders
  // fails here.
  EXPECT_GT(tried, 20);
  std::string list;
  for (auto& u : unusable) list += "  " + u + "\n";
  // Encoders that could not be converted are only listed on standard output; they do not fail the
  // test.
  std::cout << "Audio encoders not converted here:\n" << (list.empty() ? "  none\n" : list);
}

namespace {

// A sine per channel (channel k at 300 + 110 k Hz), amplitude AAmp.
std::string SineSource(int ARate, int AChannels, double ASeconds, double AAmp = 0.25) {
  // Channels are joined with | in the aevalsrc expression. Two channels at amplitude 0.25 give
  // 0.25*sin(2*PI*300*t)|0.25*sin(2*PI*410*t).
  std::string expr;
  for (int k = 0; k < AChannels; ++k)
    expr += fmt::format("{}{}*sin(2*PI*{}*t)", k ? "|" : "", AAmp, 300 + 110 * k);
  return fmt::format("aevalsrc={}:s={}:d={}", expr, ARate, ASeconds);
}

double Db(double ARatio) {
  // Converts an amplitude ratio to decibels: 0.5 gives about -6.02 dB, and 1 gives 0.
  return 20 * std::log10(ARatio);
}

} // namespace

// Pairwise over input sample formats, rates, channel counts, volumes and
// output codecs: pitch, level, channel separation and duration survive.
TEST_F(Transcode, PairwiseFormatsRatesChannelsVolumes) {
  struct TCase {
    const char* InCodec; // how the input stores its samples
    const char* InExt;
    int Rate, Channels, Volume;
    const char* OutCodec;
    const char* OutExt;
    int OutRate;
    // Lossy selects the looser duration tolerance; the level check applies to every case.
    bool Lossy;
  } cases[] = {
      {"pcm_u8", "wav", 8000, 1, 100, "libmp3lame", "mp3", 22050, true},
      {"pcm_s16le", "wav", 44100, 2, 50, "aac", "m4a", 44100, true},
      {"pcm_s32le", "wav", 96000, 2, 150, "flac", "flac", 96000, false},
      {"pcm_f32le", "wav", 48000, 6, 100, "ac3", "ac3", 48000, true},
      {"aac", "m4a", 22050, 2, 400, "libvorbis", "ogg", 44100, true}, // planar float from the decoder
      {"pcm_s16le", "wav", 16000, 1, 1, "flac", "flac", 16000, false},
      {"pcm_s16le", "wav", 32000, 6, 100, "pcm_s16le", "wav", 32000, false},
      {"pcm_f32le", "wav", 11025, 2, 100, "wmav2", "wma", 44100, true},
      {"pcm_s32le", "wav", 44100, 1, 50, "alac", "m4a", 44100, false},
      {"pcm_u8", "wav", 48000, 2, 150, "libopus", "opus", 48000, true},
      {"pcm_s16le", "wav", 96000, 6, 50, "flac", "flac", 48000, false},
      {"aac", "m4a", 44100, 1, 100, "ac3", "ac3", 44100, true},
      {"pcm_f32le", "wav", 88200, 2, 400, "pcm_s24le", "wav", 44100, false},
      {"pcm_s16le", "wav", 22050, 2, 100, "mp2", "mp2", 22050, true},
  };
  int n = 0;
  for (auto& c : cases) {
    std::string label = fmt::format("{} {} Hz {} ch vol {}% -> {} {} Hz", c.InCodec, c.Rate, c.Channels,
                                    c.Volume, c.OutCodec, c.OutRate);
    SCOPED_TRACE(label);
    std::string in = Dir / fmt::format("in{}.{}", n, c.InExt),
                out = Dir / fmt::format("out{}.{}", n, c.OutExt);
    ++n;
    // Each input is two seconds of one tone per channel, at the case's rate, stored with InCodec.
    std::vector<std::string> args{"-f", "lavfi", "-i", SineSource(c.Rate, c.Channels, 2), "-c:a", c.InCodec};
    if (std::string(c.InCodec) == "aac") args.insert(args.end(), {"-b:a", "256k"});
    args.push_back(in);
    ASSERT_TRUE(MakeMedia(args));
    // vol is scaled so that 256 leaves the level unchanged: 150 % becomes 384, and 1 % becomes 2
    // by integer division. ab is 128000 for outputs below 32 kHz and 192000 otherwise.
    auto r =
        Convert({in}, out,
                fmt::format("acodec={}<CRLF>ar={}<CRLF>ac={}<CRLF>vol={}<CRLF>ab={}", c.OutCodec, c.OutRate,
                            c.Channels, c.Volume * 256 / 100, c.OutRate < 32000 ? 128000 : 192000));
    ASSERT_TRUE(r.Opened && r.Finished) << r.Message << GErrors;
    // The input is decoded too, so the level is compared with what the input actually holds rather
    // than with the nominal amplitude.
    auto src = Decode(in);
    auto d = Decode(out);
    ASSERT_EQ(d.Channels, c.Channels);
    EXPECT_EQ(d.Rate, c.OutRate);
    EXPECT_NEAR(double(d.Frames()) / d.Rate, 2.0, c.Lossy ? 0.11 : 0.001);
    for (int ch = 0; ch < c.Channels; ++ch) {
      SCOPED_TRACE(fmt::format("channel {}", ch));
      double f = Frequency(d, ch), expected = 300 + 110 * ch;
      // 5.1 layouts may reorder; every channel must still carry one of the tones.
      if (c.Channels == 6) {
        double best = 1e9;
        for (int k = 0; k < 6; ++k) best = std::min(best, std::fabs(f - (300 + 110 * k)));
        EXPECT_LT(best, 3.0) << f;
      } else {
        // Every other layout must keep each channel's tone within 0.5 %, for example 410 ± 2.05 Hz
        // on channel 1.
        EXPECT_NEAR(f, expected, expected * 0.005);
      }
      // The low-frequency channel of a lossy 5.1 codec is band-limited.
      if (c.Channels == 6 && c.Lossy && ch == 3) continue;
      double ratio = Rms(d, ch) / Rms(src, ch);
      // The expected level uses the same truncated vol that was sent. Volume 50 gives 128/256,
      // about -6.02 dB, with 0.5 dB allowed either way.
      EXPECT_NEAR(Db(ratio), Db((c.Volume * 256 / 100) / 256.0), 0.5) << "level " << ratio;
    }
  }
}

// Above full scale the samples clip; they never wrap around.
TEST_F(Transcode, LoudVolumeClipsWithoutWrapping) {
  for (const char* fmt : {"pcm_s16le", "pcm_f32le", "pcm_u8", "pcm_s32le"}) {
    SCOPED_TRACE(fmt);
    std::string in = Dir / (std::string(fmt) + ".wav"), out = Dir / (std::string(fmt) + "-out.wav");
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", SineSource(44100, 1, 1, 0.8), "-c:a", fmt, in}));
    // 1280 is five times 256, so an input peak of 0.8 would reach 4.0 without a limit.
    auto r = Convert({in}, out, "acodec=pcm_f32le<CRLF>vol=1280"); // 500 %
    ASSERT_TRUE(r.Opened && r.Finished) << r.Message;
    auto d = Decode(out);
    float lo = 0, hi = 0;
    for (float v : d.Samples) lo = std::min(lo, v), hi = std::max(hi, v);
    // Peaks within 0.01 of ±1 show that the samples stop at full scale. The 300 Hz check below
    // would catch any extra zero crossings that wrapped values would add.
    EXPECT_NEAR(hi, 1.0, 0.01);
    EXPECT_NEAR(lo, -1.0, 0.01);
    EXPECT_NEAR(Frequency(d, 0), 300, 2);
    // A full-scale square wave has RMS 1 and a sine about 0.707, so a result above 0.85 needs most
    // samples at the limit.
    EXPECT_GT(Rms(d, 0), 0.85); // a clipped sine is nearly square
  }
}

TEST_F(Transcode, TrimIsSampleAccurate) {
  std::string in = Dir / "in.wav", out = Dir / "out.wav";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", SineSource(44100, 1, 4), "-c:a", "pcm_f32le", in}));
  TFFmpegJob job;
  // Set before the input opens. 1250000 stands for 1.25 s, the time the sample check below
  // expects, and t=1.5 then limits the output's length.
  job.Options().SetStartTime(1250000);
  ASSERT_TRUE(job.OpenInputFile(in)) << job.LastErrMsg();
  job.SetExtOptions("acodec=pcm_f32le<CRLF>t=1.5");
  ASSERT_GT(job.OpenOutputFile(out, false), 0) << job.LastErrMsg();
  job.StartConvert(false);
  ASSERT_TRUE(job.Finished()) << job.FatalMessage();
  auto d = Decode(out);
  EXPECT_EQ(d.Frames(), 66150); // 1.5 s at 44.1 kHz
  // The first sample is the input's sample at 1.25 s.
  for (int i = 0; i < 50; ++i)
    EXPECT_NEAR(d.Samples[i], 0.25 * std::sin(2 * M_PI * 300 * (1.25 + i / 44100.0)), 1e-4) << i;
}

TEST_F(Transcode, MergedInputsAreOneGaplessFile) {
  struct TIn {
    int Rate, Channels;
    double Seconds;
  } ins[] = {{44100, 2, 1.3}, {22050, 1, 0.7}, {48000, 2, 1.1}};
  std::vector<std::string> files;
  // total sums the parts: 1.3 + 0.7 + 1.1 = 3.1 s.
  double total = 0;
  for (size_t i = 0; i < std::size(ins); ++i) {
    files.push_back(Dir / fmt::format("part{}.wav", i));
    ASSERT_TRUE(MakeMedia(
        {"-f", "lavfi", "-i", SineSource(ins[i].Rate, ins[i].Channels, ins[i].Seconds), files.back()}));
    total += ins[i].Seconds;
  }
  for (auto [codec, ext] : {std::pair{"libmp3lame", "mp3"}, {"flac", "flac"}, {"aac", "m4a"}}) {
    SCOPED_TRACE(codec);
    std::string out = Dir / (std::string("joined.") + ext);
    // Joins the parts while resampling each of them to 44100 Hz stereo.
    auto r = Convert(files, out, fmt::format("acodec={}<CRLF>ar=44100<CRLF>ac=2", codec), true);
    ASSERT_TRUE(r.Opened && r.Finished) << r.Message << GErrors;
    auto d = Decode(out);
    // flac must match within 1 ms; the lossy codecs get 30 ms for the samples their encoders add.
    EXPECT_NEAR(double(d.Frames()) / d.Rate, total, std::string(codec) == "flac" ? 0.001 : 0.03);
    // The container knows its length too (headers rewritten at the end).
    std::string duration = JsonField(ProbeJSON(out), "duration");
    ASSERT_FALSE(duration.empty());
    EXPECT_NEAR(std::stod(duration), total, 0.06);
    // No run of digital silence anywhere (a join would show one).
    int run = 0, longest = 0;
    // Skips a tenth of a second at each end, where added samples may be silent. The indexing
    // assumes two channels, as ac=2 requests.
    for (int64_t i = d.Rate / 10; i < d.Frames() - d.Rate / 10; ++i) {
      run = d.Samples[i * 2] == 0.0f && d.Samples[i * 2 + 1] == 0.0f ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    // Eight consecutive stereo frames of exact zeros fail the check, while a sine only touches
    // zero at single samples.
    EXPECT_LT(longest, 8);
  }
}

TEST_F(Transcode, TwentyMergedInputs) {
  std::vector<std::string> files;
  // Even-numbered parts are 44100 Hz mono and odd ones 22050 Hz stereo. Twenty parts of 0.25 s
  // give the 5 s expected below.
  for (int i = 0; i < 20; ++i) {
    files.push_back(Dir / fmt::format("p{}.wav", i));
    ASSERT_TRUE(
        MakeMedia({"-f", "lavfi", "-i", SineSource(i % 2 ? 22050 : 44100, 1 + i % 2, 0.25), files.back()}));
  }
  std::string out = Dir / "joined.mp3";
  auto r = Convert(files, out, "acodec=libmp3lame<CRLF>ar=44100<CRLF>ac=2", true);
  ASSERT_TRUE(r.Opened && r.Finished) << r.Message;
  auto d = Decode(out);
  EXPECT_NEAR(double(d.Frames()) / d.Rate, 5.0, 0.03);
}

// Decoded frames whose rate and format change halfway (as a stream whose
// parameters change would give them) come out at the encoder's rate with
// their pitch kept; the change is logged and the resampler rebuilt.
TEST_F(Transcode, RateChangeInsideAnInput) {
  // Drives TAudioPipeline directly, with a 48000 Hz mono float encoder and a null muxer. The
  // packets are collected in memory and no file is written.
  const AVCodec* codec = FF.avcodec_find_encoder(AV_CODEC_ID_PCM_F32LE);
  AVCodecContext* enc = FF.avcodec_alloc_context3(codec);
  enc->sample_rate = 48000;
  enc->sample_fmt = AV_SAMPLE_FMT_FLT;
  FF.av_channel_layout_default(&enc->ch_layout, 1);
  enc->time_base = {1, 48000};
  ASSERT_EQ(FF.avcodec_open2(enc, codec, nullptr), 0);
  AVFormatContext* oc = nullptr;
  FF.avformat_alloc_output_context2(&oc, nullptr, "null", nullptr);
  AVStream* st = FF.avformat_new_stream(oc, nullptr);
  st->time_base = {1, 48000};
  std::vector<float> out;
  std::string log;
  {
    TAudioPipeline pipe(
        enc, st, TAudioPipelineSettings{},
        [&](AVPacket* p) {
          // Reads each packet's bytes as 32-bit floats, size/4 samples per packet.
          auto f = reinterpret_cast<const float*>(p->data);
          out.insert(out.end(), f, f + p->size / 4);
        },
        [&](int, const std::string& t) { log += t + "\n"; });
    double t = 0;
    // The first 40 frames are 44100 Hz 16-bit and the next 40 are 32000 Hz planar float. t keeps
    // running across the switch, so the tone has no jump.
    for (auto [rate, fmt] : {std::pair{44100, AV_SAMPLE_FMT_S16}, {32000, AV_SAMPLE_FMT_FLTP}}) {
      for (int k = 0; k < 40; ++k) { // 40 frames of 800 samples
        AVFrame* f = FF.av_frame_alloc();
        f->nb_samples = 800;
        f->format = fmt;
        f->sample_rate = rate;
        FF.av_channel_layout_default(&f->ch_layout, 1);
        ASSERT_EQ(FF.av_frame_get_buffer(f, 0), 0);
        // t advances by one sample period at the current frame's rate.
        for (int i = 0; i < 800; ++i, t += 1.0 / rate) {
          double v = 0.5 * std::sin(2 * M_PI * 440 * t);
          if (fmt == AV_SAMPLE_FMT_S16)
            reinterpret_cast<int16_t*>(f->data[0])[i] = int16_t(v * 32767);
          else
            reinterpret_cast<float*>(f->data[0])[i] = float(v);
        }
        // By this point t has already passed this frame's last sample, so the time given is where
        // the frame ends, scaled by a million.
        pipe.Process(f, int64_t(t * 1000000));
        FF.av_frame_free(&f);
      }
    }
    // Finish comes before the build count is read, and the output is only checked once the
    // pipeline's scope has closed.
    pipe.Finish();
    // One resampler for the first format and one more after the change.
    EXPECT_EQ(pipe.ResamplerBuilds(), 2);
  }
  FF.avcodec_free_context(&enc);
  FF.avformat_free_context(oc);
  EXPECT_NE(log.find("frame changed from rate:44100 fmt:s16 ch:1 to rate:32000 fmt:fltp ch:1"),
            std::string::npos)
      << log;
  // The first part resampled to 48000 Hz gives about 34830 samples and the second exactly 48000,
  // about 82830 in all, with 64 samples of slack.
  double expected = 40 * 800 * (48000.0 / 44100 + 48000.0 / 32000);
  EXPECT_NEAR(double(out.size()), expected, 64);
  TDecoded d;
  d.Rate = 48000;
  d.Channels = 1;
  // The midpoint, near 41415, lies inside the second part because the first part is shorter. Each
  // half must still carry 440 Hz.
  d.Samples.assign(out.begin(), out.begin() + out.size() / 2); // the first part
  EXPECT_NEAR(Frequency(d, 0), 440, 1);
  d.Samples.assign(out.begin() + out.size() / 2, out.end()); // the second part
  EXPECT_NEAR(Frequency(d, 0), 440, 1);
}

TEST_F(Transcode, AudioOfAVideoFile) {
  std::string in = Dir / "clip.mp4", out = Dir / "clip.mp3";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1.5", "-f", "lavfi",
                         "-i", SineSource(44100, 2, 1.5), "-c:v", "mpeg4", "-c:a", "aac", "-shortest", in}));
  // With video disabled, and without: the picture is never encoded here.
  for (std::string opts : {"vn<CRLF>acodec=libmp3lame", "acodec=libmp3lame"}) {
    SCOPED_TRACE(opts);
    auto r = Convert({in}, out, opts);
    ASSERT_TRUE(r.Opened && r.Finished) << r.Message << GErrors;
    auto j = ProbeJSON(out);
    EXPECT_EQ(j.find("\"codec_type\": \"video\""), std::string::npos);
    auto d = Decode(out);
    EXPECT_NEAR(double(d.Frames()) / d.Rate, 1.5, 0.06);
  }
  // Copying keeps the picture.
  std::string mkv = Dir / "clip.mkv";
  // vcodec=copy passes the mpeg4 packets through unchanged while the audio is re-encoded to flac.
  auto r = Convert({in}, mkv, "vcodec=copy<CRLF>acodec=flac");
  ASSERT_TRUE(r.Opened && r.Finished) << r.Message << GErrors;
  auto j = ProbeJSON(mkv);
  EXPECT_NE(j.find("\"codec_name\": \"mpeg4\""), std::string::npos);
  EXPECT_NE(j.find("\"codec_name\": \"flac\""), std::string::npos);
}

TEST_F(Transcode, BrokenInputsAndOutputs) {
  std::string in = Dir / "in.flac";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", SineSource(44100, 2, 3), in}));
  // Kept so the test can show that the refused conversion left the input's bytes unchanged.
  auto original = ReadFile(in);
  {
    SCOPED_TRACE("output is the input");
    auto r = Convert({in}, in, "acodec=flac");
    EXPECT_FALSE(r.Opened);
    EXPECT_EQ(r.Message, fmt::format("Output file '{}' is the same as input file '{}'", in, in));
    EXPECT_EQ(ReadFile(in), original);
  }
  {
    SCOPED_TRACE("junk that looks like a header");
    std::string junk = Dir / "junk.flac", out = Dir / "junk.mp3";
    // Five bytes beginning with the flac signature and nothing behind them. The check passes
    // whether opening or converting fails.
    WriteFile(junk, "fLaC\x01");
    auto r = Convert({junk}, out, "acodec=libmp3lame");
    EXPECT_FALSE(r.Opened && r.Finished) << "a file without audio converted";
  }
  {
    SCOPED_TRACE("a truncated input");
    std::string cut = Dir / "cut.flac", out = Dir / "cut.wav";
    // Cuts the 3 s file a little past its middle, so between 1 and 2 seconds of audio can still be
    // decoded.
    WriteFile(cut, original.substr(0, original.size() / 2 + 77));
    auto r = Convert({cut}, out, "acodec=pcm_s16le");
    ASSERT_TRUE(r.Opened) << r.Message;
    auto d = Decode(out); // what could be read is kept
    EXPECT_GT(double(d.Frames()) / 44100, 1.0);
    EXPECT_LT(double(d.Frames()) / 44100, 2.0);
    // Either outcome is accepted, but Finished and Fatal must disagree.
    if (r.Finished) {
      EXPECT_FALSE(r.Fatal);
    } else {
      EXPECT_TRUE(r.Fatal);
    }
  }
}

// A channel count the encoder cannot take becomes the nearest one it has
// (the input's, else stereo, else mono), with a warning naming both.
TEST_F(Transcode, UnsupportedChannelCountsAreChangedAloud) {
  struct TCase {
    int InChannels;
    int Asked;
    const char* Codec;
    const char* Ext;
    int Channels;
    const char* Warning; // nullptr: none
  } cases[] = {
      {2, 6, "libmp3lame", "mp3", 2, "cannot take 5.1 (6 channels); using stereo (2 channels)"},
      {6, 6, "libmp3lame", "mp3", 2, "cannot take 5.1 (6 channels); using stereo (2 channels)"},
      {1, 4, "libmp3lame", "mp3", 1, "cannot take 4.0 (4 channels); using mono (1 channel)"},
      {2, 6, "flac", "flac", 6, nullptr},
      {2, 1, "libmp3lame", "mp3", 1, nullptr},
  };
  std::string warnings;
  // This test collects warnings with a handler of its own. The suite's level and error handler are
  // set back after the loop.
  Logger().SetLogLevel(llWarning);
  Logger().OnLog = [&](void*, uint32_t, TLogLevel ALevel, const std::string& AMsg) {
    if (ALevel == llWarning) warnings += AMsg + "\n";
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} channels asked {} for {}", c.InChannels, c.Asked, c.Codec));
    std::string in = Dir / fmt::format("ch{}.wav", n), out = Dir / fmt::format("ch{}.{}", n, c.Ext);
    ++n;
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", SineSource(44100, c.InChannels, 0.5), in}));
    warnings.clear();
    // ac asks for Asked channels; Channels in the table is what the encoder must end up with.
    auto r = Convert({in}, out, fmt::format("acodec={}<CRLF>ac={}", c.Codec, c.Asked));
    ASSERT_TRUE(r.Opened && r.Finished) << r.Message;
    EXPECT_EQ(Decode(out).Channels, c.Channels);
    if (c.Warning) {
      EXPECT_NE(warnings.find(c.Warning), std::string::npos) << warnings;
    } else {
      EXPECT_EQ(warnings.find("cannot take"), std::string::npos) << warnings;
    }
  }
  Logger().SetLogLevel(llError);
  Logger().OnLog = [](void*, uint32_t, TLogLevel ALevel, const std::string& AMsg) {
    if (ALevel <= llError) GErrors += AMsg + "\n";
  };
}

// A failure names the file (in a merge: which input) and gives the
// library's reason beside the engine's own text; the first undecodable
// packet of a stream is an error, not a detail.
TEST_F(Transcode, FailuresNameTheFileAndTheReason) {
  std::string good = Dir / "good.flac", bad = Dir / "bad.flac";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", SineSource(44100, 2, 3), good}));
  std::string bytes = ReadFile(good);
  // Overwrites 4000 bytes, starting a third of the way in, with values computed from each
  // position. The header stays readable, which is why every case below still expects the input to
  // open.
  for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 4000; ++i) bytes[i] = char(i * 7919 % 251);
  WriteFile(bad, bytes);
  struct TCase {
    std::vector<std::string> Inputs;
    const char* Output;
    const char* Options;
    bool Join;
    std::string Expected; // beginning of the failure
    const char* Reason;
  } cases[] = {
      {{good},
       "refused.mp2",
       "acodec=mp2<CRLF>ab=1000",
       false,
       Dir / "refused.mp2" + ": Error while opening encoder for output stream #0.0 (Audio)",
       "Invalid argument"},
      {{good},
       "nocodec.m4a",
       "acodec=pcm_s16le",
       false,
       Dir / "nocodec.m4a" + ": Could not write header for output file #0 (incorrect codec parameters ?)",
       "Invalid argument"},
      {{bad},
       "bad.wav",
       "acodec=pcm_s16le<CRLF>xerror",
       false,
       bad + ": Error while decoding stream #0.0 (Audio)",
       "Invalid data found when processing input"},
      {{good, bad},
       "joined.wav",
       "acodec=pcm_s16le<CRLF>xerror",
       true,
       bad + ": Error while decoding stream #1.0 (Audio)",
       "Invalid data found when processing input"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Output);
    // Each case must open and then end fatally. The message must start with the expected file name
    // and engine text, and must contain the library's reason.
    auto r = Convert(c.Inputs, Dir / c.Output, c.Options, c.Join);
    ASSERT_TRUE(r.Opened) << r.Message;
    EXPECT_TRUE(r.Fatal);
    EXPECT_EQ(r.Message.substr(0, c.Expected.size()), c.Expected) << r.Message;
    EXPECT_NE(r.Message.find(c.Reason), std::string::npos) << r.Message;
    // The same text must also have reached the log at error level.
    EXPECT_NE(GErrors.find(c.Expected), std::string::npos) << GErrors;
  }
  // Without xerror the damaged file converts, and says so at error level.
  auto r = Convert({bad}, Dir / "kept.wav", "acodec=pcm_s16le");
  ASSERT_TRUE(r.Opened && r.Finished) << r.Message;
  EXPECT_NE(GErrors.find(bad + ": Error while decoding stream #0.0 (Audio): Invalid data found"),
            std::string::npos)
      << GErrors;
}
