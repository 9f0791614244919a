// What the player plays, captured by SDL's disk audio driver and compared
// with the file's own audio.
#include <atomic>

#include "tests/player/PlayerTest.h"

using namespace playertest;
using namespace testsupport;

namespace {

// Opens AFile, waits for the end and returns the samples captured when the
// end is announced (by then the device has played everything).
std::vector<int16_t> PlayToEnd(TPlayEnv& AEnv, TCustomPlayer& APlayer, const std::string& AFile) {
  TRecorder rec;
  rec.Attach(APlayer);
  std::vector<int16_t> atEnd;
  rec.OnStateExtra = [&](TCustomPlayer*, TPlayState AState) {
    if (AState == psEnd && atEnd.empty()) atEnd = ReadSamples(AEnv.Capture);
  };
  APlayer.SetTriggerEventInMainThread(false);
  EXPECT_TRUE(APlayer.Open(AFile)) << APlayer.LastErrMsg();
  EXPECT_TRUE(rec.WaitFor([&] { return rec.HasState(psEnd); }, 60s));
  APlayer.Stop(true);
  return atEnd;
}

// Debian's ffmpeg decodes AFile to signed 16-bit samples: the reference.
std::vector<int16_t> Decoded(TPlayEnv& AEnv, const std::string& AFile, int AChannels) {
  const std::string raw = AEnv / "reference.raw";
  EXPECT_TRUE(MakeMedia({"-i", AFile, "-f", "s16le", "-ac", std::to_string(AChannels), raw}));
  return ReadSamples(raw);
}

// A sine tone of AFrequency for a second.
std::vector<std::string> Tone(int AFrequency, int ARate, int AChannels) {
  return {"-f",  "lavfi",
          "-i",  fmt::format("sine=frequency={}:sample_rate={}:duration=1", AFrequency, ARate),
          "-ac", std::to_string(AChannels)};
}

} // namespace

// The samples of a PCM file come out exactly, in order, none lost or doubled.
TEST(PlayerAudio, WatermarkPlaysBitExact) {
  TPlayEnv env;
  const auto source = Watermark(22050);
  WriteWav(env / "mark.wav", 22050, 2, source);
  TDURivezu player;
  LoadPlayer(player);
  const auto played = WithoutSilence(PlayToEnd(env, player, env / "mark.wav"), 2);
  ASSERT_EQ(played.size(), source.size());
  EXPECT_TRUE(played == source);
}

// Files of several codecs, rates and layouts play as they decode: as long
// (within one device buffer), as loud and at the same pitch; the lossless
// ones sample for sample. More than two channels are mixed down to stereo.
TEST(PlayerAudio, FormatsPlayAsTheyDecode) {
  struct TCase {
    const char* Name;
    int Rate, Channels, Played;
    std::vector<std::string> Codec;
    bool Exact;
  };
  const TCase cases[] = {
      {"pcm-8k-mono.wav", 8000, 1, 1, {"-c:a", "pcm_s16le"}, true},
      {"flac-44k-stereo.flac", 44100, 2, 2, {"-c:a", "flac"}, true},
      {"flac-96k-stereo.flac", 96000, 2, 2, {"-c:a", "flac"}, true},
      {"flac-48k-5.1.flac", 48000, 6, 2, {"-c:a", "flac"}, false},
      {"mp3-22k-stereo.mp3", 22050, 2, 2, {"-c:a", "libmp3lame", "-b:a", "128k"}, false},
      {"opus-48k-stereo.opus", 48000, 2, 2, {"-c:a", "libopus", "-b:a", "96k"}, false},
  };
  int frequency = 300;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPlayEnv env;
    auto args = Tone(frequency += 110, c.Rate, c.Channels);
    args.insert(args.end(), c.Codec.begin(), c.Codec.end());
    args.push_back(env / c.Name);
    ASSERT_TRUE(MakeMedia(args));
    const auto reference = WithoutSilence(Decoded(env, env / c.Name, c.Played), c.Played);
    std::vector<int16_t> played;
    {
      TDURivezu player;
      LoadPlayer(player);
      played = WithoutSilence(PlayToEnd(env, player, env / c.Name), c.Played);
    }
    const auto frames = static_cast<long>(played.size() / c.Played),
               refFrames = static_cast<long>(reference.size() / c.Played);
    EXPECT_LE(std::labs(frames - refFrames), playerlimits::AudioDeviceSamples)
        << frames << " vs " << refFrames;
    EXPECT_NEAR(Rms(played), Rms(reference), Rms(reference) * 0.02);
    const int rate = c.Name[0] == 'o' ? 48000 : c.Rate;
    EXPECT_NEAR(ToneFrequency(played, c.Played, 0, rate), ToneFrequency(reference, c.Played, 0, rate),
                frequency * 0.01);
    if (c.Exact) {
      EXPECT_TRUE(played == reference);
    }
  }
}

