// The player's events, threads and waits: the order of the events and the
// thread they reach the application on, opening and stopping, two players at
// once, the end of a file and read failures, the play window, stream
// selection and cancelling a blocked open.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>

#include "tests/player/PlayerTest.h"
#include "util/MainThread.h"

using namespace playertest;
using namespace testsupport;

namespace {

// A loopback TCP server that accepts one client and never sends anything.
class TStallServer {
public:
  TStallServer() {
    FListen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
    FPort = ntohs(addr.sin_port);
    listen(FListen, 1);
  }
  ~TStallServer() { close(FListen); }
  std::string Url() const { return fmt::format("tcp://127.0.0.1:{}", FPort); }

private:
  int FListen = -1; // the kernel completes the connection; nobody answers
  int FPort = 0;
};

// Wraps the byte stream of a file opened by the player so that it fails for
// good (an I/O error) from ALimit on.
class TFailingIO {
public:
  explicit TFailingIO(int64_t ALimit) : FLimit(ALimit) {}
  ~TFailingIO() {
    if (FOuter) {
      FF.av_freep(&FOuter->buffer);
      FF.avio_context_free(&FOuter);
    }
    if (FInner) FF.avio_closep(&FInner);
  }
  // For OnBeforeFindStreamInfo.
  void Wrap(AVFormatContext* AContext) {
    FInner = AContext->pb;
    auto* buffer = static_cast<uint8_t*>(FF.av_malloc(4096));
    FOuter = FF.avio_alloc_context(buffer, 4096, 0, this, &Read, nullptr, &Seek);
    FOuter->pos = FF.avio_seek(FInner, 0, SEEK_CUR);
    AContext->pb = FOuter;
    AContext->flags |= AVFMT_FLAG_CUSTOM_IO; // both are closed here
  }

private:
  int64_t FLimit;
  AVIOContext* FInner = nullptr;
  AVIOContext* FOuter = nullptr;

  static int Read(void* AOpaque, uint8_t* ABuffer, int ASize) {
    auto* self = static_cast<TFailingIO*>(AOpaque);
    const int64_t pos = FF.avio_seek(self->FInner, 0, SEEK_CUR);
    if (pos >= self->FLimit) return AVERROR(EIO);
    return FF.avio_read(self->FInner, ABuffer,
                        static_cast<int>(std::min<int64_t>(ASize, self->FLimit - pos)));
  }
  static int64_t Seek(void* AOpaque, int64_t AOffset, int AWhence) {
    auto* self = static_cast<TFailingIO*>(AOpaque);
    if (AWhence == AVSEEK_SIZE) return FF.avio_size(self->FInner);
    return FF.avio_seek(self->FInner, AOffset, AWhence & ~AVSEEK_FORCE);
  }
};

} // namespace

// The events reach the application on the main thread, in the order things
// happened: the file opening before Open returns, then psPlay, the positions
// (moving forward, more than 10 ms apart, ending at the duration), the
// changes of state, one psEnd, and psStop as the last one.
TEST(PlayerEvents, ArriveInOrderOnTheMainThread) {
  TPlayEnv env(32); // four times real time at 8 kHz
  WriteWav(env / "mark.wav", 8000, 2, Watermark(16000));
  THeadlessDispatcher dispatcher;
  TDURivezu player;
  LoadPlayer(player);
  TRecorder rec;
  rec.Attach(player);
  ASSERT_TRUE(player.Open(env / "mark.wav")) << player.LastErrMsg();
  ASSERT_EQ(rec.Records().size(), 1u);
  EXPECT_EQ(rec.Records()[0].Kind, 'o');
  EXPECT_EQ(rec.Records()[0].Value, 2000000);
  EXPECT_EQ(rec.FrameWidth, -1);
  EXPECT_EQ(rec.FrameHeight, -1);

  auto position = [&] {
    int64_t last = -1;
    for (auto& r : rec.Records())
      if (r.Kind == 'p') last = r.Value;
    return last;
  };
  ASSERT_TRUE(dispatcher.ProcessUntil([&] { return position() > 300000; }, 20s));
  player.Pause();
  ASSERT_TRUE(dispatcher.ProcessUntil([&] { return rec.HasState(psPause); }, 20s));
  player.Resume();
  ASSERT_TRUE(dispatcher.ProcessUntil([&] { return rec.HasState(psResume); }, 20s));
  player.StepToNextFrame();
  ASSERT_TRUE(dispatcher.ProcessUntil([&] { return rec.HasState(psEnd); }, 20s));
  dispatcher.ProcessFor(300ms); // an audio file stays at its end
  player.Stop(true);
  // Stop(true) returned after the last event was delivered.
  const std::vector<TPlayState> expected{psPlay, psPause, psResume, psStep, psEnd, psStop};
  EXPECT_EQ(rec.States(), expected);

  int64_t last = -1;
  for (auto& r : rec.Records()) {
    EXPECT_TRUE(r.MainThread) << r.Kind;
    if (r.Kind != 'p') continue;
    EXPECT_GE(r.Value, 0);
    EXPECT_LE(r.Value, 2000000);
    if (last >= 0) {
      EXPECT_GT(r.Value - last, 10000);
    }
    last = r.Value;
  }
  EXPECT_EQ(last, 2000000);
}

