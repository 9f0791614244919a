// Output names of a run against the files already in the output folder:
// the existing-file policies, names that cannot be resolved, and a merge
// whose inputs cannot all be joined. Runs go through the real encoder.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ConversionPlan.h"
#include "app/FileList.h"
#include "log/FFLog.h"
#include "medialib/FFLoad.h"
#include "tests/engine/test_encoder_media.h"
#include "tests/support/TestSupport.h"
#include "util/MainThread.h"

using namespace std::chrono_literals;
using namespace testsupport;
using namespace encodertest;
namespace fs = std::filesystem;

namespace {

// Profile 0 is MP3 and profile 1 is FLAC. FLAC is copied from MP3, so both share 44100 Hz, 128000
// bit/s and two channels. The tests expect rows made with a third argument of 0 to get ".mp3"
// names and rows made with 1 to get ".flac" names.
std::vector<TProfile> Profiles() {
  TProfile mp3;
  mp3.Title = "MP3";
  mp3.FormatExt = ".mp3";
  mp3.AudioCodecName = "libmp3lame";
  mp3.SampleRate = "44100";
  mp3.AudioBitRate = "128000";
  mp3.Channel = "2";
  TProfile flac = mp3;
  flac.Title = "FLAC";
  flac.FormatExt = ".flac";
  flac.AudioCodecName = "flac";
  return {mp3, flac};
}

size_t FilesIn(const fs::path& ADir) {
  // Counts only the direct entries of ADir, without recursing, so a made subfolder counts as one
  // entry just like a file.
  return size_t(std::distance(fs::directory_iterator(ADir), fs::directory_iterator()));
}

// The generated song is shared by the whole suite and made only once. Out is a fresh temporary
// folder for each test, so each test starts with an empty output folder.
class PlanOutputs : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The libraries must be loaded before any media is made or encoded. A failure here stops the
    // whole suite.
    ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
    Logger().SetLogLevel(llQuiet);
    GMedia = new TTempDir();
    // Makes a 0.4 s stereo 16-bit PCM WAV. The duration checks below compare against that 0.4 s,
    // or against 0.8 s for two joined copies.
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.4", "-ac", "2", "-c:a",
                           "pcm_s16le", (*GMedia) / "song.wav"}));
  }
  static void TearDownTestSuite() {
    // Deletes the shared folder and resets the pointer, so a later suite setup starts from nullptr
    // again.
    delete GMedia;
    GMedia = nullptr;
  }
  static std::string Song() { return (*GMedia) / "song.wav"; }

  // Plans, queues and runs the rows; the failures of queueing are returned.
  std::vector<TQueueFailure> Run(const std::vector<TAudioFile>& ARows, const TRunSettings& ASettings,
                                 TConversionPlan& APlan) {
    std::string err;
    // Planning is expected to succeed even when single rows cannot be written. Those rows show up
    // as Failed outcomes or as queue failures, not as a planning error.
    EXPECT_TRUE(BuildConversionPlan(ARows, Profiles(), ASettings, APlan, err)) << err;
    THeadlessDispatcher dispatcher;
    TFFEncoder enc;
    std::vector<TQueueFailure> failures;
    std::vector<std::vector<int>> tasks;
    // The false argument lets queueing carry on past a failing row. The failures are collected and
    // returned to the test instead of stopping the run.
    QueueConversionPlan(enc, ARows, APlan, ASettings, false, failures, tasks);
    std::atomic<bool> done{false};
    // A terminate notice with a negative TaskIndex is treated as the end of the whole run. Notices
    // for single tasks are ignored here.
    enc.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& AInfo) {
      if (AInfo.TaskIndex < 0) done = true;
    };
    // The handler is set before Start so that the end notice cannot be missed. One worker keeps
    // the tasks in order.
    enc.Start(1);
    // Pumps the headless dispatcher on this thread until the end notice arrives, for at most 60 s.
    EXPECT_TRUE(dispatcher.ProcessUntil([&] { return done.load(); }, 60s));
    // The handler captures done by reference. It is cleared before done goes out of scope, so a
    // late notice cannot touch a dead local.
    enc.OnTerminate = nullptr;
    return failures;
  }

  // Owned by the suite: it is created in SetUpTestSuite and deleted in TearDownTestSuite.
  static TTempDir* GMedia;
  TTempDir Out;
};
TTempDir* PlanOutputs::GMedia = nullptr;