// Volume scales the samples (64 halves them); 0 and Mute give silence.
TEST(PlayerAudio, VolumeAndMute) {
  struct TCase {
    int Volume;
    bool Mute;
  };
  for (const TCase c : {TCase{64, false}, TCase{0, false}, TCase{128, true}}) {
    SCOPED_TRACE(c.Volume);
    TPlayEnv env;
    auto args = Tone(440, 44100, 2);
    args.insert(args.end(), {"-c:a", "flac", env / "tone.flac"});
    ASSERT_TRUE(MakeMedia(args));
    const auto reference = Decoded(env, env / "tone.flac", 2);
    TDURivezu player;
    LoadPlayer(player);
    player.SetAudioVolume(c.Volume);
    player.SetMute(c.Mute);
    const auto captured = PlayToEnd(env, player, env / "tone.flac");
    ASSERT_GT(captured.size(), reference.size() / 2);
    if (c.Volume == 0 || c.Mute) {
      EXPECT_TRUE(WithoutSilence(captured, 2).empty());
      continue;
    }
    std::vector<int16_t> expected;
    for (int16_t s : reference) expected.push_back(static_cast<int16_t>((s * 128 + 128) >> 8));
    const auto played = WithoutSilence(captured, 2);
    EXPECT_TRUE(played == WithoutSilence(expected, 2));
    EXPECT_NEAR(Rms(played), Rms(reference) / 2, 1.0);
  }
}

// Pause stops the sound (the device plays silence) and Resume goes on with
// the very next sample.
TEST(PlayerAudio, PauseHoldsTheSoundAndResumeContinues) {
  TPlayEnv env(16); // four times real time at 16 kHz
  const auto source = Watermark(32000);
  WriteWav(env / "mark.wav", 16000, 2, source);
  TDURivezu player;
  LoadPlayer(player);
  TRecorder rec;
  rec.Attach(player);
  player.SetTriggerEventInMainThread(false);
  auto heard = [&] { return WithoutSilence(ReadSamples(env.Capture), 2).size() / 2; };
  ASSERT_TRUE(player.Open(env / "mark.wav")) << player.LastErrMsg();
  ASSERT_TRUE(Eventually([&] { return heard() > 8000; }));
  player.Pause();
  EXPECT_TRUE(player.Paused());
  EXPECT_EQ(player.PlayState(), psPause);
  std::this_thread::sleep_for(150ms); // the device's last filled buffer
  const size_t atPause = heard();
  const int64_t position = player.CurrentPTS();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(heard(), atPause);
  EXPECT_EQ(player.CurrentPTS(), position);
  EXPECT_LT(atPause, source.size() / 2);
  player.Resume();
  ASSERT_TRUE(rec.WaitFor([&] { return rec.HasState(psEnd); }));
  player.Stop(true);
  const auto played = WithoutSilence(ReadSamples(env.Capture), 2);
  EXPECT_TRUE(played == source) << played.size() << " of " << source.size();
  EXPECT_TRUE(rec.HasState(psPause));
  EXPECT_TRUE(rec.HasState(psResume));
}

