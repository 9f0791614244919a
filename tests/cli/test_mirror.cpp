// sondel-convert --mirror end to end on a generated library of 3 artists x
// 2 albums x 4 tracks (FLAC, MP3 and Opus sources): new, changed and gone
// sources, a changed bit rate, files the user put into the mirror, missing
// or empty source folders, runs killed at random moments, and dry runs that
// list what the real run then does without changing anything.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/MirrorManifest.h"
#include "tests/support/TestSupport.h"

extern char** environ;

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

std::string Tool() {
  return BuiltProgram("sondel-convert");
}

// Every file below AFolder (hidden ones too), relative to it.
std::set<std::string> Tree(const fs::path& AFolder) {
  std::set<std::string> files;
  if (!fs::exists(AFolder)) return files;
  for (auto& e : fs::recursive_directory_iterator(AFolder))
    if (!e.is_directory()) files.insert(e.path().lexically_relative(AFolder).string());
  return files;
}

// Every file below AFolder with its content and modification time.
std::map<std::string, std::pair<std::string, fs::file_time_type>> Snapshot(const fs::path& AFolder) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> all;
  for (const std::string& f : Tree(AFolder))
    all[f] = {ReadFile((AFolder / f).string()), fs::last_write_time(AFolder / f)};
  return all;
}

std::vector<std::string> Lines(const std::string& AText, const std::string& APrefix) {
  std::vector<std::string> lines;
  std::istringstream in(AText);
  for (std::string l; std::getline(in, l);)
    if (l.rfind(APrefix, 0) == 0) lines.push_back(l.substr(APrefix.size()));
  return lines;
}

// The first names of lines "PREFIX NAME -> ..." or "PREFIX NAME (...)".
std::set<std::string> Named(const std::string& AText, const std::string& APrefix) {
  std::set<std::string> names;
  for (const std::string& l : Lines(AText, APrefix)) {
    size_t end = std::min(l.find(" -> "), l.find(" ("));
    names.insert(l.substr(0, end));
  }
  return names;
}

std::string SourceName(int AArtist, int AAlbum, int ATrack, const std::string& AExt) {
  return "artist-" + std::to_string(AArtist) + "/album-" + std::to_string(AAlbum) + "/track" +
         std::to_string(ATrack) + "." + AExt;
}

struct TSource {
  std::string File; // below the library
  std::string Codec;
};

std::vector<TSource> Sources() {
  std::vector<TSource> all;
  for (int artist = 1; artist <= 3; ++artist)
    for (int album = 1; album <= 2; ++album)
      for (int track = 1; track <= 4; ++track) {
        // One album of MP3 and one of Opus among the FLAC.
        std::string ext = artist == 2 && album == 2 ? "mp3" : artist == 3 && album == 1 ? "opus" : "flac";
        std::string codec = ext == "mp3" ? "libmp3lame" : ext == "opus" ? "libopus" : "flac";
        all.push_back({SourceName(artist, album, track, ext), codec});
      }
  return all;
}

class Mirror : public ::testing::Test {
protected:
  TTempDir Dir;
  std::string Lib(const std::string& AName = "") const { return (Dir.Path() / "lib" / AName).string(); }
  std::string Out(const std::string& AName = "") const { return (Dir.Path() / "out" / AName).string(); }
  std::string Trash() const { return Dir / "home/data/Trash/files"; }

