// The probe: its states, its errors, bad input, adopted contexts and the
// information text.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "decode/FFDecode.h"
#include "medialib/FFLoad.h"
#include "medialib/UnicodeProtocol.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

// Loading the libraries, their own start-up allocations (which become
// unreachable when a library is unmapped) are not ours to report.
void LoadLibraries() {
#if defined(__SANITIZE_ADDRESS__)
  // Leak checking is paused only around the load, so whatever the libraries allocate while they
  // start up is not reported, and everything after the load is checked again.
  __lsan_disable();
#endif
  bool ok = FFLoader().Load(ProbeLibraries);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
  // The assertion comes after the re-enable so that a failed load, which returns from this
  // function early, still leaves leak checking switched back on.
  ASSERT_TRUE(ok) << FFLoader().LastErrMsg();
}

// Googletest runs the SetUp of a global environment once, before the first test, so every test
// below starts with the probe libraries already loaded.
class TLibraryEnvironment : public ::testing::Environment {
public:
  void SetUp() override { LoadLibraries(); }
  // The libraries stay mapped until the process ends.
};
// The registration runs during static initialization, before the test runner starts; googletest
// takes ownership of the environment, and the returned pointer is kept only so that the call
// happens.
const auto* const gLibraries = ::testing::AddGlobalTestEnvironment(new TLibraryEnvironment);

// Collects the probe's own log lines (not the libraries').
class TLogCapture {
public:
  // OnLog is a single slot, so a new capture replaces any earlier handler. The filter keeps only
  // lines whose sender pointer equals ASender, which is the address of the decoder under test, so
  // other senders are dropped.
  explicit TLogCapture(void* ASender) {
    Logger().TriggerEventInMainThread = false;
    Logger().OnLog = [this, ASender](void* s, uint32_t, TLogLevel l, const std::string& m) {
      if (s != ASender) return;
      // The lock guards FLines in case OnLog is called on a thread other than the test's, as can
      // happen with the flag above cleared.
      std::lock_guard lock(FLock);
      FLines.emplace_back(l, m);
    };
  }
  // Clearing the handler stops later log lines from calling a lambda that captured this destroyed
  // object.
  ~TLogCapture() { Logger().OnLog = nullptr; }
  // Returns the lines collected so far and leaves the list empty, so each call sees only the lines
  // logged since the previous call.
  std::vector<std::pair<TLogLevel, std::string>> Take() {
    std::lock_guard lock(FLock);
    return std::exchange(FLines, {});
  }

private:
  std::mutex FLock;
  std::vector<std::pair<TLogLevel, std::string>> FLines;
};

// These are the values a decoder reports while it holds no file: a null handle, -1 for each size,
// count and first-stream index, and an empty forced format.
void ExpectNoFileState(TCustomDecoder& d) {
  EXPECT_EQ(d.FileHandle(), nullptr);
  EXPECT_EQ(d.FileSize(), -1);
  EXPECT_EQ(d.StreamCount(), -1);
  EXPECT_EQ(d.ProgramCount(), -1);
  EXPECT_EQ(d.AudioStreamCount(), -1);
  EXPECT_EQ(d.VideoStreamCount(), -1);
  EXPECT_EQ(d.SubtitleStreamCount(), -1);
  EXPECT_EQ(d.FirstAudioStreamIndex(), -1);
  EXPECT_EQ(d.FirstVideoStreamIndex(), -1);
  EXPECT_EQ(d.FirstSubtitleStreamIndex(), -1);
  EXPECT_EQ(d.ForceFormat(), "");
}

// Writes 0.5 s of a 440 Hz sine at 8000 Hz as 16-bit PCM, which is 4000 samples. The result of
// MakeMedia is not checked here; a failed write shows up in the later LoadFile assertions.
std::string MakeWav(const TTempDir& ADir, const std::string& AName) {
  std::string f = ADir / AName;
  MakeMedia({"-f", "lavfi", "-i", "sine=f=440:r=8000:d=0.5", "-c:a", "pcm_s16le", f});
  return f;
}

} // namespace

