// The output folder's record of what was written: its lines, what it
// refuses, and its replacement as a whole.
#include <filesystem>
#include <set>
#include <thread>
#include <string>

#include <gtest/gtest.h>

#include "app/Mirror.h"
#include "app/MirrorManifest.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

TEST(MirrorManifest, LinesKeepEveryNameAndRefuseWhatIsNoEntry) {
  TMirrorEntry e;
  e.Output = "Bo \"Dan\"/Rivers\\1/01 - Río .. x.mp3";
  e.Source = "/lib/a\nb.flac";
  e.SourceSize = 1234;
  e.SourceTime = 1700000000123456789;
  e.Settings = "profile=MP3|bitrate=96000";
  e.OutputSize = 99;
  e.OutputTime = -5;
  const std::string line = MirrorEntryLine(e);
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  TMirrorEntry back;
  ASSERT_TRUE(ParseMirrorEntryLine(line, back)) << line;
  EXPECT_EQ(back.Output, e.Output);
  EXPECT_EQ(back.Source, e.Source);
  EXPECT_EQ(back.SourceSize, e.SourceSize);
  EXPECT_EQ(back.SourceTime, e.SourceTime);
  EXPECT_EQ(back.Settings, e.Settings);
  EXPECT_EQ(back.OutputTime, e.OutputTime);
  EXPECT_FALSE(back.Pending);
  EXPECT_FALSE(back.SourceRemoved);
  e.SourceRemoved = true;
  ASSERT_TRUE(ParseMirrorEntryLine(MirrorEntryLine(e), back));
  EXPECT_TRUE(back.SourceRemoved);

  const char* refused[] = {
      "",
      "{\"output\":\"a.mp3\"",                                                             // cut short
      "{\"output\":\"a.mp3\",\"source\":\"/s\",\"settings\":\"x\",\"state\":\"done\"}",     // no size
      "{\"output\":\"../a.mp3\",\"source\":\"/s\",\"size\":1,\"mtime\":2,\"settings\":\"\",\"state\":\"done\"}",
      "{\"output\":\"/etc/a\",\"source\":\"/s\",\"size\":1,\"mtime\":2,\"settings\":\"\",\"state\":\"done\"}",
      "{\"output\":\"a\",\"source\":\"/s\",\"size\":1x,\"mtime\":2,\"settings\":\"\",\"state\":\"done\"}",
      "{\"output\":\"a\",\"source\":\"/s\",\"size\":1,\"mtime\":2,\"settings\":\"\",\"state\":\"done\"} x",
  };
  for (const char* r : refused) EXPECT_FALSE(ParseMirrorEntryLine(r, back)) << r;

  // Names that lead anywhere but to a file below the folder, and sources
  // that no file can have.
  auto entry = [](const std::string& AOutput, const std::string& ASource = "/lib/a.flac") {
    return "{\"output\":\"" + AOutput + "\",\"source\":\"" + ASource +
           "\",\"size\":1,\"mtime\":2,\"settings\":\"\",\"state\":\"done\"}";
  };
  ASSERT_TRUE(ParseMirrorEntryLine(entry("Band/..x/.a.mp3"), back));
  for (const std::string& r :
       {entry("..\\u0000"), entry("BandA/."), entry("."), entry("a/../../b"), entry("./a.mp3"), entry("a//b.mp3"),
        entry("a/"), entry("a\\tb.mp3"), entry("a\\u007fb.mp3"), entry("a\\u0000.mp3"), entry(".sondel-mirror"),
        entry(".sondel-mirror.lock"), entry("a.mp3", "lib/a.flac"), entry("a.mp3", ""),
        entry("a.mp3", "/lib/a\\u0000.flac")})
    EXPECT_FALSE(ParseMirrorEntryLine(r, back)) << r;
}

TEST(MirrorManifest, SavedWholeAndReadBack) {
  TTempDir d;
  TMirrorManifest m((d / "out") + "/");
  std::string error;
  ASSERT_TRUE(m.Load(error)) << error; // none yet: empty
  EXPECT_TRUE(m.Entries().empty());
  TMirrorEntry a;
  a.Output = d / "out/x/a.mp3";
  a.Source = "/lib/a.flac";
  a.Pending = true;
  m.Set(a);
  TMirrorEntry outside;
  outside.Output = d / "elsewhere.mp3";
  m.Set(outside); // not below the folder: not recorded
  ASSERT_TRUE(m.Save(error)) << error;
  // A damaged line is dropped, the others read.
  WriteFile(m.Path(), ReadFile(m.Path()) + "{\"output\":\"half\n");

  TMirrorManifest again(d / "out");
  ASSERT_TRUE(again.Load(error)) << error;
  ASSERT_EQ(again.Entries().size(), 1u);
  EXPECT_EQ(again.Entries()[0].Output, "x/a.mp3");
  ASSERT_NE(again.Find(d / "out/x/../x/a.mp3"), nullptr);
  EXPECT_TRUE(again.Find(d / "out/x/a.mp3")->Pending);
  again.Remove(d / "out/x/a.mp3");
  ASSERT_TRUE(again.Save(error)) << error;
  EXPECT_EQ(ReadFile(again.Path()), "");
  // Nothing but the record and its lock is left in the folder (no
  // temporaries).
  std::set<std::string> files;
  for (auto& e : fs::directory_iterator(d / "out")) files.insert(e.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{TMirrorManifest::FileName, TMirrorManifest::LockName}));
}