  void MakeSource(const std::string& AFile, const std::string& ACodec, int AFrequency = 440) {
    fs::create_directories(fs::path(Lib(AFile)).parent_path());
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(AFrequency) + ":duration=0.2",
                           "-c:a", ACodec, "-metadata", "title=" + fs::path(AFile).stem().string(), Lib(AFile)}));
  }

  void SetUp() override {
    fs::create_directories(Dir / "home/data");
    for (const TSource& s : Sources()) MakeSource(s.File, s.Codec);
    WriteFile(Lib("artist-1/album-1/cover.jpg"), "front picture");
  }

  // The tool with its trash in the test's own home.
  std::vector<std::string> Command(std::vector<std::string> AArgs) const {
    std::vector<std::string> cmd{"env", "HOME=" + Dir / "home", "XDG_DATA_HOME=" + Dir / "home/data", Tool()};
    cmd.insert(cmd.end(), AArgs.begin(), AArgs.end());
    return cmd;
  }
  std::vector<std::string> MirrorArgs(const std::string& ABitrate = "96k") const {
    return {"-p", "mp3", "--bitrate", ABitrate, "-j", "2", "--chunks", "1", "-o", Out(), "-r", Lib(),
            "--mirror", "--copy-covers"};
  }
  TRunResult Run(std::vector<std::string> AArgs, const std::vector<std::string>& AMore = {}) const {
    AArgs.insert(AArgs.end(), AMore.begin(), AMore.end());
    return RunProgram(Command(AArgs), 300);
  }

  std::set<std::string> AllOutputs() const {
    std::set<std::string> all{"artist-1/album-1/cover.jpg", TMirrorManifest::FileName, TMirrorManifest::LockName};
    for (const TSource& s : Sources()) all.insert(fs::path(s.File).replace_extension(".mp3").string());
    return all;
  }
  std::set<std::string> AllSources() const {
    std::set<std::string> all;
    for (const TSource& s : Sources()) all.insert(Lib(s.File));
    return all;
  }

  // The record as (output, source, settings, state) lines.
  std::set<std::string> Record() const {
    TMirrorManifest m(Out());
    std::string error;
    EXPECT_TRUE(m.Load(error)) << error;
    std::set<std::string> lines;
    for (const TMirrorEntry& e : m.Entries())
      lines.insert(e.Output + " | " + e.Source + " | " + e.Settings + (e.Pending ? " | pending" : " | done"));
    return lines;
  }
};

double BitRate(const std::string& AFile) {
  TRunResult r = RunProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                             "stream=bit_rate", "-of", "default=nw=1:nk=1", AFile});
  return std::atof(r.Out.c_str());
}

TEST_F(Mirror, FollowsTheLibraryAndKeepsTheUsersFiles) {
  auto r = Run(MirrorArgs());
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(Named(r.Out, "converted: "), AllSources());
  EXPECT_EQ(Tree(Out()), AllOutputs());
  EXPECT_NEAR(BitRate(Out("artist-1/album-1/track1.mp3")), 96000, 8000);
  // Files the user puts into the mirror are none of its business.
  WriteFile(Out("my notes.txt"), "mine");
  WriteFile(Out("artist-2/album-1/extra.mp3"), "mine too");
  std::set<std::string> outputs = AllOutputs();
  outputs.insert({"my notes.txt", "artist-2/album-1/extra.mp3"});

  // Nothing changed: nothing is converted or removed, nothing touched.
  auto before = Snapshot(Out());
  r = Run(MirrorArgs());
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_TRUE(Lines(r.Out, "converted: ").empty()) << r.Out;
  EXPECT_TRUE(Lines(r.Out, "removed: ").empty()) << r.Out;
  before.erase(TMirrorManifest::FileName);
  auto after = Snapshot(Out());
  after.erase(TMirrorManifest::FileName);
  EXPECT_EQ(after, before);

  // An album is added, a file changed, another deleted (and the cover).
  MakeSource("artist-4/album-1/track1.flac", "flac");
  MakeSource("artist-4/album-1/track2.flac", "flac");
  MakeSource("artist-1/album-2/track2.flac", "flac", 880);
  fs::remove(Lib("artist-3/album-2/track3.flac"));
  fs::remove(Lib("artist-1/album-1/cover.jpg"));

  // The dry run lists exactly that and changes nothing.
  auto tree = Snapshot(Dir.Path());
  auto dry = Run(MirrorArgs(), {"--dry-run"});
  EXPECT_EQ(dry.ExitCode, 0) << dry.Out << dry.Err;
  EXPECT_EQ(Snapshot(Dir.Path()), tree) << "the dry run changed something";
  const std::set<std::string> added{Lib("artist-4/album-1/track1.flac"), Lib("artist-4/album-1/track2.flac")};
  EXPECT_EQ(Named(dry.Out, "convert: "), added) << dry.Out;
  EXPECT_EQ(Named(dry.Out, "replace: "), std::set<std::string>{Lib("artist-1/album-2/track2.flac")}) << dry.Out;
  EXPECT_EQ(Named(dry.Out, "remove: "),
            (std::set<std::string>{Out("artist-3/album-2/track3.mp3"), Out("artist-1/album-1/cover.jpg")}))
      << dry.Out;
  EXPECT_EQ(Lines(dry.Out, "skip: ").size(), 22u) << dry.Out;

  // The real run then does what the dry run said.
  r = Run(MirrorArgs());
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  std::set<std::string> converted = added;
  converted.insert(Lib("artist-1/album-2/track2.flac"));
  EXPECT_EQ(Named(r.Out, "converted: "), converted) << r.Out;
  EXPECT_EQ(Named(r.Out, "removed: "), Named(dry.Out, "remove: ")) << r.Out;
  EXPECT_EQ(Tree(Trash()), (std::set<std::string>{"track3.mp3", "cover.jpg"}));
  outputs.erase("artist-3/album-2/track3.mp3");
  outputs.erase("artist-1/album-1/cover.jpg");
  outputs.insert({"artist-4/album-1/track1.mp3", "artist-4/album-1/track2.mp3"});
  EXPECT_EQ(Tree(Out()), outputs);

  // Another bit rate: every output is made again, in its place.
  r = Run(MirrorArgs("64k"), {"--mirror-delete"});
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(Lines(r.Out, "converted: ").size(), 25u) << r.Out;
  EXPECT_TRUE(Lines(r.Out, "removed: ").empty()) << r.Out;
  EXPECT_EQ(Tree(Out()), outputs);
  EXPECT_EQ(ReadFile(Out("my notes.txt")), "mine");
  EXPECT_EQ(ReadFile(Out("artist-2/album-1/extra.mp3")), "mine too");
  EXPECT_NEAR(BitRate(Out("artist-1/album-1/track1.mp3")), 64000, 8000);

  // Deleting instead of trashing; an output the user changed stays.
  fs::remove(Lib("artist-1/album-1/track1.flac"));
  fs::remove(Lib("artist-1/album-1/track2.flac"));
  WriteFile(Out("artist-1/album-1/track2.mp3"), "edited by hand");
  r = Run(MirrorArgs("64k"), {"--mirror-delete"});
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(Named(r.Out, "removed: "), std::set<std::string>{Out("artist-1/album-1/track1.mp3")}) << r.Out;
  EXPECT_EQ(Named(r.Out, "kept: "), std::set<std::string>{Out("artist-1/album-1/track2.mp3")}) << r.Out;
  EXPECT_EQ(ReadFile(Out("artist-1/album-1/track2.mp3")), "edited by hand");
  EXPECT_EQ(Tree(Trash()).size(), 2u); // deleted, not trashed
}