TEST(Probe, StatesCountsAndStreamQueries) {
  TTempDir dir;
  std::string wav = MakeWav(dir, "tone.wav");
  TFFDecoder d;
  TLogCapture log(&d);
  ExpectNoFileState(d);
  TFileStreamInfo none = d.FileStreamInfo();
  EXPECT_EQ(none.Duration, -1);
  EXPECT_EQ(none.Year, -1);
  EXPECT_EQ(d.FileInfoText(), "");
  // Before any load, the error text is "file not loaded." even though no call has failed.
  EXPECT_EQ(d.LastErrMsg(), "file not loaded.");
  EXPECT_FALSE(d.IsAudioStream(0));

  // Unknown forced format: stored, not logged, and the loaded file is closed.
  ASSERT_TRUE(d.LoadFile(wav, "wav")) << d.LastErrMsg();
  EXPECT_EQ(d.ForceFormat(), "wav");
  EXPECT_EQ(d.AudioStreamCount(), 1);
  EXPECT_EQ(d.VideoStreamCount(), 0);
  EXPECT_EQ(d.FirstVideoStreamIndex(), -1);
  // Drops the lines logged by the successful load, so that the check below sees only what the
  // failed load logged.
  log.Take();
  // The unknown format is rejected and the earlier file is closed. The error text is set, but no
  // line is logged for this sender.
  EXPECT_FALSE(d.LoadFile(wav, "no_such_format"));
  EXPECT_EQ(d.LastErrMsg(), "Unknown input format: no_such_format");
  EXPECT_TRUE(log.Take().empty());
  ExpectNoFileState(d);

  // A failed open also closes the previous file, and is logged as an error.
  ASSERT_TRUE(d.LoadFile(wav));
  std::string missing = dir / "missing.wav";
  EXPECT_FALSE(d.LoadFile(missing));
  // For a failed open, the error text is the path followed by ": " and the system's description of
  // the failure.
  EXPECT_EQ(d.LastErrMsg(), missing + ": No such file or directory");
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, llError);
  ExpectNoFileState(d);

  // Stream queries on a file with one audio stream.
  ASSERT_TRUE(d.LoadFile(wav));
  // A load without a forced format clears the "wav" that was stored by the earlier load.
  EXPECT_EQ(d.ForceFormat(), "");
  // Each query is expected to fail; a null Message means that only the false result is checked and
  // the error text is left unchecked.
  struct TQuery {
    std::function<bool()> Run;
    const char* Message;
  };
  TVideoStreamInfo v;
  TAudioStreamInfo a;
  TSubtitleStreamInfo s;
  const TQuery queries[] = {
      {[&] { return d.GetVideoStreamInfo(-1, v); }, "no video stream."},
      {[&] { return d.GetSubtitleStreamInfo(-1, s); }, "no subtitle stream."},
      {[&] { return d.GetAudioStreamInfo(5, a); }, "stream index #5 is invalid."},
      {[&] { return d.GetAudioStreamInfo(1, a); }, "stream index #1 is invalid."},
      {[&] { return d.GetVideoStreamInfo(0, v); }, "stream #0 is not video stream."},
      {[&] { return d.GetSubtitleStreamInfo(0, s); }, "stream #0 is not subtitle stream."},
      {[&] { return d.IsAudioStream(-1); }, "stream index #-1 is invalid."},
      {[&] { return d.IsVideoStream(0); }, nullptr},
  };
  for (auto& q : queries) {
    d.FileInfoText(); // a success leaves LastErrMsg as it was
    EXPECT_FALSE(q.Run());
    if (q.Message) {
      EXPECT_EQ(d.LastErrMsg(), q.Message);
    }
  }
  // After only failed calls, v and a still hold -1 and empty values, so a failure leaves its
  // output structure unfilled.
  EXPECT_EQ(v.Width, -1);
  EXPECT_EQ(v.FrameRate.num, -1);
  EXPECT_EQ(v.AspectRatio, -1.0f);
  EXPECT_EQ(a.SampleRate, -1);
  EXPECT_EQ(a.CodecName, "");
  ASSERT_TRUE(d.IsAudioStream(0));
  // This call reads the first audio stream directly; the IsAudioStream(0) assertion above
  // guarantees that one exists.
  a = d.FirstAudioStreamInfo();
  EXPECT_EQ(a.SampleRate, 8000);
  EXPECT_EQ(a.Channels, 1);
  EXPECT_EQ(a.SampleFormat, AV_SAMPLE_FMT_S16);
  EXPECT_EQ(a.CodecName, "pcm_s16le(PCM signed 16-bit little-endian)");
  // A WAVE stream has no start time of its own.
  EXPECT_EQ(a.StartTime, AV_NOPTS_VALUE);
  // With no start time, the scaled start is -1. The scaled duration is in microseconds: 4000 ticks
  // of 1/8000 s is 4000 × 1000000 / 8000 = 500000.
  EXPECT_EQ(a.StartTimeScaled, -1);
  EXPECT_EQ(a.DurationScaled, 500000);

  // CloseFile on a file the decoder opened itself returns it to the no-file state.
  d.CloseFile();
  ExpectNoFileState(d);
}

