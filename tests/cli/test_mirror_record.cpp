// The output folder's record, end to end with sondel-convert: what a mirror
// may remove (never the only copy of a source the program removed itself,
// never anything a crafted line points at), an output folder inside the
// library, thousands of removals in one run, and a damaged record.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/MirrorManifest.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Lines(const std::string& AText, const std::string& APrefix) {
  std::vector<std::string> lines;
  std::istringstream in(AText);
  for (std::string l; std::getline(in, l);)
    if (l.rfind(APrefix, 0) == 0) lines.push_back(l.substr(APrefix.size()));
  return lines;
}

// Every file and link below AFolder (hidden ones too), relative to it.
std::set<std::string> Tree(const fs::path& AFolder) {
  std::set<std::string> files;
  if (!fs::exists(AFolder)) return files;
  for (auto& e : fs::recursive_directory_iterator(AFolder))
    if (!e.is_directory() || e.is_symlink()) files.insert(e.path().lexically_relative(AFolder).string());
  return files;
}

const std::set<std::string> RecordFiles{TMirrorManifest::FileName, TMirrorManifest::LockName};

std::set<std::string> With(std::set<std::string> A, const std::set<std::string>& B) {
  A.insert(B.begin(), B.end());
  return A;
}

class MirrorRecord : public ::testing::Test {
protected:
  TTempDir Dir;
  std::string Lib(const std::string& AName = "") const { return (Dir.Path() / "lib" / AName).string(); }
  std::string Out(const std::string& AName = "") const { return (Dir.Path() / "out" / AName).string(); }
  std::string Trash() const { return Dir / "home/data/Trash/files"; }

  void MakeSource(const std::string& AFile, int AFrequency = 440) {
    fs::create_directories(fs::path(Lib(AFile)).parent_path());
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(AFrequency) + ":duration=0.2",
                           "-c:a", "flac", Lib(AFile)}));
  }
  // The tool, with its trash in the test's own home.
  TRunResult Run(const std::vector<std::string>& AArgs) const {
    std::vector<std::string> cmd{"env", "HOME=" + Dir / "home", "XDG_DATA_HOME=" + Dir / "home/data",
                                 BuiltProgram("sondel-convert"), "-p", "mp3", "-j", "2"};
    cmd.insert(cmd.end(), AArgs.begin(), AArgs.end());
    return RunProgram(cmd, 300);
  }
  std::vector<std::string> Mirror(const std::string& AHow = "--mirror") const {
    return {"-r", Lib(), "-o", Out(), AHow};
  }
  std::vector<TMirrorEntry> Record() const {
    TMirrorManifest m(Out());
    std::string error;
    EXPECT_TRUE(m.Load(error)) << error;
    return m.Entries();
  }
};

std::vector<std::string> Plus(std::vector<std::string> A, const std::vector<std::string>& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// An output whose source the program moved or deleted once it was verified
// is the only copy left: a later mirror of the folder keeps it.
TEST_F(MirrorRecord, OutputsOfSourcesItRemovedAreNeverOrphans) {
  fs::create_directories(Dir / "home/data");
  const struct {
    const char* Name;
    std::vector<std::string> First;
  } cases[] = {{"update, then delete", {"--update", "--after", "delete"}},
               {"mirror, then trash", {"--mirror", "--after", "trash"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Lib());
    fs::remove_all(Out());
    for (const char* name : {"a.flac", "b.flac", "c/c.flac"}) MakeSource(name);
    auto r = Run(Plus({"-r", Lib(), "-o", Out(), "--keep-tree"}, c.First));
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    ASSERT_EQ(Lines(r.Out, "converted: ").size(), 3u) << r.Out;
    EXPECT_FALSE(fs::exists(Lib("a.flac")) || fs::exists(Lib("b.flac")) || fs::exists(Lib("c/c.flac")));
    for (const TMirrorEntry& e : Record()) EXPECT_TRUE(e.SourceRemoved) << e.Output;
    // The folder holds media again; its mirror plans no removal and makes none.
    MakeSource("new.flac", 660);
    auto dry = Run(Plus(Mirror("--mirror-delete"), {"--dry-run"}));
    EXPECT_EQ(dry.ExitCode, 0) << dry.Out << dry.Err;
    EXPECT_TRUE(Lines(dry.Out, "remove: ").empty()) << dry.Out;
    r = Run(Mirror("--mirror-delete"));
    EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    EXPECT_TRUE(Lines(r.Out, "removed: ").empty()) << r.Out;
    EXPECT_EQ(Tree(Out()), With({"a.mp3", "b.mp3", "c/c.mp3", "new.mp3"}, RecordFiles)) << r.Out;
  }
}

// The same for an album image: its tracks' outputs are all the album left
// once the image went after its last track; the earlier tracks' outputs,
// recorded before that, are never orphans either.
TEST_F(MirrorRecord, TracksOfAnImageItRemovedAreNeverOrphans) {
  fs::create_directories(Dir / "home/data");
  fs::create_directories(Lib("album"));
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "flac", Lib("album/a.flac")}));
  WriteFile(Lib("album/a.cue"), "FILE \"a.flac\" WAVE\n"
                                "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
                                "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:01:00\n"
                                "  TRACK 03 AUDIO\n    TITLE \"Three\"\n    INDEX 01 00:02:00\n");
  auto r = Run({"-r", Lib(), "-o", Out(), "-j", "1", "--update", "--after", "delete"});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  ASSERT_EQ(Lines(r.Out, "converted: ").size(), 3u) << r.Out;
  ASSERT_FALSE(fs::exists(Lib("album/a.flac"))) << r.Out;
  const std::set<std::string> tracks = Tree(Out());
  ASSERT_EQ(tracks.size(), 3u + RecordFiles.size()) << r.Out;
  for (const TMirrorEntry& e : Record()) EXPECT_TRUE(e.SourceRemoved) << e.Output;
  MakeSource("new.flac", 660);
  r = Run(Mirror("--mirror-delete"));
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_TRUE(Lines(r.Out, "removed: ").empty()) << r.Out;
  EXPECT_EQ(Tree(Out()), With(tracks, {"new.mp3"})) << r.Out;
}

