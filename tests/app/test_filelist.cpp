// The file list's operations, the size estimate, the FLAC lock, the open
// dialog's filter, folder expansion and the run's gauges and final line.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "app/AddFiles.h"
#include "app/ConversionProgress.h"
#include "app/FileList.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

// Microseconds become HH:MM:SS, with the fraction cut off. For example, 3 725 900 000 µs is 3725
// s, which is 01:02:05. Negative input shows zeros.
TEST(FileList, FormatDuration) {
  const struct {
    int64_t Us;
    const char* Text;
  } cases[] = {
      {0, "00:00:00"},
      {5'900'000, "00:00:05"},
      {3'725'900'000, "01:02:05"},    // the fraction is dropped
      {360'000'000'000, "100:00:00"}, // hours are not wrapped at 24
      {86'399'000'000, "23:59:59"},
      {-1, "00:00:00"}, // unknown
      {-5'000'000, "00:00:00"},
  };
  for (auto& c : cases) EXPECT_EQ(FormatDuration(c.Us), c.Text) << c.Us;
}

// The expected size is bitrate / 8000 × whole seconds / 1024. For example, 128000 / 8000 × 180 /
// 1024 = 2.8125. A bitrate that is not a plain integer, an empty bitrate or an index past the end
// keeps the previous value.
TEST(FileList, EstimatedSize) {
  std::vector<TProfile> profiles(3);
  profiles[0].AudioBitRate = "128000";
  profiles[1].AudioBitRate = "128k"; // not a whole number
  profiles[2].AudioBitRate = "";
  const struct {
    int Profile;
    int64_t Length;
    double Before, After;
  } cases[] = {
      {0, 180'000'000, 0, 2.8125},
      {0, 180'900'000, 0, 2.8125},                                         // whole seconds
      {0, 25LL * 3600 * 1'000'000, 0, 128000.0 / 8000 * 25 * 3600 / 1024}, // a day and more
      {1, 180'000'000, 7.5, 7.5},                                          // keeps the previous value
      {2, 180'000'000, 7.5, 7.5},
      {3, 180'000'000, 7.5, 7.5}, // no such profile
      {-1, 180'000'000, 0, 0},
  };
  for (auto& c : cases) {
    TAudioFile f;
    f.ProfileInd = c.Profile;
    f.TrimmedLength = c.Length;
    f.EstimatedSize = c.Before;
    UpdateEstimatedSize(f, profiles);
    EXPECT_DOUBLE_EQ(f.EstimatedSize, c.After) << c.Profile << " " << c.Length;
  }
}

namespace {

// Makes files /m/a.wav, /m/b.wav and so on, each 1 000 000 µs long. Their destination titles come
// back as the single letters, which lets Titles spell out the list's order.
TFileList ListOf(int ACount) {
  TFileList l;
  for (int i = 0; i < ACount; ++i)
    l.AudioFiles.push_back(NewAudioFile("/m/" + std::string(1, char('a' + i)) + ".wav", 1'000'000, 0));
  return l;
}

std::string Titles(const TFileList& AList) {
  std::string s;
  for (auto& f : AList.AudioFiles) s += f.DestinationTitle;
  return s;
}

} // namespace

// (files, selection, operation) -> (titles, selection, result).
TEST(FileList, Operations) {
  enum TOp { opRemove, opUp, opDown };
  // Changed means Remove returned something other than Nothing, or MoveUp or MoveDown returned
  // true. SelectedAfter is where the selection must end up.
  const struct {
    int Count, Selected;
    TOp Op;
    const char* Titles;
    int SelectedAfter;
    bool Changed;
  } cases[] = {
      {0, -1, opRemove, "", -1, false},
      {1, 0, opRemove, "", -1, true},    // the only file: Clear All
      {1, -1, opRemove, "a", -1, false}, // no file selected
      {2, 0, opRemove, "b", 0, true},
      {2, 1, opRemove, "a", 0, true},  // the last row: the selection moves up with it
      {3, 0, opRemove, "bc", 0, true}, // the others keep their order
      {3, 1, opRemove, "ac", 1, true},
      {4, 1, opRemove, "acd", 1, true},
      {1, 0, opUp, "a", 0, false},
      {3, 0, opUp, "abc", 0, false}, // first row
      {3, 2, opUp, "acb", 1, true},
      {3, 2, opDown, "abc", 2, false}, // last row
      {3, 0, opDown, "bac", 1, true},
      {3, -1, opDown, "abc", -1, false},
      {3, 7, opUp, "abc", 7, false}, // a selection on no file
  };
  for (auto& c : cases) {
    TFileList l = ListOf(c.Count);
    l.Selected = c.Selected;
    bool changed = false;
    switch (c.Op) {
    case opRemove:
      changed = l.Remove() != TFileList::TRemoveResult::Nothing;
      break;
    case opUp:
      changed = l.MoveUp();
      break;
    case opDown:
      changed = l.MoveDown();
      break;
    }
    // The trace is set after the operation but still tags the checks that follow it.
    SCOPED_TRACE(testing::Message() << c.Count << " files, selected " << c.Selected << ", op " << c.Op);
    EXPECT_EQ(Titles(l), c.Titles);
    EXPECT_EQ(l.Selected, c.SelectedAfter);
    EXPECT_EQ(changed, c.Changed);
  }
  // A swap exchanges every field.
  TFileList l = ListOf(2);
  l.AudioFiles[1].TimeStart = 5;
  l.AudioFiles[1].ProfileInd = 3;
  // After the swap, the changed TimeStart and ProfileInd must travel with the file's Source.
  l.SwapAudioFiles(0, 1);
  EXPECT_EQ(l.AudioFiles[0].Source, "/m/b.wav");
  EXPECT_EQ(l.AudioFiles[0].TimeStart, 5);
  EXPECT_EQ(l.AudioFiles[0].ProfileInd, 3);
  // Index 2 is past the end of a two-file list, so the call fails. An empty title is accepted and
  // stored.
  EXPECT_FALSE(l.SetDestinationTitle(2, "x"));
  EXPECT_TRUE(l.SetDestinationTitle(1, ""));
  EXPECT_EQ(l.AudioFiles[1].DestinationTitle, "");
}

// A name counts as FLAC when it ends in ".flac" in any case; ".flac" alone counts, while "flac"
// and "a.flacc" do not.
TEST(FileList, FlacLockRule) {
  const struct {
    const char* Name;
    bool Flac;
  } cases[] = {{"a.flac", true}, {"A.FLAC", true},      {"x.Flac", true},   {"a.mp3", false},
               {"flac", false},  {"a.flac.mp3", false}, {"a.flacc", false}, {".flac", true}};
  for (auto& c : cases) EXPECT_EQ(IsFlacSource(c.Name), c.Flac) << c.Name;
  std::vector<TProfile> profiles(3);
  profiles[0].FormatExt = ".mp3";
  profiles[1].FormatExt = ".FLAC"; // exactly ".flac" only
  profiles[2].FormatExt = ".flac";
  // Returns the index of the first profile whose FormatExt is exactly ".flac", or -1 when there is
  // none.
  EXPECT_EQ(FirstFlacProfile(profiles), 2);
  profiles.pop_back();
  EXPECT_EQ(FirstFlacProfile(profiles), -1);
}

// The filter text is pinned exactly, spacing included: pairs of description and patterns separated
// by '|'.
TEST(AddFiles, DialogFilter) {
  std::string f = OpenDialogFilterText();
  EXPECT_EQ(f.rfind("All Supported Formats|*.aac;*.ac3;*.ape;", 0), 0u);
  EXPECT_NE(f.find(";*.wma;*.mod;*.mts; *.ts; *m2ts; *.tp;*.avi;"), std::string::npos);
  EXPECT_NE(f.find("|Audio Formats|*.aac;"), std::string::npos);
  EXPECT_NE(f.find("*.wma;|Video Formats|*.mod;"), std::string::npos);
  EXPECT_NE(f.find("|Free Lossless Audio (*.flac)|*.flac;|"), std::string::npos);
  EXPECT_NE(f.find("|MPEG files (*.mpg; *.mpeg)|*.mpg; *.mpeg;|"), std::string::npos);
  // The last 34 characters must be the final VOB entry, with nothing after it.
  EXPECT_EQ(f.substr(f.size() - 34), "|Video Object files (*.vob)|*.vob;");

  // The Qt form separates entries with ";;" and adds an upper-case copy of each pattern. Entries
  // are counted as separators plus one.
  std::string q = QtOpenDialogFilter(f);
  size_t entries = 1;
  for (size_t at = q.find(";;"); at != std::string::npos; at = q.find(";;", at + 2)) ++entries;
  EXPECT_EQ(entries, 3u + 17 + 17);
  EXPECT_EQ(q.rfind("All Supported Formats (*.aac *.AAC *.ac3 *.AC3 ", 0), 0u);
  EXPECT_NE(q.find(";;Free Lossless Audio (*.flac *.FLAC);;"), std::string::npos);
  EXPECT_NE(q.find(";;High-definition files (*.mts *.MTS *.ts *.TS *m2ts *M2TS *.tp *.TP);;"),
            std::string::npos);
  EXPECT_NE(q.find("Raw h.264 video files (*.h.264 *.H.264)"), std::string::npos);
}

// "clipm2ts" passes through the dotless "*m2ts" pattern. "/dir.mp3/readme" fails because only the
// final name is matched.
TEST(AddFiles, MediaNamesAndFolders) {
  const struct {
    const char* Name;
    bool Media;
  } cases[] = {{"song.mp3", true},   {"SONG.MP3", true}, {"Song.Flac", true},
               {"clip.m2ts", true},  {"clipm2ts", true}, {"movie.h.264", true},
               {"notes.txt", false}, {"mp3", false},     {"/dir.mp3/readme", false}};
  for (auto& c : cases) EXPECT_EQ(IsSupportedMediaName(c.Name), c.Media) << c.Name;

  TTempDir d;
  std::filesystem::create_directories(d.Path() / "album" / "cd2");
  for (const char* n : {"album/02.mp3", "album/01.WAV", "album/notes.txt", "album/cd2/01.flac"})
    WriteFile(d / n, "x");
  // Paths that are not folders are kept as given, even when missing or when their extension, like
  // ogg here, is not in the set. Each folder is replaced by its matching files, subfolders
  // included, sorted by path and matched in any case.
  std::vector<std::string> got =
      ExpandMediaPaths({d / "single.ogg", d / "album", d / "missing.mp3"}, {"mp3", "wav", "flac"});
  std::vector<std::string> want = {d / "single.ogg", d / "album/01.WAV", d / "album/02.mp3",
                                   d / "album/cd2/01.flac", d / "missing.mp3"};
  EXPECT_EQ(got, want);
  // The refusal names only the file's base name.
  EXPECT_EQ(RefusalMessage("/a/b/c.mp3"),
            "File c.mp3 is not a valid media file or its format is not supported.");
}

// The current gauge is Current / Total × 100. The total gauge is (Task + Current / Total) / Tasks
// × 100. For example, task 1 at 50/100 of 2 gives 1.5 / 2 = 75. A total of zero counts as no
// progress, a negative total shows 0 and 0, results are clamped to 100, and halves round to even.
TEST(ConversionProgress, Gauges) {
  const struct {
    int Task;
    int64_t Current, Total;
    int Tasks;
    int WantCurrent, WantTotal;
  } cases[] = {
      {0, 50, 100, 1, 50, 50}, {1, 50, 100, 2, 50, 75},    {0, 1, 8, 4, 12, 3}, // 100/4 * 1/8 = 3.125
      {2, 0, 0, 4, 0, 50},                                 // unknown total: the task counts as not started
      {0, 5, -1, 1, 0, 0},     {0, 150, 100, 1, 100, 100}, // clamped
      {0, 1, 8, 0, 12, 12},                                // no task count: one task; 12.5 rounds to even
      {0, 1, 200, 1, 0, 0},                                // 0.5 rounds to even
      {0, 3, 200, 1, 1, 2},                                // 1.5 rounds to even
  };
  for (auto& c : cases) {
    TProgressInfo info;
    info.TaskIndex = c.Task;
    info.CurrentDuration = c.Current;
    info.TotalDuration = c.Total;
    int cur = -1, total = -1;
    ProgressGauges(info, c.Tasks, cur, total);
    EXPECT_EQ(cur, c.WantCurrent) << c.Task << " " << c.Current << "/" << c.Total;
    EXPECT_EQ(total, c.WantTotal) << c.Task << " " << c.Current << "/" << c.Total;
  }
  // The total gauge after the given number of finished tasks, as a whole percent: 1 of 3 gives 33.
  EXPECT_EQ(TotalGaugeAfter(3, 3), 100);
  EXPECT_EQ(TotalGaugeAfter(1, 3), 33);
}

TEST(ConversionProgress, FinalLine) {
  auto ended = [](int ATask, bool AFinished, bool AException, const char* AMessage) {
    TTerminateInfo info;
    info.TaskIndex = ATask;
    info.Finished = AFinished;
    info.Exception = AException;
    info.ExceptionMsg = AMessage;
    return info;
  };
  // A task that threw, a task that ended before finishing, or a refused task each makes the line
  // report errors. With only clean tasks, the argument picks success or cancelled. Reset clears
  // what was recorded.
  TRunOutcome o;
  o.TaskEnded(ended(0, true, false, ""));
  EXPECT_EQ(o.FinalLine(false), "Conversion successfully done.");
  EXPECT_EQ(o.FinalLine(true), "Conversion cancelled.");
  o.TaskEnded(ended(1, true, true, "boom"));
  EXPECT_EQ(o.FinalLine(false), "Conversion finished with errors.");
  o.Reset();
  o.TaskEnded(ended(0, false, false, "")); // stopped before its end
  EXPECT_EQ(o.FinalLine(false), "Conversion finished with errors.");
  o.Reset();
  o.TaskRefused();
  EXPECT_EQ(o.FinalLine(false), "Conversion finished with errors.");
}

TEST(ConversionProgress, TimesAndSummary) {
  // The estimate is elapsed × (1 − fraction) / fraction. For example, 10 000 × 0.75 / 0.25 = 30
  // 000. Under a second of elapsed time, a fraction as small as 0.005, or NaN gives -1.
  EXPECT_EQ(RemainingMs(500, 0.5), -1); // under a second
  EXPECT_EQ(RemainingMs(10'000, 0.005), -1);
  EXPECT_EQ(RemainingMs(10'000, 0.25), 30'000);
  EXPECT_EQ(RemainingMs(10'000, 1.0), 0);
  EXPECT_EQ(RemainingMs(10'000, std::nan("")), -1);
  EXPECT_EQ(RunTimeText(65'000, 130'000, false), "Elapsed 00:01:05, about 00:02:10 left");
  // 100 ms left shows as 00:00:01, so the time left is rounded up to a whole second. A time left
  // of -1 shows the estimating text, and paused ignores the time left.
  EXPECT_EQ(RunTimeText(65'000, 100, false), "Elapsed 00:01:05, about 00:00:01 left");
  EXPECT_EQ(RunTimeText(5'000, -1, false), "Elapsed 00:00:05, estimating the time left");
  EXPECT_EQ(RunTimeText(3'723'000, 10, true), "Paused, elapsed 01:02:03");

  // The counts are converted, failed, skipped and not converted. Zero counts are left out, except
  // for converted, which always shows.
  EXPECT_EQ(RunSummary({12, 1, 2, 0}), "12 converted, 1 failed, 2 skipped");
  EXPECT_EQ(RunSummary({3, 0, 0, 0}), "3 converted");
  EXPECT_EQ(RunSummary({0, 0, 0, 0}), "0 converted");
  EXPECT_EQ(RunSummary({2, 0, 0, 8}), "2 converted, 8 not converted");
}

// Every failure names the file; in a merge, which input.
TEST(ConversionProgress, FailuresNameTheirFile) {
  const std::vector<std::string> one = {"/m/a.wav"};
  const std::vector<std::string> three = {"/m/a.wav", "/m/b.flac", "/m/c.mp3"};
  // Paths come from the stream indexes in the message. When the message already begins with the
  // input path, it is kept unchanged. "#N:M" or "#N.M" with N a valid input names that input, with
  // "(input N+1 of count)" when there are several inputs. An index out of range, or no input
  // reference, names the output with the number of files joined. An output-stream mention alone
  // names the output, but a later input stream wins.
  const struct {
    std::vector<std::string> Inputs;
    std::string Message, Want;
  } cases[] = {
      {one, "/m/a.wav: Invalid data found when processing input",
       "/m/a.wav: Invalid data found when processing input"},
      {one, "Error while decoding stream #0:0: Invalid data found when processing input",
       "/m/a.wav: Error while decoding stream #0:0: Invalid data found when processing input"},
      {three, "Error while decoding stream #1:0: Invalid data",
       "/m/b.flac (input 2 of 3): Error while decoding stream #1:0: Invalid data"},
      {three, "Could not open codec for input stream #2.0",
       "/m/c.mp3 (input 3 of 3): Could not open codec for input stream #2.0"},
      {three, "c.mp3: end of file", "/m/c.mp3 (input 3 of 3): c.mp3: end of file"},
      {three, "No space left on device", "/o/Joined.mp3 (joining 3 files): No space left on device"},
      {three, "stream #7:0 went wrong", "/o/Joined.mp3 (joining 3 files): stream #7:0 went wrong"},
      {three, "Error while opening encoder for output stream #0:0",
       "/o/Joined.mp3 (joining 3 files): Error while opening encoder for output stream #0:0"},
      {three, "Error while opening encoder for output stream #0:0 - input stream #2:0 is broken",
       "/m/c.mp3 (input 3 of 3): Error while opening encoder for output stream #0:0 - input stream #2:0 is "
       "broken"},
      {{}, "boom", "/o/Joined.mp3: boom"},
      {one, "Cannot use the output file \"/o/Joined.mp3\": File name too long",
       "Cannot use the output file \"/o/Joined.mp3\": File name too long"},
  };
  for (auto& c : cases) EXPECT_EQ(NameFailedFile(c.Message, c.Inputs, "/o/Joined.mp3"), c.Want) << c.Message;
}

// Statuses are held per row and must follow their file through MoveDown and Remove. Reading a row
// past the end gives None.
TEST(FileList, StatusesMoveWithTheirFiles) {
  TFileList l = ListOf(3);
  l.SetStatus(0, {TRowState::Done, 100, "written"});
  l.SetStatus(2, {TRowState::Failed, 0, "why"});
  l.Selected = 0;
  ASSERT_TRUE(l.MoveDown());
  EXPECT_EQ(l.Status(1).State, TRowState::Done);
  EXPECT_EQ(l.Status(0).State, TRowState::None);
  l.Selected = 1;
  ASSERT_EQ(l.Remove(), TFileList::TRemoveResult::Removed);
  EXPECT_EQ(l.Status(1).State, TRowState::Failed);
  EXPECT_EQ(l.Status(1).Detail, "why");
  EXPECT_EQ(l.Status(5).State, TRowState::None); // out of range
  const struct {
    TRowStatus Status;
    const char* Text;
  } texts[] = {{{TRowState::None, 0, ""}, ""},
               {{TRowState::Waiting, 0, ""}, "Waiting"},
               {{TRowState::Converting, 42, ""}, "Converting 42%"},
               {{TRowState::Done, 0, ""}, "Done"},
               {{TRowState::Skipped, 0, ""}, "Skipped"},
               {{TRowState::Failed, 0, ""}, "Failed"},
               {{TRowState::NotConverted, 0, ""}, "Not converted"}};
  // Converting shows its percent, and None shows as empty text.
  for (auto& t : texts) EXPECT_EQ(RowStatusText(t.Status), t.Text);
}