// A context handed in by its owner: the probe reports it, never closes it,
// never writes into it, and does not look at it again after the adoption.
TEST(Probe, AdoptedContext) {
  TTempDir dir;
  std::string wav = MakeWav(dir, "tone.wav");
  AVFormatContext* ctx = nullptr;
  // The test opens and owns this context; the decoder only adopts it further down.
  ASSERT_GE(FFOpenInput(&ctx, wav, nullptr, nullptr), 0);
  ASSERT_GE(FF.avformat_find_stream_info(ctx, nullptr), 0);
  // A broken time base (denominator 0) as a demuxer might leave it.
  ctx->streams[0]->time_base = AVRational{8000, 0};

  {
    TFFDecoder d;
    // On adoption, the decoder reports the file name stored in the context as well as its streams.
    d.SetFileHandle(ctx);
    EXPECT_EQ(d.FileHandle(), ctx);
    EXPECT_EQ(d.StreamCount(), 1);
    EXPECT_EQ(d.FileName(), wav);

    // The owner's reader adds streams (the streams array is reallocated).
    for (int i = 0; i < 40; ++i) ASSERT_NE(FF.avformat_new_stream(ctx, nullptr), nullptr);
    // The count stays at the one stream seen when the context was adopted, although the context
    // now has 41.
    EXPECT_EQ(d.StreamCount(), 1);
    TAudioStreamInfo a;
    ASSERT_TRUE(d.GetAudioStreamInfo(0, a)) << d.LastErrMsg();
    EXPECT_EQ(a.SampleRate, 8000);
    // Rescaled with the repaired base 8000/8000, but the stream keeps its own.
    EXPECT_EQ(a.DurationScaled, a.Duration * 1000000);
    // The repaired base is used only in the calculation and is never written back into the owner's
    // stream.
    EXPECT_EQ(ctx->streams[0]->time_base.den, 0);
    // Index 1 exists in the context now, but it is past the count seen at adoption.
    EXPECT_FALSE(d.IsAudioStream(1));
    // The information text shows the stream's own broken base, 1/0, not the repaired one.
    EXPECT_NE(d.FileInfoText().find("Stream #0, 1/0: Audio: pcm_s16le"), std::string::npos);

    // Adopting the current context again changes nothing.
    d.SetFileHandle(ctx);
    EXPECT_EQ(d.StreamCount(), 1);

    // Closing an adopted context only lets go of it; the context is read again at the end of this
    // test.
    d.CloseFile();
    EXPECT_EQ(d.FileHandle(), nullptr);
    d.SetFileHandle(ctx);
    // Adopting after a close re-reads the context: 1 original stream plus the 40 added gives 41.
    EXPECT_EQ(d.StreamCount(), 41);
    // A null handle leaves the decoder in the same state as a closed file.
    d.SetFileHandle(nullptr);
    ExpectNoFileState(d);
    d.SetFileHandle(ctx);
  } // destroyed while holding it: the context stays open

  // A valid time base is put back before reading. A successful read shows that the context was
  // still open and usable after the decoder's destruction; the owner then closes it.
  ctx->streams[0]->time_base = AVRational{1, 8000};
  AVPacket* pkt = FF.av_packet_alloc();
  EXPECT_GE(FF.av_read_frame(ctx, pkt), 0);
  FF.av_packet_free(&pkt);
  FFCloseInput(&ctx);
}