TEST_F(Mirror, RefusesAMissingOrEmptySourceFolder) {
  auto r = Run(MirrorArgs());
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  const auto made = Snapshot(Out());

  fs::rename(Lib(), Dir / "unmounted");
  r = Run(MirrorArgs());
  EXPECT_EQ(r.ExitCode, 2) << r.Out << r.Err;
  EXPECT_NE(r.Err.find("Not mirroring: the source folder \"" + Lib() + "\" is missing"), std::string::npos)
      << r.Err;
  EXPECT_EQ(Snapshot(Out()), made);

  fs::create_directories(Lib("artist-1"));
  WriteFile(Lib("artist-1/readme.txt"), "no media here");
  r = Run(MirrorArgs());
  EXPECT_EQ(r.ExitCode, 2) << r.Out << r.Err;
  EXPECT_NE(r.Err.find("holds no media file"), std::string::npos) << r.Err;
  EXPECT_EQ(Snapshot(Out()), made);
  EXPECT_FALSE(fs::exists(Trash()));

  // Another folder mirrored into the same place while the first is away:
  // the outputs of the first stay.
  fs::remove_all(Lib());
  fs::create_directories(Dir / "other");
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=duration=0.2", "-c:a", "flac", Dir / "other/x.flac"}));
  std::vector<std::string> args = MirrorArgs();
  args[args.size() - 3] = Dir / "other";
  r = Run(args);
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_TRUE(Lines(r.Out, "removed: ").empty()) << r.Out;
  auto now = Snapshot(Out());
  EXPECT_EQ(now.erase("x.mp3"), 1u);
  now.erase(TMirrorManifest::FileName);
  auto before = made;
  before.erase(TMirrorManifest::FileName);
  EXPECT_EQ(now, before);
}