// A seek to 30 s of a 60 s file goes on with the audio of 30 s: one jump in
// the played samples, from contiguous audio to contiguous audio. A relative
// seek of -20 s then goes back from where the playback is.
TEST(PlayerAudio, SeekContinuesAtTheTarget) {
  for (const char* name : {"mark.wav", "mark.flac"}) {
    SCOPED_TRACE(name);
    TPlayEnv env(8);
    WriteWav(env / "mark.wav", 8000, 2, Watermark(8000 * 60));
    if (std::string(name) == "mark.flac") {
      ASSERT_TRUE(MakeMedia({"-i", env / "mark.wav", "-c:a", "flac", env / name}));
    }
    TDURivezu player;
    LoadPlayer(player);
    player.SetTriggerEventInMainThread(false);
    ASSERT_TRUE(player.Open(env / name)) << player.LastErrMsg();
    ASSERT_TRUE(Eventually([&] { return player.CurrentPTS() > 500000; }));
    player.Seek(int64_t(30000000), TSeekFlags{}, true);
    EXPECT_FALSE(player.Seeking());
    ASSERT_TRUE(Eventually([&] { return player.CurrentPTS() > 30500000; }));
    player.Seek(-20.0, TSeekFlags{}, true);
    ASSERT_TRUE(Eventually([&] { return player.CurrentPTS() > 10000000 && player.CurrentPTS() < 12000000; }));
    ASSERT_TRUE(Eventually([&] { return player.CurrentPTS() > 11500000; }));
    player.Stop(true);

    const auto idx = WatermarkIndices(WithoutSilence(ReadSamples(env.Capture), 2));
    ASSERT_GT(idx.size(), 8000u);
    EXPECT_EQ(idx.front(), 0);
    std::vector<size_t> jumps;
    for (size_t i = 1; i < idx.size(); ++i)
      if (idx[i] != idx[i - 1] + 1) jumps.push_back(i);
    ASSERT_EQ(jumps.size(), 2u);
    // Within one packet of the target.
    EXPECT_NEAR(idx[jumps[0]], 30 * 8000, 4608);
    // 20 s before what was playing (give or take the audio on its way).
    EXPECT_NEAR(idx[jumps[1]], idx[jumps[1] - 1] - 20 * 8000, 4608 + 2048);
    EXPECT_GT(idx.back(), 11 * 8000);
  }
}

// The audio hook sees every buffer before it is played, on the audio thread,
// and may change it.
TEST(PlayerAudio, HookSeesAndChangesEveryBuffer) {
  TPlayEnv env;
  const auto source = Watermark(11025);
  WriteWav(env / "mark.wav", 11025, 2, source);
  TDURivezu player;
  LoadPlayer(player);
  std::mutex lock;
  std::vector<int64_t> stamps;
  int bytes = 0;
  bool offMain = true, format = true;
  const auto main = std::this_thread::get_id();
  player.SetAudioHook(true);
  player.OnAudioHook = [&](TCustomPlayer*, int64_t APTS, uint8_t* ASample, int ASize, int ARate,
                           int AChannels) {
    auto* s = reinterpret_cast<int16_t*>(ASample);
    for (int i = 0; i < ASize / 2; ++i) s[i] = static_cast<int16_t>(-s[i]);
    std::lock_guard guard(lock);
    EXPECT_EQ(APTS, std::llround(bytes / 4.0 / ARate * 1e6));
    stamps.push_back(APTS);
    bytes += ASize;
    offMain = offMain && std::this_thread::get_id() != main;
    format = format && ARate == 11025 && AChannels == 2;
  };
  const auto played = WithoutSilence(PlayToEnd(env, player, env / "mark.wav"), 2);
  std::vector<int16_t> negated;
  for (int16_t s : source) negated.push_back(static_cast<int16_t>(-s));
  EXPECT_TRUE(played == negated);
  std::lock_guard guard(lock);
  EXPECT_EQ(bytes, static_cast<int>(source.size() * 2));
  EXPECT_TRUE(offMain);
  EXPECT_TRUE(format);
}

// With more channels than the device plays, the hook gets the buffer as it
// is played: stereo.
TEST(PlayerAudio, HookSeesTheChannelsItGets) {
  TPlayEnv env;
  auto args = Tone(440, 48000, 6);
  args.insert(args.end(), {"-c:a", "flac", env / "surround.flac"});
  ASSERT_TRUE(MakeMedia(args));
  TDURivezu player;
  LoadPlayer(player);
  std::atomic<int> calls{0}, wrong{0};
  player.SetAudioHook(true);
  player.OnAudioHook = [&](TCustomPlayer*, int64_t, uint8_t*, int ASize, int ARate, int AChannels) {
    ++calls;
    if (AChannels != 2 || ARate != 48000 || ASize % 4 != 0) ++wrong;
  };
  PlayToEnd(env, player, env / "surround.flac");
  EXPECT_GT(calls, 0);
  EXPECT_EQ(wrong, 0);
}
