// What the player plays, captured by SDL's disk audio driver and compared
// with the file's own audio.
#include "tests/player/PlayerTest.h"

using namespace playertest;
using namespace testsupport;

namespace {

// Plays AFile to its end with AVolume and returns the captured samples.
std::vector<int16_t> PlayToEnd(TPlayEnv& AEnv, TCustomPlayer& APlayer, const std::string& AFile) {
  TRecorder rec;
  rec.Attach(APlayer);
  APlayer.SetTriggerEventInMainThread(false);
  EXPECT_TRUE(APlayer.Open(AFile)) << APlayer.LastErrMsg();
  EXPECT_TRUE(rec.WaitFor([&] { return rec.HasState(psEnd); }, 60s));
  APlayer.Stop(true);
  return ReadSamples(AEnv.Capture);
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