// Files that are not media: each fails with a readable text and neither
// crashes nor hangs.
TEST(Probe, BadInputFails) {
  TTempDir dir;
  std::string mp3 = dir / "src.mp3", m4a = dir / "src.m4a";
  ASSERT_TRUE(MakeMedia(
      {"-f", "lavfi", "-i", "sine=f=440:r=44100:d=1", "-c:a", "libmp3lame", "-metadata", "title=Cut", mp3}));
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=f=440:r=44100:d=1", "-c:a", "aac", m4a}));
  std::string data = ReadFile(m4a);
  // Cutting the file at 4000 bytes keeps its start but loses the moov atom, which has to sit
  // beyond that point; the checks below make sure of this.
  ASSERT_GT(data.size(), 4000u);
  // Without "faststart" the moov atom is written last.
  ASSERT_NE(data.rfind("moov"), std::string::npos);
  ASSERT_GT(data.rfind("moov"), 4000u);

  std::string random(4096, '\0');
  // A fixed seed gives the same "random" bytes on every run.
  std::mt19937 rng(7);
  for (auto& c : random) c = static_cast<char>(rng());

  // The root user bypasses file permissions, so the unreadable case could not fail and is skipped.
  const bool root = geteuid() == 0;
  struct TCase {
    const char* Name;
    std::function<std::string()> Make;
    const char* Description; // null: any text
  };
  const TCase cases[] = {
      {"empty",
       [&] {
         WriteFile(dir / "empty.mp3", "");
         return dir / "empty.mp3";
       },
       nullptr},
      {"random bytes",
       [&] {
         WriteFile(dir / "random.bin", random);
         return dir / "random.bin";
       },
       nullptr},
      {"truncated mp3",
       [&] {
         WriteFile(dir / "cut.mp3", ReadFile(mp3).substr(0, 400));
         return dir / "cut.mp3";
       },
       nullptr},
      {"m4a without moov",
       [&] {
         WriteFile(dir / "cut.m4a", data.substr(0, 4000));
         return dir / "cut.m4a";
       },
       "Invalid data found when processing input"},
      {"directory",
       [&] {
         std::filesystem::create_directory(dir / "folder.wav");
         return dir / "folder.wav";
       },
       "Is a directory"},
      {"missing", [&] { return dir / "nothing here.wav"; }, "No such file or directory"},
      {"unreadable",
       [&] {
         std::string f = dir / "locked.wav";
         WriteFile(f, ReadFile(mp3));
         // Mode 0 takes away every permission, so opening the file fails even though its contents
         // are valid media.
         chmod(f.c_str(), 0);
         return f;
       },
       "Permission denied"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (root && std::string(c.Name) == "unreadable") {
      std::cout << "[ SKIPPED  ] unreadable file: running as root\n";
      continue;
    }
    std::string file = c.Make();
    struct TResult {
      bool Loaded = true;
      std::string Err;
      int Streams = 0;
    };
    // The worker may be detached and outlive this loop iteration, so its result and promise live
    // in shared pointers it co-owns rather than in locals it would point at.
    auto result = std::make_shared<TResult>();
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread worker([file, result, done] {
      TFFDecoder d;
      result->Loaded = d.LoadFile(file);
      result->Err = d.LastErrMsg();
      result->Streams = d.StreamCount();
      done->set_value();
    });
    // A load still running after 30 seconds counts as a hang.
    if (finished.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      // A hung worker is detached rather than joined, so a hang fails this one case instead of
      // blocking the whole test.
      worker.detach();
      ADD_FAILURE() << "LoadFile hangs on " << file;
      continue;
    }
    worker.join();
    EXPECT_FALSE(result->Loaded);
    EXPECT_EQ(result->Streams, -1);
    // rfind with position 0 can only match at the start, so this checks that the text begins with
    // the path and ": ".
    ASSERT_EQ(result->Err.rfind(file + ": ", 0), 0u) << result->Err;
    EXPECT_GT(result->Err.size(), file.size() + 2);
    // The error must be turned into readable text, not left in a generic numbered form.
    EXPECT_EQ(result->Err.find("Error number"), std::string::npos) << result->Err;
    if (c.Description) {
      EXPECT_EQ(result->Err, file + ": " + c.Description);
    }
  }
}

TEST(Probe, MissingLibraryRaises) {
  // The probe's libraries stay loaded by the test environment; a probe that
  // loads them itself adds a load and gives it back when destroyed.
  int before = FFLoader().LoadCount(avFormat);
  {
    TFFDecoder d;
    ASSERT_TRUE(d.LoadAVLib(FFLoader().LibraryPath())) << d.LastErrMsg();
    EXPECT_TRUE(d.AVLibLoaded());
    EXPECT_EQ(FFLoader().LoadCount(avFormat), before + 1);
  }
  // Destroying the probe gives back exactly the load it added.
  EXPECT_EQ(FFLoader().LoadCount(avFormat), before);

  // Dropping the environment's load unloads the libraries, so the probe below finds none loaded.
  FFLoader().Unload(ProbeLibraries);
  ASSERT_FALSE(FFLoader().Loaded(avCodec));
  TFFDecoder d;
  EXPECT_FALSE(d.AVLibLoaded());
  // Without the libraries, LoadFile throws a std::runtime_error instead of returning false.
  try {
    d.LoadFile("/nonexistent.wav");
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "LibAVCodec not loaded.");
  }
  // Loads the libraries again so that the tests after this one find them loaded.
  LoadLibraries();
}