// A run killed with SIGKILL after ADelay.
void RunKilled(const std::vector<std::string>& ACommand, std::chrono::milliseconds ADelay) {
  std::vector<char*> argv;
  for (const std::string& a : ACommand) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  std::this_thread::sleep_for(ADelay);
  // env execs the tool in its own process: the kill reaches the tool.
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST_F(Mirror, KilledRunsLeaveARecordTheNextRunCompletes) {
  // What a clean run makes.
  TTempDir cleanDir;
  auto clean = RunProgram(Command({"-p", "mp3", "--bitrate", "96k", "-j", "2", "-o", cleanDir / "out", "-r",
                                   Lib(), "--mirror", "--copy-covers"}),
                          300);
  ASSERT_EQ(clean.ExitCode, 0) << clean.Out << clean.Err;
  const auto start = std::chrono::steady_clock::now();
  auto full = Run(MirrorArgs());
  const auto runTime = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_EQ(full.ExitCode, 0);
  fs::remove_all(Out());

  std::mt19937 random(12345);
  // (A run spends its first part loading the libraries, longer in an
  // instrumented build: the kills come after it.)
  std::uniform_int_distribution<int> delay(int(runTime.count() / 4), int(runTime.count()));
  // Every killed run has work to do: the bit rate changes each time.
  int interrupted = 0;
  for (int k = 0; k < 10; ++k) {
    SCOPED_TRACE(k);
    RunKilled(Command(MirrorArgs(k % 2 ? "96k" : "64k")), std::chrono::milliseconds(delay(random)));
    std::set<std::string> settings;
    bool pending = false;
    {
      TMirrorManifest m(Out());
      std::string error;
      EXPECT_TRUE(m.Load(error)) << error;
      for (const TMirrorEntry& e : m.Entries()) {
        pending = pending || e.Pending;
        if (!e.Copy) settings.insert(e.Settings);
      }
      interrupted += pending || settings.size() != 1 || m.Entries().size() != AllOutputs().size() - 1;
    }
    // Every line of the record is whole, and every finished output it names
    // is there as it was written.
    std::string text = fs::exists(Out(TMirrorManifest::FileName)) ? ReadFile(Out(TMirrorManifest::FileName)) : "";
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      TMirrorEntry e;
      ASSERT_TRUE(ParseMirrorEntryLine(line, e)) << line;
      if (e.Pending) continue;
      int64_t size = 0, time = 0;
      EXPECT_TRUE(FileStamp(Out(e.Output), size, time)) << e.Output;
      EXPECT_EQ(size, e.OutputSize) << e.Output;
      EXPECT_EQ(time, e.OutputTime) << e.Output;
    }
    EXPECT_TRUE(text.empty() || text.back() == '\n');
  }
  EXPECT_GE(interrupted, 2) << "the kills came too early or too late to interrupt anything";
  auto r = Run(MirrorArgs());
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(Tree(Out()), AllOutputs()); // no temporaries left either
  auto cleanRecord = Record();
  TMirrorManifest cleanManifest(cleanDir / "out");
  std::string error;
  ASSERT_TRUE(cleanManifest.Load(error));
  std::set<std::string> want;
  for (const TMirrorEntry& e : cleanManifest.Entries())
    want.insert(e.Output + " | " + e.Source + " | " + e.Settings + (e.Pending ? " | pending" : " | done"));
  EXPECT_EQ(cleanRecord, want);
}

TEST_F(Mirror, UpdateConvertsAgainWhatOtherSettingsMade) {
  const std::vector<std::string> args{"-p", "mp3", "-j", "2", "-o", Out(), "-r", Lib("artist-1/album-1"),
                                      "--update"};
  auto r = Run(args, {"--bitrate", "96k"});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(Lines(r.Out, "converted: ").size(), 4u);
  r = Run(args, {"--bitrate", "96k"});
  EXPECT_TRUE(Lines(r.Out, "converted: ").empty()) << r.Out;
  r = Run(args, {"--bitrate", "64k"});
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(Lines(r.Out, "converted: ").size(), 4u) << r.Out;
  EXPECT_EQ(Lines(r.Out, "replaced: ").size(), 4u) << r.Out;
  EXPECT_NE(r.Out.find("is made again (the profile or settings changed) and is replaced"), std::string::npos)
      << r.Out;
  EXPECT_NEAR(BitRate(Out("track1.mp3")), 64000, 8000);
}

} // namespace