// An existing "song.mp3" meets each policy in turn. KeepBoth writes "song (1).mp3" beside it,
// Replace overwrites it, and Skip writes nothing.
TEST_F(PlanOutputs, AnExistingFileUnderEachPolicy) {
  const std::string existing = Out / "song.mp3";
  const std::string earlier = "an earlier song of the same name";
  struct TCase {
    TExistingFiles Policy;
    TOutputAction Action;
    const char* Written; // the file converted into; empty: none
    bool ExistingKept;
  };
  const TCase cases[] = {
      {TExistingFiles::KeepBoth, TOutputAction::Renamed, "song (1).mp3", true},
      {TExistingFiles::Replace, TOutputAction::Replaced, "song.mp3", false},
      {TExistingFiles::Skip, TOutputAction::Skipped, "", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(ExistingFilesName(c.Policy));
    // Empties Out between cases. Otherwise the "song (1).mp3" left by KeepBoth would change the
    // names and the file counts of the later cases.
    for (auto& e : fs::directory_iterator(Out.Path())) fs::remove(e.path());
    WriteFile(existing, earlier);
    TRunSettings s;
    s.OutputFolder = Out.Path().string();
    s.ExistingFiles = c.Policy;
    TConversionPlan plan;
    // One MP3 row of the 0.4 s song is checked through the outcome of file 0.
    auto failures = Run({NewAudioFile(Song(), 400000, 0)}, s, plan);
    EXPECT_TRUE(failures.empty());
    const TOutputOutcome& o = OutcomeOfFile(plan, 0);
    EXPECT_EQ(o.Action, c.Action);
    EXPECT_EQ(o.ExistingFile, existing);
    // A case with an empty Written expects an empty OutputFile, since nothing is converted.
    EXPECT_EQ(o.OutputFile, *c.Written ? Out / c.Written : "");
    // Every policy's text names the existing file, quoted, followed by "already exists".
    EXPECT_NE(OutputOutcomeText(o).find("\"" + existing + "\" already exists"), std::string::npos)
        << OutputOutcomeText(o);
    EXPECT_EQ(ReadFile(existing) == earlier, c.ExistingKept);
    // Two files remain only when the output went to a new name and the earlier file stayed, which
    // is the KeepBoth case. Replace and Skip each leave one file.
    EXPECT_EQ(FilesIn(Out.Path()), *c.Written && c.ExistingKept ? 2u : 1u);
    if (*c.Written) {
      EXPECT_NEAR(DecodedDuration(Out / c.Written), 0.4, 0.06);
    }
  }
}

TEST_F(PlanOutputs, NamesTakenByTheRunAndByOtherFiles) {
  TTempDir in;
  // The output folder is the input folder. "b (1).flac" is taken beforehand, "d.flac" is a folder
  // and "e.flac" is a link to a missing target.
  for (auto n : {"a.flac", "b.flac", "b (1).flac", "c.flac"}) WriteFile(in / n, "x");
  fs::create_directory(in / "d.flac");
  fs::create_symlink(in / "nowhere", in / "e.flac");
  std::vector<TAudioFile> rows;
  for (auto n : {"a.flac", "a.mp3", "b.flac", "c.wav", "d.wav", "e.wav"})
    rows.push_back(NewAudioFile(in / n, -1, 1));
  struct TCase {
    TExistingFiles Policy;
    std::vector<std::pair<TOutputAction, std::string>> Want; // per row
  };
  using A = TOutputAction;
  // Trace for row 2, "b.flac". Its own input holds "b.flac", so it needs another name. Under
  // KeepBoth, "b (1).flac" is taken, so it gets "b (2).flac". Under Replace, the existing "b
  // (1).flac" is replaced. Under Skip, the row is skipped. Rows 0 and 1 clash only with the run
  // itself, so every policy renames them.
  const TCase cases[] = {
      // a.flac is an input and a.mp3 wants the same name; "b (1).flac" was there before.
      {TExistingFiles::KeepBoth,
       {{A::Renamed, "a (1).flac"},
        {A::Renamed, "a (2).flac"},
        {A::Renamed, "b (2).flac"},
        {A::Renamed, "c (1).flac"},
        {A::Renamed, "d (1).flac"},
        {A::Renamed, "e (1).flac"}}},
      // A folder is never replaced; a link whose target is missing is no regular file.
      {TExistingFiles::Replace,
       {{A::Renamed, "a (1).flac"},
        {A::Renamed, "a (2).flac"},
        {A::Replaced, "b (1).flac"},
        {A::Replaced, "c.flac"},
        {A::Renamed, "d (1).flac"},
        {A::Renamed, "e (1).flac"}}},
      {TExistingFiles::Skip,
       {{A::Renamed, "a (1).flac"},
        {A::Renamed, "a (2).flac"},
        {A::Skipped, ""},
        {A::Skipped, ""},
        {A::Skipped, ""},
        {A::Skipped, ""}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(ExistingFilesName(c.Policy));
    TRunSettings s;
    s.OutputFolder = in.Path().string();
    s.ExistingFiles = c.Policy;
    TConversionPlan plan;
    std::string err;
    // Planning alone is checked here; nothing is queued or converted.
    ASSERT_TRUE(BuildConversionPlan(rows, Profiles(), s, plan, err)) << err;
    ASSERT_EQ(plan.Outcomes.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      const TOutputOutcome& o = plan.Outcomes[i];
      EXPECT_EQ(o.Action, c.Want[i].first) << i;
      EXPECT_EQ(o.OutputFile, c.Want[i].second.empty() ? "" : in / c.Want[i].second) << i;
      // OutputFiles holds the same path as each row's outcome, and is empty where a row writes
      // nothing.
      EXPECT_EQ(plan.OutputFiles[i], o.OutputFile);
      EXPECT_FALSE(OutputOutcomeText(o).empty());
    }
    // Row 0's name is taken by an input of the run, not by an earlier file, so no ExistingFile is
    // recorded.
    EXPECT_TRUE(plan.Outcomes[0].TakenByRun);
    EXPECT_EQ(plan.Outcomes[0].ExistingFile, "");
    // Row 1's text explains its rename by the input "a.flac" that is part of the run.
    EXPECT_NE(OutputOutcomeText(plan.Outcomes[1]).find("is also a file of this run"), std::string::npos);
  }
  TExistingFiles p;
  // Each policy name parses and formats back to the same text: "rename" for KeepBoth, "replace"
  // and "skip". An unknown name such as "overwrite" is rejected.
  for (auto name : {"rename", "replace", "skip"}) {
    ASSERT_TRUE(ParseExistingFiles(name, p));
    EXPECT_STREQ(ExistingFilesName(p), name);
  }
  EXPECT_FALSE(ParseExistingFiles("overwrite", p));
}

TEST_F(PlanOutputs, NamesLongerThanTheFileSystemAllowsFailAloneAndPlanningEnds) {
  // Two titles of 251 bytes: with ".flac" each name is one byte too long.
  std::string longTitle(251, 'x');
  // All three rows use FLAC. The third keeps its default title, so it is named "song.flac".
  std::vector<TAudioFile> rows{NewAudioFile(Song(), 400000, 1), NewAudioFile(Song(), 400000, 1),
                               NewAudioFile(Song(), 400000, 1)};
  rows[0].DestinationTitle = longTitle;
  rows[1].DestinationTitle = longTitle;
  // SamePath reports false even for two equal paths whose name is too long. Both long rows below
  // then fail instead of one taking a " (1)" name.
  EXPECT_FALSE(SamePath(Out / (longTitle + ".flac"), Out / (longTitle + ".flac")));
  TRunSettings s;
  s.OutputFolder = Out.Path().string();
  TConversionPlan plan;
  auto failures = Run(rows, s, plan);
  for (int i : {0, 1}) {
    EXPECT_EQ(plan.Outcomes[i].Action, TOutputAction::Failed);
    EXPECT_NE(OutputOutcomeText(plan.Outcomes[i]).find("File name too long"), std::string::npos);
  }
  // Both long rows fail when queued. Their messages carry the system's "File name too long" text.
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].FileIndex, 0);
  // The failure's Mark names the step that failed, here setting the output file.
  EXPECT_EQ(failures[0].Mark, "CLM_SetOutputFile");
  EXPECT_NE(failures[1].Message.find("File name too long"), std::string::npos) << failures[1].Message;
  // The third row still converts.
  EXPECT_EQ(plan.Outcomes[2].Action, TOutputAction::New);
  EXPECT_NEAR(DecodedDuration(Out / "song.flac"), 0.4, 0.06);
  // Only "song.flac" remains; the failed rows left no partial files behind.
  EXPECT_EQ(FilesIn(Out.Path()), 1u);
}

TEST_F(PlanOutputs, TheSearchForAFreeNameIsBounded) {
  WriteFile(Out / "busy.flac", "");
  // Takes "busy.flac" and every "busy (k).flac" from k = 1 to 9999, which is 10000 names. The
  // search stops at 9999 instead of trying 10000.
  for (int k = 1; k <= 9999; ++k) WriteFile(Out / ("busy (" + std::to_string(k) + ").flac"), "");
  TAudioFile row = NewAudioFile(Song(), 400000, 1);
  row.DestinationTitle = "busy";
  TRunSettings s;
  s.OutputFolder = Out.Path().string();
  TConversionPlan plan;
  std::string err;
  // Running out of names fails only the row's outcome. BuildConversionPlan still returns true.
  ASSERT_TRUE(BuildConversionPlan({row}, Profiles(), s, plan, err));
  EXPECT_EQ(plan.Outcomes[0].Action, TOutputAction::Failed);
  EXPECT_EQ(OutputOutcomeText(plan.Outcomes[0]), "Cannot use the output file \"" + Out / "busy.flac" +
                                                     "\": every name up to \"busy (9999).flac\" is taken");
}

TEST_F(PlanOutputs, AMergeWhoseInputsCannotAllBeJoinedWritesNothing) {
  TTempDir in;
  fs::copy_file(Song(), in / "one.wav");
  fs::copy_file(Song(), in / "three.wav");
  // A 24-byte WAV header followed by junk, which cannot be decoded. The explicit length is needed
  // because the literal holds NUL bytes, and without it the string would end at the first one.
  WriteFile(in / "two.wav", std::string("RIFF\x10\0\0\0WAVEjunkjunkjunk", 24));
  std::vector<TAudioFile> rows{NewAudioFile(in / "one.wav", 400000, 0), NewAudioFile(in / "two.wav", -1, 0),
                               NewAudioFile(in / "three.wav", 400000, 0)};
  TRunSettings s;
  s.OutputFolder = Out.Path().string();
  // With Merge set, every row goes into one output. A row that cannot be joined fails the whole
  // merge.
  s.Merge = true;
  // The broken input gives the same single failure whether or not queueing stops at the first
  // failure.
  for (bool stopAtFirst : {false, true}) {
    TConversionPlan plan;
    std::string err;
    ASSERT_TRUE(BuildConversionPlan(rows, Profiles(), s, plan, err));
    THeadlessDispatcher dispatcher;
    TFFEncoder enc;
    std::vector<TQueueFailure> failures;
    std::vector<std::vector<int>> tasks;
    EXPECT_FALSE(QueueConversionPlan(enc, rows, plan, s, stopAtFirst, failures, tasks));
    ASSERT_EQ(failures.size(), 1u);
    // FileIndex 1 is two.wav. The message counts from 1, so it says "input 2 of 3".
    EXPECT_EQ(failures[0].FileIndex, 1);
    EXPECT_EQ(failures[0].Mark, "CLM_FFAddInputFileToMerged");
    EXPECT_EQ(failures[0].Message.rfind("Cannot join input 2 of 3, \"" + in / "two.wav" + "\": ", 0), 0u)
        << failures[0].Message;
    EXPECT_EQ(enc.TasksCount(), 0);
    EXPECT_TRUE(tasks.empty());
  }
  EXPECT_EQ(FilesIn(Out.Path()), 0u);

  // An existing "Joined" file is handled like any other.
  WriteFile(Out / "Joined.mp3", "earlier");
  // Removes the broken row, leaving one.wav and three.wav to join.
  rows.erase(rows.begin() + 1);
  s.ExistingFiles = TExistingFiles::Skip;
  TConversionPlan plan;
  auto failures = Run(rows, s, plan);
  EXPECT_TRUE(failures.empty());
  // Any file index of the merged rows leads to the merged output's outcome; index 1 is three.wav.
  // Skip leaves the earlier content in place.
  EXPECT_EQ(OutcomeOfFile(plan, 1).Action, TOutputAction::Skipped);
  EXPECT_EQ(ReadFile(Out / "Joined.mp3"), "earlier");
  s.ExistingFiles = TExistingFiles::KeepBoth;
  failures = Run(rows, s, plan);
  EXPECT_EQ(OutcomeOfFile(plan, 0).OutputFile, Out / "Joined (1).mp3");
  // Two 0.4 s inputs joined give about 0.8 s, checked within 0.08.
  EXPECT_NEAR(DecodedDuration(Out / "Joined (1).mp3"), 0.8, 0.08);
}

// A name pattern and the source tree give each row its folder and title.
TEST(PlanNames, PatternsAndTheSourceTree) {
  // Folder and Title are the expected results. Typed, when set, is applied as a user edit before
  // the pattern.
  struct TCase {
    const char* Name;
    std::string Source, Base, Pattern;
    bool KeepTree;
    std::string Typed; // a title typed by the user
    std::string Folder, Title;
  };
  const std::string song = "/lib/Rock/Band/Album/01 a.flac", tags = "{artist}/{title}";
  // Worked example: with the tree kept and base "/lib/Rock", the part between the base and the
  // file gives the folder "Band/Album". An empty base, or a base that is not a prefix of the
  // source, gives no folder. With "{artist}/{title}", the tree comes first unless the pattern
  // places it with "{folder}".
  const TCase cases[] = {
      {"as added", song, "/lib/Rock", DefaultNamePattern, false, "", "", "01 a"},
      {"the tree", song, "/lib/Rock", DefaultNamePattern, true, "", "Band/Album", "01 a"},
      {"the tree, a base with a slash", song, "/lib/Rock/", DefaultNamePattern, true, "", "Band/Album",
       "01 a"},
      {"added by itself", song, "", DefaultNamePattern, true, "", "", "01 a"},
      {"outside its base", song, "/elsewhere", DefaultNamePattern, true, "", "", "01 a"},
      {"relative names", "lib/x/y.flac", "lib", DefaultNamePattern, true, "", "x", "y"},
      {"tags", song, "/lib/Rock", tags, false, "", "Singer", "Song"},
      {"tags below the tree", song, "/lib/Rock", tags, true, "", "Band/Album/Singer", "Song"},
      {"the pattern places the tree", song, "/lib/Rock", "{artist}/{folder}/{title}", true, "",
       "Singer/Band/Album", "Song"},
      {"a typed title stays", song, "/lib/Rock", tags, true, "Mine", "Band/Album/Singer", "Mine"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TAudioFile f = NewAudioFile(c.Source, -1, 0);
    f.BaseFolder = c.Base;
    f.Tags.Artist = "Singer";
    f.Tags.Title = "Song";
    if (!c.Typed.empty()) {
      // The title is set through the list, as a user edit would be. The test then shows that
      // ApplyNamePattern keeps it.
      TFileList list;
      list.AudioFiles = {f};
      list.SetDestinationTitle(0, c.Typed);
      f = list.AudioFiles[0];
    }
    ApplyNamePattern(f, c.Pattern, c.KeepTree);
    EXPECT_EQ(f.DestinationFolder, c.Folder);
    EXPECT_EQ(f.DestinationTitle, c.Title);
    // DestinationName joins folder and title with "/", or gives the title alone when there is no
    // folder.
    EXPECT_EQ(DestinationName(f), c.Folder.empty() ? c.Title : c.Folder + "/" + c.Title);
    // Back to the default: named as when added, the typed title kept.
    ApplyNamePattern(f, DefaultNamePattern, false);
    // With the default pattern and no tree, the name falls back to the source's stem, for example
    // "01 a".
    EXPECT_EQ(DestinationName(f), c.Typed.empty() ? fs::path(c.Source).stem().string() : c.Typed);
  }
  // A typed title that was emptied gives way to the pattern again.
  TAudioFile f = NewAudioFile(song, -1, 0);
  f.Tags.Title = "Song";
  // An edited title that is empty does not count as typed. The pattern fills it in and clears
  // TitleEdited.
  f.DestinationTitle.clear();
  f.TitleEdited = true;
  ApplyNamePattern(f, "{title}", false);
  EXPECT_EQ(f.DestinationTitle, "Song");
  EXPECT_FALSE(f.TitleEdited);
}

TEST_F(PlanOutputs, OutputsGoIntoTheirFoldersWhichAreMadeWhenQueued) {
  // A plain file named "blocked" stands where row 3 needs a folder.
  WriteFile(Out / "blocked", "a file where a folder should be");
  struct TCase {
    std::string Folder;
    std::string Want; // below the output folder; empty: the row fails
  };
  // ".." parts are kept but prefixed with "_", so "../../up" stays inside as "_../_../up". The
  // leading "/", the doubled "/" and the "." parts of "/abs//./x/" are dropped.
  const TCase cases[] = {
      {"Band/Album", "Band/Album/song.mp3"},
      {"../../up", "_../_../up/song.mp3"}, // never out of the output folder
      {"/abs//./x/", "abs/x/song.mp3"},
      {"blocked", ""},
  };
  std::vector<TAudioFile> rows;
  for (auto& c : cases) {
    rows.push_back(NewAudioFile(Song(), 400000, 0));
    rows.back().DestinationFolder = c.Folder;
  }
  TRunSettings s;
  s.OutputFolder = Out.Path().string();
  TConversionPlan plan;
  // The folders are expected to be made while queueing. Row 3 fails there because "blocked" is a
  // file, giving "Not a directory".
  auto failures = Run(rows, s, plan);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(cases[i].Folder);
    if (cases[i].Want.empty()) {
      EXPECT_EQ(plan.Outcomes[i].Action, TOutputAction::Failed);
      EXPECT_NE(OutputOutcomeText(plan.Outcomes[i]).find("Not a directory"), std::string::npos);
      continue;
    }
    EXPECT_EQ(plan.OutputFiles[i], Out / cases[i].Want);
    EXPECT_NEAR(DecodedDuration(Out / cases[i].Want), 0.4, 0.06);
  }
  // Only the blocked row fails; the other three rows convert into their folders.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].FileIndex, 3);
}

TEST_F(PlanOutputs, UpdateKeepsOutputsThatAreNotOlderThanTheirSources) {
  TTempDir in;
  for (auto n : {"a.wav", "b.wav", "c.wav"}) fs::copy_file(Song(), in / n);
  // The sources are dated an hour back, so outputs written now count as newer than their sources.
  const auto before = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (auto n : {"a.wav", "b.wav", "c.wav"}) fs::last_write_time(in / n, before);
  // a and b want one name; a folder has c's.
  std::vector<TAudioFile> rows;
  // a and b both want "x.flac", so b gets "x (1).flac". The folder "y.flac" sends c to "y
  // (1).flac".
  for (auto [n, title] : {std::pair{"a.wav", "x"}, {"b.wav", "x"}, {"c.wav", "y"}}) {
    rows.push_back(NewAudioFile(in / n, 400000, 1));
    rows.back().DestinationTitle = title;
  }
  fs::create_directory(Out / "y.flac");
  TRunSettings s;
  s.OutputFolder = Out.Path().string();
  s.ExistingFiles = TExistingFiles::Update;
  TConversionPlan plan;
  EXPECT_TRUE(Run(rows, s, plan).empty());
  const std::vector<std::string> outputs{Out / "x.flac", Out / "x (1).flac", Out / "y (1).flac"};
  EXPECT_EQ(plan.OutputFiles, outputs);

  // Again: everything is up to date, each row under the name it got.
  std::string err;
  // On a second planning pass every output is up to date. Each row is matched with the name it got
  // before, so b keeps "x (1).flac" and is not matched with "x.flac".
  ASSERT_TRUE(BuildConversionPlan(rows, Profiles(), s, plan, err));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(plan.Outcomes[i].Action, TOutputAction::Skipped) << i;
    EXPECT_EQ(plan.Outcomes[i].ExistingFile, outputs[i]);
    EXPECT_EQ(OutputOutcomeText(plan.Outcomes[i]),
              "\"" + outputs[i] + "\" is up to date; nothing is converted");
  }

  // b changes: only its output is converted again, under its name.
  fs::last_write_time(in / "b.wav", fs::file_time_type::clock::now() + std::chrono::hours(1));
  const std::string earlier = ReadFile(outputs[0]);
  WriteFile(outputs[1], "stale");
  fs::last_write_time(outputs[1], before);
  EXPECT_TRUE(Run(rows, s, plan).empty());
  EXPECT_EQ(plan.Outcomes[0].Action, TOutputAction::Skipped);
  EXPECT_EQ(plan.Outcomes[1].Action, TOutputAction::Replaced);
  EXPECT_EQ(OutputOutcomeText(plan.Outcomes[1]),
            "\"" + outputs[1] + "\" is older than its source and is replaced");
  EXPECT_EQ(plan.Outcomes[2].Action, TOutputAction::Skipped);
  EXPECT_NEAR(DecodedDuration(outputs[1]), 0.4, 0.06);
  // a's output still holds the bytes of the first run, so it was not converted again.
  EXPECT_EQ(ReadFile(outputs[0]), earlier);

  TExistingFiles p;
  ASSERT_TRUE(ParseExistingFiles("update", p));
  EXPECT_EQ(p, TExistingFiles::Update);
}

} // namespace

