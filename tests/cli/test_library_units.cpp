// The parts of sondel-convert's library run that are plain arithmetic and
// text: file lists, shards, and the progress of a whole run.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/LibraryInputs.h"
#include "cli/RunProgress.h"

namespace {

TEST(FileLists, SplitByLinesOrNul) {
  using V = std::vector<std::string>;
  struct TCase {
    std::string Text;
    bool Nul;
    V Want;
  };
  const TCase cases[] = {
      {"a.flac\nb c.flac\n", false, V{"a.flac", "b c.flac"}},
      {"a.flac\n\n\nb.flac", false, V{"a.flac", "b.flac"}},
      {"dos.flac\r\n", false, V{"dos.flac\r"}}, // a name may end in CR
      {std::string("new\nline.flac\0tab\there.flac\0", 29), true, V{"new\nline.flac", "tab\there.flac"}},
      {std::string("\0\0a\0", 4), true, V{"a"}},
      {"", false, V{}},
  };
  for (auto& c : cases) EXPECT_EQ(SplitFileList(c.Text, c.Nul), c.Want) << c.Text;
}

TEST(FileLists, ShardsTakeEveryNthByPath) {
  std::vector<TInput> inputs;
  for (auto p : {"g", "b", "e", "a", "f", "c", "d", "\xc3\xa9"}) inputs.push_back({p, "."});
  auto paths = [](const std::vector<TInput>& AInputs) {
    std::string s;
    for (auto& i : AInputs) s += i.Path + " ";
    return s;
  };
  EXPECT_EQ(paths(TakeShard(inputs, {1, 3})), "a d g ");
  EXPECT_EQ(paths(TakeShard(inputs, {2, 3})), "b e \xc3\xa9 "); // bytes: after every ASCII letter
  EXPECT_EQ(paths(TakeShard(inputs, {3, 3})), "c f ");
  EXPECT_EQ(paths(TakeShard(inputs, {1, 1})), "a b c d e f g \xc3\xa9 ");
  EXPECT_EQ(paths(TakeShard(inputs, {9, 9})), "");
  for (auto bad : {"0/3", "4/3", "3", "1/0", "-1/3", "1/3x", "/3", "a/b"})
    EXPECT_THROW(ParseShard(bad), TUsageError) << bad;
  TShard s = ParseShard("12/40");
  EXPECT_EQ(s.Index, 12);
  EXPECT_EQ(s.Count, 40);
}

TEST(RunProgress, SpeedAndTimeLeftOfTheWholeRun) {
  // 10 s, 20 s and one of unknown length (the average: 15 s).
  TRunProgress p({10000000, 20000000, -1});
  EXPECT_EQ(p.Speed(1.0), 0.0);
  EXPECT_EQ(p.SecondsLeft(1.0), -1.0);
  EXPECT_EQ(ProgressTextLine(p, 1.0), "progress: 0% of the run, 0 of 3 files done, speed not known yet, "
                                      "--:--:-- left");
  p.Started(0, "a.flac");
  p.Started(1, "b.flac");
  p.Progress(0, 5000000);
  p.Progress(1, 4000000);
  // 9 s of media in 1.5 s: 6x; 36 s of media left: 6 s.
  EXPECT_DOUBLE_EQ(p.Speed(1.5), 6.0);
  EXPECT_DOUBLE_EQ(p.SecondsLeft(1.5), 6.0);
  EXPECT_EQ(p.Percent(), 20);
  EXPECT_EQ(p.Running(), (std::vector<std::string>{"a.flac", "b.flac"}));
  EXPECT_EQ(ProgressBarLine(p, 1.5, 200),
            "[####................]  20%  0/3 files  6.0x  00:00:06 left  a.flac, b.flac");
  // Cut to the terminal's width.
  EXPECT_EQ(ProgressBarLine(p, 1.5, 40), "[####................]  20%  0/3 file...");

  // a ends; b fails half-way: what b did counts for the speed, not as done.
  p.Finished(0, true);
  p.Progress(1, 10000000);
  p.Finished(1, false);
  p.Started(2, "c\nd.flac");
  EXPECT_EQ(p.FinishedCount(), 2);
  EXPECT_EQ(p.Percent(), 66);
  EXPECT_DOUBLE_EQ(p.Speed(4.0), 5.0);
  EXPECT_DOUBLE_EQ(p.SecondsLeft(4.0), 3.0);
  EXPECT_EQ(ProgressTextLine(p, 4.0),
            "progress: 66% of the run, 2 of 3 files done, 5.0x real time, 00:00:03 left");
  EXPECT_EQ(p.Running(), std::vector<std::string>{"c\nd.flac"});
  EXPECT_NE(ProgressBarLine(p, 4.0, 200).find("  c\\nd.flac"), std::string::npos); // escaped

  // All media through, the last file not yet finished: not 100% yet.
  p.Progress(2, 20000000);
  EXPECT_EQ(p.Percent(), 99);
  p.Finished(2, true);
  EXPECT_EQ(p.Percent(), 100);
  EXPECT_DOUBLE_EQ(p.SecondsLeft(5.0), 0.0);

  EXPECT_EQ(TRunProgress({}).Percent(), 100);
  EXPECT_EQ(SummaryText(20, 3, 1, 0, 83.4), "20 converted, 3 skipped, 1 failed in 00:01:23");
  EXPECT_EQ(SummaryText(2, 0, 1, 5, 3600), "2 converted, 0 skipped, 1 failed, 5 not converted in 01:00:00");
}

} // namespace