// The record is text anyone may edit: no line of it makes a mirror remove
// anything but a regular file it wrote below the output folder.
TEST_F(MirrorRecord, CraftedLinesReachNothingOutside) {
  fs::create_directories(Dir / "home/data");
  MakeSource("a.flac");
  ASSERT_EQ(Run(Mirror()).ExitCode, 0);
  const std::string record = ReadFile(Out(TMirrorManifest::FileName));
  // Files outside the output folder, a link to each inside it, and a folder
  // of its own.
  fs::create_directories(Dir / "outside");
  WriteFile(Dir / "outside/precious.mp3", "mine");
  WriteFile(Dir / "victim.mp3", "mine too");
  fs::create_directory_symlink(Dir / "outside", Out("sub"));
  fs::create_symlink(Dir / "victim.mp3", Out("link.mp3"));
  fs::create_directories(Out("BandA"));
  WriteFile(Out("BandA/t.mp3"), "a user's file");
  // A line for a gone source with the size and time of what AStatOf leads to.
  auto line = [&](const std::string& AOutput, const std::string& AStatOf) {
    struct stat st {};
    EXPECT_EQ(::stat(AStatOf.c_str(), &st), 0) << AStatOf;
    return "{\"output\":\"" + AOutput + "\",\"source\":\"" + Lib("gone.flac") +
           "\",\"size\":1,\"mtime\":1,\"settings\":\"x\",\"state\":\"done\",\"kind\":\"convert\",\"output_size\":" +
           std::to_string(st.st_size) + ",\"output_mtime\":" +
           std::to_string(int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec) + "}\n";
  };
  const std::string crafted = line("..\\u0000", Dir.Path()) + line("BandA/.", Out("BandA")) +
                              line("sub/precious.mp3", Dir / "outside/precious.mp3") +
                              line("link.mp3", Dir / "victim.mp3");
  for (const char* how : {"--mirror", "--mirror-delete"}) {
    SCOPED_TRACE(how);
    WriteFile(Out(TMirrorManifest::FileName), record + crafted);
    auto r = Run(Mirror(how));
    EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    EXPECT_NE(r.Out.find("had 2 damaged lines"), std::string::npos) << r.Out;
    EXPECT_TRUE(Lines(r.Out, "removed: ").empty()) << r.Out;
    EXPECT_EQ(Lines(r.Out, "kept: ").size(), 2u) << r.Out;
    EXPECT_EQ(ReadFile(Dir / "outside/precious.mp3"), "mine");
    EXPECT_EQ(ReadFile(Dir / "victim.mp3"), "mine too");
    EXPECT_EQ(Tree(Out()), With({"a.mp3", "BandA/t.mp3", "link.mp3", "sub"}, RecordFiles));
    EXPECT_FALSE(fs::exists(Trash())) << r.Out;
    // The kept files are no longer in the record.
    EXPECT_EQ(Record().size(), 1u);
  }
}