// A file that cannot be played fails Open with the reason and leaves no
// thread behind.
TEST(PlayerOpen, FailuresGiveTheReasonAndLeaveNoThread) {
  TPlayEnv env;
  WriteFile(env / "notes.txt", "no media in here\n");
  ASSERT_TRUE(MakeMedia(
      {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-c:v", "mpeg4", env / "video.mkv"}));
  {
    TDURivezu fresh;
    EXPECT_FALSE(fresh.Open(env / "video.mkv"));
    EXPECT_EQ(fresh.LastErrMsg(), "libav not loaded.");
    ASSERT_TRUE(fresh.LoadAVLib("", false));
    EXPECT_FALSE(fresh.Open(env / "video.mkv"));
    EXPECT_EQ(fresh.LastErrMsg(), "sdl not loaded.");
  }
  TDURivezu player;
  LoadPlayer(player);
  struct TCase {
    std::string File;
    bool NoVideo;
    std::string Message;
  };
  const TCase cases[] = {
      {env / "missing.wav", false, env / "missing.wav: No such file or directory"},
      {env / "notes.txt", false, env / "notes.txt: Invalid data found when processing input"},
      {env / "video.mkv", true, env / "video.mkv: could not open codecs, no stream to play."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    player.SetDisableVideo(c.NoVideo);
    EXPECT_FALSE(player.Open(c.File));
    EXPECT_EQ(player.LastErrMsg(), c.Message);
    EXPECT_EQ(PlayerThreadCount(), 0);
    EXPECT_EQ(player.PlayState(), psStop);
  }
}

// Stop(true) returns once every thread of the playback has ended; Stop(false)
// returns at once and psStop follows. Stopping from inside the psEnd event
// (what the application does) works too.
TEST(PlayerStop, WaitingAndNotWaiting) {
  TPlayEnv env(16);
  WriteWav(env / "mark.wav", 8000, 2, Watermark(8000));
  THeadlessDispatcher dispatcher;
  TDURivezu player;
  LoadPlayer(player);
  TRecorder rec;
  rec.Attach(player);

  ASSERT_TRUE(player.Open(env / "mark.wav")) << player.LastErrMsg();
  // read, refresh, play, event and SDL's audio thread
  EXPECT_TRUE(Eventually([] { return PlayerThreadCount() == 5; })) << PlayerThreadCount();
  ASSERT_TRUE(dispatcher.ProcessUntil([&] { return player.CurrentPTS() > 100000; }, 20s));
  player.Stop(true);
  EXPECT_EQ(PlayerThreadCount(), 0);
  EXPECT_EQ(rec.States().back(), psStop);
  EXPECT_TRUE(player.Paused());

  // Not waiting: nothing is delivered until the main thread runs its calls.
  ASSERT_TRUE(player.Open(env / "mark.wav")) << player.LastErrMsg();
  ASSERT_TRUE(dispatcher.ProcessUntil([&] { return rec.Count('s', psPlay) == 2; }, 20s));
  player.Stop(false);
  EXPECT_EQ(rec.Count('s', psStop), 1);
  ASSERT_TRUE(dispatcher.ProcessUntil([&] { return rec.Count('s', psStop) == 2; }, 20s));

  // Stop(true) from the handler of psEnd.
  rec.OnStateExtra = [&](TCustomPlayer* ASender, TPlayState AState) {
    if (AState == psEnd) ASender->Stop(true);
  };
  ASSERT_TRUE(player.Open(env / "mark.wav")) << player.LastErrMsg();
  ASSERT_TRUE(dispatcher.ProcessUntil([&] { return rec.Count('s', psStop) == 3; }, 20s));
  EXPECT_EQ(rec.Count('s', psEnd), 1);
  player.Stop(true);
  EXPECT_EQ(PlayerThreadCount(), 0);
}

// The main window's and the trim window's players play at the same time,
// each with its own copy of SDL: both play their file exactly.
TEST(PlayerStop, TwoPlayersPlayAtTheSameTime) {
  TPlayEnv env(16);
  const auto first = Watermark(16000), second = Watermark(16000, 100000);
  WriteWav(env / "first.wav", 8000, 2, first);
  WriteWav(env / "second.wav", 8000, 2, second);
  TDURivezu a, b;
  LoadPlayer(a);
  LoadPlayer(b);
  TRecorder ra, rb;
  ra.Attach(a);
  rb.Attach(b);
  a.SetTriggerEventInMainThread(false);
  b.SetTriggerEventInMainThread(false);
  SetAudioCapture(env / "a.raw", 16);
  ASSERT_TRUE(a.Open(env / "first.wav")) << a.LastErrMsg();
  SetAudioCapture(env / "b.raw", 16);
  ASSERT_TRUE(b.Open(env / "second.wav")) << b.LastErrMsg();
  EXPECT_FALSE(ra.HasState(psEnd)); // they overlap
  ASSERT_TRUE(ra.WaitFor([&] { return ra.HasState(psEnd); }));
  ASSERT_TRUE(rb.WaitFor([&] { return rb.HasState(psEnd); }));
  a.Stop(true);
  b.Stop(true);
  EXPECT_TRUE(WithoutSilence(ReadSamples(env / "a.raw"), 2) == first);
  EXPECT_TRUE(WithoutSilence(ReadSamples(env / "b.raw"), 2) == second);
}

// Open while a file plays stops it first (waiting); the per-play options set
// before that Open are reset by the stop. The first playback's events end
// with its psStop, before the second one's begin, and the second one has its
// own events.
TEST(PlayerStop, OpenWhilePlayingStopsAndResetsThePerPlayOptions) {
  TPlayEnv env(16);
  WriteWav(env / "first.wav", 8000, 2, Watermark(80000));
  WriteWav(env / "second.wav", 8000, 2, Watermark(8000, 200000));
  TDURivezu player;
  LoadPlayer(player);
  TRecorder rec;
  rec.Attach(player);
  player.SetTriggerEventInMainThread(false);
  player.set_start_time(1000000);
  SetAudioCapture(env / "a.raw", 16);
  ASSERT_TRUE(player.Open(env / "first.wav")) << player.LastErrMsg();
  ASSERT_TRUE(Eventually([&] { return player.CurrentPTS() > 1200000; }));
  player.set_start_time(1000000);
  SetAudioCapture(env / "b.raw", 16);
  ASSERT_TRUE(player.Open(env / "second.wav")) << player.LastErrMsg();
  EXPECT_EQ(player.start_time(), AV_NOPTS_VALUE);
  ASSERT_TRUE(rec.WaitFor([&] { return rec.HasState(psEnd); }));
  player.Stop(true);
  EXPECT_EQ(rec.States(), (std::vector<TPlayState>{psPlay, psStop, psPlay, psEnd, psStop}));
  const auto records = rec.Records();
  const auto secondPlay = std::find_if(records.rbegin(), records.rend(),
                                       [](const TRecord& r) { return r.Kind == 's' && r.Value == psPlay; });
  EXPECT_TRUE(std::any_of(records.rbegin(), secondPlay, [](const TRecord& r) { return r.Kind == 'p'; }));
  const auto a = WatermarkIndices(WithoutSilence(ReadSamples(env / "a.raw"), 2));
  const auto b = WatermarkIndices(WithoutSilence(ReadSamples(env / "b.raw"), 2));
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NEAR(a.front(), 8000, 1024); // started at start_time
  EXPECT_LT(a.back(), 80000 - 1);     // and was stopped
  EXPECT_EQ(b.front(), 200000);       // from its beginning
}

// The end of a file, and a byte stream that fails, both end the playback
// with psEnd after what was read has been played.
TEST(PlayerEnd, EndOfFileAndBrokenStream) {
  {
    SCOPED_TRACE("truncated while playing");
    TPlayEnv env(6);
    const auto source = Watermark(441000);
    WriteWav(env / "long.wav", 44100, 2, source);
    TDURivezu player;
    LoadPlayer(player);
    TRecorder rec;
    rec.Attach(player);
    player.SetTriggerEventInMainThread(false);
    ASSERT_TRUE(player.Open(env / "long.wav")) << player.LastErrMsg();
    ASSERT_EQ(truncate((env / "long.wav").c_str(), 44 + 3 * 44100 * 4), 0);
    ASSERT_TRUE(rec.WaitFor([&] { return rec.HasState(psEnd); }));
    player.Stop(true);
    const auto idx = WatermarkIndices(WithoutSilence(ReadSamples(env.Capture), 2));
    ASSERT_EQ(idx.size(), 3u * 44100);
    EXPECT_EQ(idx.back(), 3 * 44100 - 1);
  }
  {
    SCOPED_TRACE("I/O error");
    TPlayEnv env(6);
    TLogLines log;
    WriteWav(env / "long.wav", 44100, 2, Watermark(441000));
    TDURivezu player;
    LoadPlayer(player);
    TFailingIO failing(44 + 3 * 44100 * 4); // closed while the libraries are loaded
    TRecorder rec;
    rec.Attach(player);
    player.SetTriggerEventInMainThread(false);
    player.OnBeforeFindStreamInfo = [&](TCustomPlayer*, AVFormatContext* AContext) {
      failing.Wrap(AContext);
    };
    ASSERT_TRUE(player.Open(env / "long.wav")) << player.LastErrMsg();
    ASSERT_TRUE(rec.WaitFor([&] { return rec.HasState(psEnd); })) << log.All();
    EXPECT_TRUE(log.Has("error #")) << log.All();
    player.Stop(true);
    const auto idx = WatermarkIndices(WithoutSilence(ReadSamples(env.Capture), 2));
    ASSERT_EQ(idx.size(), 3u * 44100);
    EXPECT_EQ(idx.back(), 3 * 44100 - 1);
  }
}

// A play window of 0.3 s: rtLoop goes back to the start each time, rtStop
// stops the playback.
TEST(PlayerEnd, PlayWindowLoopsOrStops) {
  TPlayEnv env(16);
  WriteWav(env / "mark.wav", 8000, 2, Watermark(80000));
  TDURivezu player;
  LoadPlayer(player);
  TRecorder rec;
  rec.Attach(player);
  player.SetTriggerEventInMainThread(false);
  player.SetPlayTime(300000);
  player.SetRepeatType(rtLoop);
  ASSERT_TRUE(player.Open(env / "mark.wav")) << player.LastErrMsg();
  auto loops = [&] {
    const auto idx = WatermarkIndices(WithoutSilence(ReadSamples(env.Capture), 2));
    int n = 0;
    for (size_t i = 1; i < idx.size(); ++i) n += idx[i] < idx[i - 1];
    return n;
  };
  ASSERT_TRUE(Eventually([&] { return loops() >= 3; }));
  player.Stop(true);
  const auto idx = WatermarkIndices(WithoutSilence(ReadSamples(env.Capture), 2));
  EXPECT_LT(*std::max_element(idx.begin(), idx.end()), 8000); // never far past 0.3 s
  for (size_t i = 1; i < idx.size(); ++i)
    if (idx[i] < idx[i - 1]) {
      EXPECT_LT(idx[i], 1024); // back to the start
    }

  player.SetPlayTime(300000);
  EXPECT_EQ(player.RepeatType(), rtStop); // reset by the stop
  SetAudioCapture(env / "second.raw", 16);
  ASSERT_TRUE(player.Open(env / "mark.wav")) << player.LastErrMsg();
  ASSERT_TRUE(rec.WaitFor([&] { return rec.Count('s', psStop) == 2; }));
  player.Stop(true);
  const auto played = WatermarkIndices(WithoutSilence(ReadSamples(env / "second.raw"), 2));
  ASSERT_FALSE(played.empty());
  EXPECT_LT(played.back(), 8000);
}

// Stream selection: refused with the reason for an index of another kind or
// outside the file; a second audio stream can be switched to while playing,
// and it goes on from where the first one was, in step with the picture.
TEST(PlayerStreams, SelectionRefusesAndSwitches) {
  constexpr int Rate = 48000;
  TPlayEnv env(21); // real time: 1024 frames of 48 kHz last 21 ms
  WriteWav(env / "one.wav", Rate, 2, Watermark(Rate * 12));
  WriteWav(env / "two.wav", Rate, 2, Watermark(Rate * 12, 1000000));
  ASSERT_TRUE(MakeMedia({"-i", env / "one.wav", "-i", env / "two.wav", "-f", "lavfi", "-i",
                         "testsrc=size=64x48:rate=25:duration=12", "-map", "2:v", "-map", "0:a", "-map",
                         "1:a", "-c:v", "mpeg4", "-g", "250", "-c:a", "pcm_s16le", env / "streams.mkv"}));
  TDURivezu player;
  LoadPlayer(player);
  // Where the sound is: the time of the last buffer handed to the device
  // and when it was.
  // And what each buffer holds: its first frame's index and its frames (the
  // device, and so the capture, starts again with the new stream).
  std::mutex hookLock;
  int64_t hookPts = -1;
  auto hookTime = std::chrono::steady_clock::now();
  std::vector<std::pair<int, int>> buffers;
  player.SetAudioHook(true);
  player.OnAudioHook = [&](TCustomPlayer*, int64_t APTS, uint8_t* ASample, int ASize, int, int) {
    std::lock_guard lock(hookLock);
    hookPts = APTS;
    hookTime = std::chrono::steady_clock::now();
    const auto* s = reinterpret_cast<const int16_t*>(ASample);
    buffers.emplace_back(WatermarkIndex(s[0], s[1]), ASize / 4);
  };
  player.SetTriggerEventInMainThread(false);
  ASSERT_TRUE(player.Open(env / "streams.mkv")) << player.LastErrMsg();
  EXPECT_EQ(player.VideoStreamIndex(), 0);
  EXPECT_EQ(player.AudioStreamIndex(), 1);
  struct TCase {
    int Index;
    const char* Message;
  };
  for (const TCase c :
       {TCase{0, "the stream type is not matched."}, TCase{99, "the stream index is not valid."},
        TCase{-1, "the stream index is not valid."}}) {
    player.SetAudioStreamIndex(c.Index);
    EXPECT_EQ(player.LastErrMsg(), c.Message);
    EXPECT_EQ(player.AudioStreamIndex(), 1);
  }
  ASSERT_TRUE(Eventually([&] { return player.CurrentPTS() > 1900000; }));
  player.SetAudioStreamIndex(2);
  EXPECT_EQ(player.AudioStreamIndex(), 2);
  std::this_thread::sleep_for(1s);
  // The picture on display against the sound being played, a few times.
  std::vector<int64_t> differences;
  for (int i = 0; i < 25; ++i) {
    int64_t picture = -1;
    player.CurrentFrame(picture);
    int64_t sound;
    {
      std::lock_guard lock(hookLock);
      sound = hookPts + std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - hookTime)
                            .count();
    }
    // A picture stays on display for its 40 ms: half of that on average.
    differences.push_back(picture + 20000 - sound);
    std::this_thread::sleep_for(20ms);
  }
  player.Stop(true);
  std::sort(differences.begin(), differences.end());
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer slows every thread several times over, and the two
  // clocks are read further apart: two pictures' time is allowed there.
  constexpr int64_t bound = 80000;
#else
  constexpr int64_t bound = 40000;
#endif
  EXPECT_LT(std::abs(differences[differences.size() / 2]), bound) << ::testing::PrintToString(differences);

  // The second track begins where the first one was (within 50 ms of the
  // last buffer of the first one) and plays on from there.
  std::lock_guard lock(hookLock);
  const auto second = std::find_if(buffers.begin(), buffers.end(), [](auto& b) { return b.first >= 1000000; });
  ASSERT_NE(second, buffers.end());
  ASSERT_NE(second, buffers.begin());
  const auto [lastFirst, lastFrames] = *(second - 1);
  EXPECT_GE(second->first - 1000000, lastFirst - Rate / 20);
  EXPECT_LE(second->first - 1000000, lastFirst + lastFrames + Rate / 20);
  const auto idx = WatermarkIndices(WithoutSilence(ReadSamples(env.Capture), 2));
  ASSERT_FALSE(idx.empty());
  EXPECT_EQ(idx.front(), second->first);
  for (size_t i = 1; i < idx.size(); ++i) ASSERT_EQ(idx[i], idx[i - 1] + 1);
}

// A blocked open (a server that never answers) ends by the read time-out, or
// at once when Stop is called, whatever ReadTimeout is.
TEST(PlayerOpen, BlockedOpenTimesOutOrIsCancelled) {
  TPlayEnv env;
  TLogLines log;
  TDURivezu player;
  LoadPlayer(player);
  {
    TStallServer server;
    player.SetReadTimeout(300);
    EXPECT_FALSE(player.Open(server.Url()));
    EXPECT_TRUE(log.Has("connecting/reading timeout")) << log.All();
  }
  {
    TStallServer server;
    player.SetReadTimeout(0);
    std::thread stopper([&] {
      std::this_thread::sleep_for(300ms);
      player.Stop(false);
    });
    EXPECT_FALSE(player.Open(server.Url()));
    stopper.join();
    EXPECT_TRUE(log.Has("connecting/reading canceled")) << log.All();
  }
}

// The defaults, and the writers that check their value.
TEST(PlayerProperties, DefaultsAndWriters) {
  TPlayEnv env;
  TDURivezu player;
  EXPECT_EQ(player.AudioVolume(), 128);
  EXPECT_EQ(player.ShowAudio(), saWave);
  EXPECT_EQ(player.ReadTimeout(), 10000);
  EXPECT_EQ(player.RepeatType(), rtStop);
  EXPECT_TRUE(player.TriggerEventInMainThread());
  EXPECT_TRUE(player.CheckIOEOF());
  EXPECT_TRUE(player.CheckIOERR());
  EXPECT_EQ(player.av_sync_type(), AV_SYNC_AUDIO_MASTER);
  EXPECT_EQ(player.wanted_audio_stream(), -1);
  EXPECT_EQ(player.seek_by_bytes(), -1);
  EXPECT_EQ(player.start_time(), AV_NOPTS_VALUE);
  EXPECT_EQ(player.PlayTime(), AV_NOPTS_VALUE);
  EXPECT_EQ(player.CurrentPTS(), -1);
  EXPECT_TRUE(player.Paused());
  EXPECT_EQ(player.AudioStreamIndex(), -1);
  player.SetAudioVolume(300);
  EXPECT_EQ(player.AudioVolume(), 128);
  player.SetAudioVolume(-5);
  EXPECT_EQ(player.AudioVolume(), 0);

  player.SetForceFormat("wav");
  EXPECT_EQ(player.LastErrMsg(), "libav not loaded.");
  LoadPlayer(player);
  try {
    player.SetForceFormat("no-such-format");
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unknown input format: no-such-format");
  }
  player.SetForceFormat("wav");
  EXPECT_EQ(player.ForceFormat(), "wav");
  try {
    player.SetForceFrameRate("fast");
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Incorrect frame rate");
  }
  player.SetForceFrameRate("30000/1001");
  EXPECT_EQ(player.ForceFrameRate(), "30000/1001");
  EXPECT_THROW(player.SetVideoHookBitsPixel(12), EFormatConverterError);
  player.SetVideoHookBitsPixel(32);
  EXPECT_EQ(player.VideoHookBitsPixel(), 32);
}

// Decoder describes the file that plays, without opening it again, and lets
// go of it when the playback ends.
TEST(PlayerOpen, DecoderIsBoundToTheFile) {
  TPlayEnv env(16);
  WriteWav(env / "mark.wav", 8000, 2, Watermark(16000));
  TDURivezu player;
  LoadPlayer(player);
  player.SetTriggerEventInMainThread(false);
  ASSERT_TRUE(player.Open(env / "mark.wav")) << player.LastErrMsg();
  EXPECT_NE(player.Decoder().FileHandle(), nullptr);
  EXPECT_EQ(player.Decoder().StreamCount(), 1);
  EXPECT_EQ(player.Decoder().FirstAudioStreamIndex(), 0);
  EXPECT_EQ(player.Decoder().FirstAudioStreamInfo().SampleRate, 8000);
  EXPECT_EQ(player.FileName(), env / "mark.wav");
  player.Stop(true);
  EXPECT_EQ(player.Decoder().FileHandle(), nullptr);
}

// Without a window system the player plays the audio of a file with video,
// and says so in the log.
TEST(PlayerOpen, WithoutAWindowSystemPlaysAudioOnly) {
  TPlayEnv env(16);
  unsetenv("SDL_VIDEODRIVER");
  unsetenv("DISPLAY");
  TLogLines log;
  WriteWav(env / "mark.wav", 8000, 2, Watermark(8000));
  ASSERT_TRUE(
      MakeMedia({"-i", env / "mark.wav", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-map",
                 "1:v", "-map", "0:a", "-c:v", "mpeg4", "-c:a", "pcm_s16le", env / "movie.mkv"}));
  TDURivezu player;
  LoadPlayer(player);
  TRecorder rec;
  rec.Attach(player);
  player.SetTriggerEventInMainThread(false);
  ASSERT_TRUE(player.Open(env / "movie.mkv")) << player.LastErrMsg();
  EXPECT_TRUE(player.AudioOnly());
  EXPECT_EQ(player.VideoStreamIndex(), -1);
  EXPECT_EQ(player.AudioStreamIndex(), 1);
  EXPECT_EQ(rec.FrameWidth, -1);
  ASSERT_TRUE(rec.WaitFor([&] { return rec.HasState(psEnd); }));
  player.Stop(true);
  EXPECT_TRUE(log.Has("no window system: playing the sound only")) << log.All();
  EXPECT_TRUE(WithoutSilence(ReadSamples(env.Capture), 2) == Watermark(8000));
}

// Opened paused, a file without video is paused at once (nothing plays) and
// says so after psPlay (the two may fold into psPause); Resume plays it. Stop(true) right after Open ends
// every thread too.
TEST(PlayerOpen, PausedAudioFile) {
  TPlayEnv env(16);
  WriteWav(env / "mark.wav", 8000, 2, Watermark(8000));
  TDURivezu player;
  LoadPlayer(player);
  TRecorder rec;
  rec.Attach(player);
  player.SetTriggerEventInMainThread(false);
  ASSERT_TRUE(player.Open(env / "mark.wav", 0, true)) << player.LastErrMsg();
  ASSERT_TRUE(rec.WaitFor([&] { return rec.HasState(psPause); }));
  EXPECT_EQ(rec.States().back(), psPause);
  EXPECT_EQ(player.PlayState(), psPause);
  EXPECT_TRUE(player.Paused());
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(WithoutSilence(ReadSamples(env.Capture), 2).empty());
  player.Resume();
  ASSERT_TRUE(rec.WaitFor([&] { return rec.HasState(psEnd); }));
  player.Stop(true);
  EXPECT_TRUE(WithoutSilence(ReadSamples(env.Capture), 2) == Watermark(8000));

  ASSERT_TRUE(player.Open(env / "mark.wav")) << player.LastErrMsg();
  player.Stop(true);
  EXPECT_EQ(PlayerThreadCount(), 0);
  EXPECT_EQ(rec.States().back(), psStop);
}

// Open from inside the file-open event is refused, and SDL does not take the
// process's SIGINT and SIGTERM.
TEST(PlayerOpen, NestedOpenAndSignals) {
  TPlayEnv env(16);
  WriteWav(env / "mark.wav", 8000, 2, Watermark(8000));
  TDURivezu player;
  LoadPlayer(player);
  player.SetTriggerEventInMainThread(false);
  bool nested = true;
  std::string message;
  player.OnFileOpen = [&](TCustomPlayer* ASender, int64_t, int, int, int&, int&) {
    nested = ASender->Open(env / "mark.wav");
    message = ASender->LastErrMsg();
  };
  ASSERT_TRUE(player.Open(env / "mark.wav")) << player.LastErrMsg();
  EXPECT_FALSE(nested);
  EXPECT_EQ(message, "Cannot open a file while another one is being opened.");
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction action {};
    sigaction(sig, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL) << sig;
  }
  player.Stop(true);
}