TEST(Probe, MetadataDisplayKeys) {
  // The mapping is case-sensitive, so "inam" does not match "INAM", and keys with no mapping, like
  // "ENCODER", come back unchanged.
  EXPECT_EQ(MetadataDisplayKey("INAM"), "title");
  EXPECT_EQ(MetadataDisplayKey("inam"), "inam");
  EXPECT_EQ(MetadataDisplayKey("WM/TrackNumber"), "track");
  EXPECT_EQ(MetadataDisplayKey("Author"), "artist");
  EXPECT_EQ(MetadataDisplayKey("TSOT"), "title-sort");
  EXPECT_EQ(MetadataDisplayKey("ENCODER"), "ENCODER");
}

// Taggers spell the album artist and the disc number in several ways; the
// probe reads each of them.
TEST(Probe, AlbumArtistAndDiscSpellings) {
  TTempDir dir;
  struct TCase {
    std::vector<std::string> Tags;
    const char* AlbumArtist;
    int Disc;
  };
  // Only the number before the slash counts as the disc, so "2/3" gives 2. With no album-artist
  // tag, the result is an empty string; with no disc tag, it is 0.
  const TCase cases[] = {
      {{"album_artist=Band", "disc=2/3"}, "Band", 2},
      {{"ALBUMARTIST=Band", "DISCNUMBER=4"}, "Band", 4},
      {{"album artist=Band"}, "Band", 0},
      {{"artist=Solo"}, "", 0},
  };
  // One decoder is reused for every case; CloseFile after each case keeps the loads independent.
  TFFDecoder d;
  int n = 0;
  for (const TCase& c : cases) {
    std::string f = dir / ("t" + std::to_string(n++) + ".flac");
    std::vector<std::string> args{"-f", "lavfi", "-i", "sine=d=0.1"};
    for (auto& t : c.Tags) args.insert(args.end(), {"-metadata", t});
    args.push_back(f);
    ASSERT_TRUE(MakeMedia(args));
    ASSERT_TRUE(d.LoadFile(f)) << d.LastErrMsg();
    TFileStreamInfo fi = d.FileStreamInfo();
    // The first tag is printed so that a failure shows which case it came from.
    EXPECT_EQ(fi.AlbumArtist, c.AlbumArtist) << c.Tags[0];
    EXPECT_EQ(fi.Disc, c.Disc) << c.Tags[0];
    d.CloseFile();
  }
}