// An output folder inside the library is left out of its walk, as are
// outputs the record names beside their sources; the mirrored folder itself
// is no output folder.
TEST_F(MirrorRecord, OutputsInsideTheLibraryAreNoSources) {
  MakeSource("a.flac");
  MakeSource("b/b.flac", 660);
  const std::vector<std::string> inside{"-r", Lib(), "--mirror", "-o", Lib("mp3")};
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    auto r = Run(inside);
    EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    EXPECT_EQ(Lines(r.Out, "converted: ").size(), run == 0 ? 2u : 0u) << r.Out;
    EXPECT_TRUE(Lines(r.Out, "removed: ").empty()) << r.Out;
    EXPECT_EQ(Tree(Lib("mp3")), With({"a.mp3", "b/b.mp3"}, RecordFiles));
  }
  const std::vector<std::string> beside{"-r", Lib("b"), "--update", "-o", Lib("b")};
  for (int run = 0; run < 2; ++run) {
    auto r = Run(beside);
    EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    EXPECT_EQ(Lines(r.Out, "converted: ").size(), run == 0 ? 1u : 0u) << r.Out;
  }
  for (const std::string& same : {Lib(), Lib() + "/.", Lib("b/..")}) {
    auto r = Run({"-r", Lib(), "--mirror", "-o", same});
    EXPECT_EQ(r.ExitCode, 2) << r.Out << r.Err;
    EXPECT_NE(r.Err.find("is the folder \"" + Lib() + "\" that is mirrored"), std::string::npos) << r.Err;
  }
  EXPECT_EQ(Tree(Lib()), (std::set<std::string>{"a.flac", "b/b.flac", "b/b.mp3", "b/.sondel-mirror",
                                                "b/.sondel-mirror.lock", "mp3/a.mp3", "mp3/b/b.mp3",
                                                "mp3/.sondel-mirror", "mp3/.sondel-mirror.lock"}));
}

// 8000 outputs of gone sources go in one run within seconds: the record is
// not written again after each removal (which took minutes).
TEST_F(MirrorRecord, ThousandsOfRemovalsTakeSeconds) {
  MakeSource("a.flac");
  ASSERT_EQ(Run(Mirror()).ExitCode, 0);
  {
    TMirrorManifest m(Out());
    std::string error;
    ASSERT_TRUE(m.Load(error)) << error;
    fs::create_directories(Out("gone"));
    for (int k = 0; k < 8000; ++k) {
      TMirrorEntry e;
      e.Output = Out("gone/" + std::to_string(k) + ".mp3");
      WriteFile(e.Output, "x");
      e.Source = Lib("gone/" + std::to_string(k) + ".flac");
      e.Settings = "x";
      ASSERT_TRUE(FileStamp(e.Output, e.OutputSize, e.OutputTime));
      m.Set(e);
    }
    ASSERT_TRUE(m.Save(error)) << error;
  }
  const auto start = std::chrono::steady_clock::now();
  auto r = Run(Mirror("--mirror-delete"));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(Lines(r.Out, "removed: ").size(), 8000u);
  EXPECT_EQ(Tree(Out()), With({"a.mp3"}, RecordFiles));
  EXPECT_EQ(Record().size(), 1u);
  EXPECT_LT(took, std::chrono::seconds(60));
}

// A damaged record: the run says how many lines it dropped and records the
// up-to-date outputs they named again, so that a mirror still removes them
// when their sources go.
TEST_F(MirrorRecord, DamagedLinesAreToldAndTheirOutputsRecordedAgain) {
  fs::create_directories(Dir / "home/data");
  for (const char* name : {"a.flac", "b.flac", "c.flac"}) MakeSource(name);
  ASSERT_EQ(Run(Mirror()).ExitCode, 0);
  std::string text;
  for (const std::string& l : Lines(ReadFile(Out(TMirrorManifest::FileName)), ""))
    text += (l.find("\"b.mp3\"") != std::string::npos ? l.substr(0, l.size() / 2) : l) + "\n";
  WriteFile(Out(TMirrorManifest::FileName), text + "not a line of the record\n");

  auto r = Run(Mirror());
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("record: \"" + Out(TMirrorManifest::FileName) + "\" had 2 damaged lines"), std::string::npos)
      << r.Out;
  EXPECT_TRUE(Lines(r.Out, "converted: ").empty()) << r.Out;
  std::set<std::string> recorded;
  for (const TMirrorEntry& e : Record()) recorded.insert(e.Output + (e.Pending ? " pending" : ""));
  EXPECT_EQ(recorded, (std::set<std::string>{"a.mp3", "b.mp3", "c.mp3"}));

  fs::remove(Lib("b.flac"));
  r = Run(Mirror());
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(Lines(r.Out, "removed: ").size(), 1u) << r.Out;
  EXPECT_EQ(Tree(Out()), With({"a.mp3", "c.mp3"}, RecordFiles));
}

} // namespace