// The names the list marks before a run are the names an empty output
// folder gets: a later row that would write an earlier row's file takes
// the next free " (n)"; another extension or folder is another name.
TEST(PlanNames, ClashesWithinTheListAreTheRunsRenames) {
  // Builds a row from a source path, a profile index and an optional destination folder.
  TTempDir out;
  auto row = [](const std::string& ASource, int AProfile, const std::string& AFolder = "") {
    TAudioFile f = NewAudioFile(ASource, -1, AProfile);
    f.DestinationFolder = AFolder;
    return f;
  };
  std::vector<TAudioFile> rows = {row("/m/lena.wav", 1),       row("/n/lena.flac", 1), row("/o/lena.ogg", 0),
                                  row("/p/lena (1).wav", 1),   row("/q/lena.wav", 1),  row("/r/lena.wav", 1, "sub"),
                                  row("/s/lena.wav", 1, "sub")};
  // An empty entry means the row keeps its own name. Worked example: "/p/lena (1).wav" wants "lena
  // (1).flac", but row 1 has already taken it, so it gets "lena (1) (1).flac". The OGG row uses
  // profile 0 and gets a ".mp3" name, so it does not clash. The "sub" rows clash only with each
  // other.
  const std::vector<std::string> want = {"", "lena (1).flac", "", "lena (1) (1).flac", "lena (2).flac", "",
                                         "sub/lena (1).flac"};
  EXPECT_EQ(ClashingOutputNames(rows, Profiles()), want);

  TRunSettings s;
  s.OutputFolder = out.Path().string();
  TConversionPlan plan;
  std::string err;
  // Planning into an empty folder must give exactly the names that ClashingOutputNames marked.
  ASSERT_TRUE(BuildConversionPlan(rows, Profiles(), s, plan, err)) << err;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!want[i].empty()) {
      EXPECT_EQ(plan.OutputFiles[i], out / want[i]) << i;
    }
  }
}
