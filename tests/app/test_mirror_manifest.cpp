// The output folder's record of what was written: its lines, what it
// refuses, and its replacement as a whole.
#include <filesystem>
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
  e.Output = "Bo \"Dan\"/Rivers\\1/01 - Río\t\x01.mp3";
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
  // Nothing but the record is left in the folder (no temporaries).
  int files = 0;
  for (auto& e : fs::directory_iterator(d / "out")) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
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