// Two runs that record into one folder at once: each save adds to what the
// other saved, a removal waits for the very entry it saw, and a mirror run
// holds the folder alone.
TEST(MirrorManifest, RunsSharingTheFolderKeepEachOthersLines) {
  TTempDir d;
  TMirrorManifest one(d / "out"), two(d / "out");
  std::string error;
  ASSERT_TRUE(one.Load(error) && two.Load(error)) << error;
  auto entry = [&](const std::string& AName, int64_t ASize) {
    TMirrorEntry e;
    e.Output = d / ("out/" + AName);
    e.Source = "/lib/" + AName;
    e.OutputSize = ASize;
    return e;
  };
  one.Set(entry("a.mp3", 1));
  ASSERT_TRUE(one.Save(error)) << error;
  two.Set(entry("b.mp3", 1));
  ASSERT_TRUE(two.Save(error)) << error;
  ASSERT_NE(two.Find(d / "out/a.mp3"), nullptr); // read again when saved
  // "one" removes a.mp3 as it knew it, after "two" made it again.
  const TMirrorEntry seen = *one.Find(d / "out/a.mp3");
  two.Set(entry("a.mp3", 2));
  ASSERT_TRUE(two.Save(error)) << error;
  one.Remove(d / "out/a.mp3", &seen);
  one.Remove(d / "out/b.mp3");
  ASSERT_TRUE(one.Save(error)) << error;
  TMirrorManifest now(d / "out");
  ASSERT_TRUE(now.Load(error)) << error;
  ASSERT_EQ(now.Entries().size(), 1u);
  EXPECT_EQ(now.Entries()[0].Output, "a.mp3");
  EXPECT_EQ(now.Entries()[0].OutputSize, 2);

  ASSERT_TRUE(one.HoldForRun(error)) << error;
  EXPECT_FALSE(two.HoldForRun(error));
  EXPECT_EQ(error, "another run is mirroring into \"" + (d / "out") + "\" now");
  two.Set(entry("c.mp3", 1)); // saving goes on meanwhile
  EXPECT_TRUE(two.Save(error)) << error;
  one.Release();
  EXPECT_TRUE(two.HoldForRun(error)) << error;
}

// Saves at the same moment from two runs (threads here): none fails, and
// the record ends with every line either saved.
TEST(MirrorManifest, SavesAtOnceLoseNothing) {
  TTempDir d;
  constexpr int Saves = 100;
  auto run = [&](const std::string& AName, std::string& AErrors) {
    TMirrorManifest m(d / "out");
    std::string error;
    if (!m.Load(error)) AErrors += error + "\n";
    for (int k = 0; k < Saves; ++k) {
      TMirrorEntry e;
      e.Output = d / ("out/" + AName + std::to_string(k) + ".mp3");
      e.Source = "/lib/" + AName + std::to_string(k) + ".flac";
      m.Set(e);
      if (!m.Save(error)) AErrors += error + "\n";
    }
  };
  std::string errors[2];
  std::thread one(run, "a", std::ref(errors[0])), two(run, "b", std::ref(errors[1]));
  one.join();
  two.join();
  EXPECT_EQ(errors[0] + errors[1], "");
  TMirrorManifest m(d / "out");
  std::string error;
  ASSERT_TRUE(m.Load(error)) << error;
  EXPECT_EQ(m.Entries().size(), size_t(2 * Saves));
  EXPECT_EQ(m.DroppedLines(), 0);
}

TEST(MirrorManifest, SourceFoldersThatRefuseAMirror) {
  TTempDir d;
  fs::create_directories(d / "lib/a");
  fs::create_directories(d / "empty");
  WriteFile(d / "file", "x");
  std::vector<TAudioFile> rows{NewAudioFile(d / "lib/a/t.flac", 1000, 0)};
  EXPECT_EQ(MirrorSourceProblem({d / "lib"}, rows), "");
  EXPECT_NE(MirrorSourceProblem({d / "lib", d / "missing"}, rows).find("is missing"), std::string::npos);
  EXPECT_NE(MirrorSourceProblem({d / "empty"}, rows).find("holds no media file"), std::string::npos);
  EXPECT_NE(MirrorSourceProblem({d / "file"}, rows).find("is not a folder"), std::string::npos);
  EXPECT_NE(MirrorSourceProblem({}, rows), "");
}

} // namespace