// The information text of two fixed fixtures, written out line by line.
TEST(Probe, FileInfoText) {
  TTempDir dir;
  std::string meta = dir / "chapters.txt";
  // The chapter times use a 1/1000 time base: 0–500 and 500–1000 ms, which the text prints as
  // 0.00–0.50 and 0.50–1.00 s.
  WriteFile(meta, ";FFMETADATA1\ntitle=Golden\n"
                  "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=Intro\n"
                  "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=Rest\n");
  const std::string mkv = dir / "golden.mkv", ts = dir / "golden.ts";
  ASSERT_TRUE(MakeMedia({"-f",
                         "lavfi",
                         "-i",
                         "testsrc=size=64x48:rate=25:duration=1",
                         "-f",
                         "lavfi",
                         "-i",
                         "sine=f=440:r=8000:d=1",
                         "-i",
                         meta,
                         "-map",
                         "0",
                         "-map",
                         "1",
                         "-map_metadata",
                         "2",
                         "-map_chapters",
                         "2",
                         "-c:v",
                         "mpeg4",
                         "-g",
                         "5",
                         "-c:a",
                         "pcm_s16le",
                         "-metadata:s:a",
                         "language=ger",
                         "-fflags",
                         "+bitexact",
                         "-flags",
                         "+bitexact",
                         mkv}));
  ASSERT_TRUE(MakeMedia({"-f",       "lavfi",
                         "-i",       "sine=f=440:r=48000:d=1",
                         "-f",       "lavfi",
                         "-i",       "sine=f=880:r=48000:d=1",
                         "-map",     "0",
                         "-map",     "1",
                         "-c:a",     "mp2",
                         "-b:a",     "64k",
                         "-program", "title=One:program_num=1:st=0",
                         "-program", "title=Two:program_num=2:st=1",
                         "-fflags",  "+bitexact",
                         "-flags",   "+bitexact",
                         "-f",       "mpegts",
                         ts}));
  struct TCase {
    std::string File;
    int64_t Size;
    std::vector<std::string> Lines;
  };
  // The file size is shown in units of 1024 bytes: 28767 / 1024 = 28.09 and 18988 / 1024 = 18.54.
  // Each bit rate matches size × 8 / duration: 28767 × 8 / 1.0 s ≈ 230 kb/s and 18988 × 8 / 0.744
  // s ≈ 204 kb/s.
  const TCase cases[] = {
      {mkv,
       28767,
       {"File Name: " + mkv,
        "Format Name: matroska,webm",
        "Format Long Name: Matroska / WebM",
        "File Size: 28.09 KB",
        "Duration: 00:00:01.000",
        "StartTime: 0.000000",
        "Bit Rate: 230 kb/s",
        "Metadata:",
        "  title           : Golden",
        "  encoder         : Lavf",
        "Chapter #0: start 0.00, end 0.50",
        "  Metadata:",
        "    title           : Intro",
        "Chapter #1: start 0.50, end 1.00",
        "  Metadata:",
        "    title           : Rest",
        "Stream #0, 1/1000: Video: mpeg4 (Simple Profile), yuv420p(tv, progressive), 64x48 [SAR 1:1 DAR "
        "4:3], "
        "25 fps, 25 tbr, 1k tbn, StartTime: 0.000000, Duration: N/A",
        "  Metadata:",
        "    ENCODER         : Lavc mpeg4",
        "    DURATION        : 00:00:01.000000000",
        "Stream #1(ger), 1/1000: Audio: pcm_s16le, 8000 Hz, 1 channels, s16, 128 kb/s, StartTime: 0.000000, "
        "Duration: N/A",
        "  Metadata:",
        "    ENCODER         : Lavc pcm_s16le",
        "    DURATION        : 00:00:01.000000000"}},
      {ts,
       18988,
       {"File Name: " + ts, "Format Name: mpegts", "Format Long Name: MPEG-TS (MPEG-2 Transport Stream)",
        "File Size: 18.54 KB", "Duration: 00:00:00.744", "StartTime: 1.400000", "Bit Rate: 204 kb/s",
        "Program 1 FFmpeg@One", "  Metadata:", "    service_name    : One", "    service_provider: FFmpeg",
        "Stream #0[0x100], 1/90000: Audio: mp2 ([3][0][0][0] / 0x0003), 48000 Hz, mono, fltp, 64 kb/s, "
        "StartTime: 1.400000, Duration: 00:00:00.744",
        "Program 2 FFmpeg@Two", "  Metadata:", "    service_name    : Two", "    service_provider: FFmpeg",
        "Stream #1[0x101], 1/90000: Audio: mp2 ([3][0][0][0] / 0x0003), 48000 Hz, mono, s16p, 64 kb/s, "
        "StartTime: 1.400000, Duration: 00:00:00.744"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.File);
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(c.File)) << d.LastErrMsg();
    // The size is checked first, so a fixture that encodes differently fails with a pointed
    // message instead of a long text diff.
    ASSERT_EQ(d.FileSize(), c.Size) << "the fixture changed; its expected text needs a look";
    std::string expected;
    // Each line of the text ends in CR LF, the last one included.
    for (auto& l : c.Lines) expected += l + "\r\n";
    EXPECT_EQ(d.FileInfoText(), expected);
  }
}
