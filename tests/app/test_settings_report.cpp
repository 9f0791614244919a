// The settings model and the report text, without windows.
#include <gtest/gtest.h>

#include "app/Report.h"
#include "app/Settings.h"
#include "util/FFBaseComponent.h"
#include "tests/support/TestSupport.h"

namespace {
// Builds profile A with FLAC values and copies it into B, which then gets MP3 codec and bit-rate
// lists. B therefore keeps A's sample-rate and channel lists. The cases below treat the part of
// each list entry before "$" as the value to match.
std::vector<TProfile> TwoProfiles() {
  TProfile a;
  a.Title = "A";
  a.AudioCodecs = "flac$FLAC";
  a.AudioCodecName = "flac";
  a.AudioBitRates = "900000$~900";
  a.AudioBitRate = "900000";
  a.SampleRates = "0$Original,44100$44.1,48000$48";
  a.SampleRate = "44100";
  a.Channels = "1$Mono,2$Stereo";
  a.Channel = "2";
  TProfile b = a;
  b.Title = "B";
  b.AudioCodecs = "libmp3lame$MP3,libshine$Shine";
  b.AudioCodecName = "libmp3lame";
  b.AudioBitRates = "128000$128,320000$320";
  b.AudioBitRate = "128000";
  return {a, b};
}
} // namespace

// Each case sets one stored value per field and counts how many land on profile B. In the first
// case all four are list members: "LIBSHINE" matches "libshine" ignoring case, "0" and "1" lead
// entries of the rate and channel lists, so 4 apply. In the second only "320000" is in B's
// bit-rate list, so 1 applies. A missing index or index 5 (past two profiles) applies nothing.
TEST(StoredProfileValues, OnlyMembersOfTheChoiceListsAreApplied) {
  struct TCase {
    std::optional<int> Index;
    const char *Codec, *BitRate, *Rate, *Channels;
    int Applied;
    TProfile Expected;
  };
  auto base = TwoProfiles();
  TProfile allB = base[1];
  allB.AudioCodecName = "libshine"; // a member regardless of letter case, stored as the list spells it
  allB.AudioBitRate = "320000";
  allB.SampleRate = "0";
  allB.Channel = "1";
  TProfile someB = base[1];
  someB.AudioBitRate = "320000";
  const TCase cases[] = {
      {1, "LIBSHINE", "320000", "0", "1", 4, allB},
      {1, "aac", "320000", "22050", "two", 1, someB},
      {std::nullopt, "libshine", "320000", "0", "1", 0, base[1]},
      {5, "libshine", "320000", "0", "1", 0, base[1]},
  };
  for (const TCase& c : cases) {
    // Fresh profiles for each case, so values applied in one case cannot satisfy the next case's
    // checks.
    auto profiles = TwoProfiles();
    TStoredSettings s;
    s.LastEditedProfileInd = c.Index;
    s.AudioCodecName = c.Codec;
    s.AudioBitRate = c.BitRate;
    s.SampleRate = c.Rate;
    s.Channels = c.Channels;
    EXPECT_EQ(ApplyStoredProfileValues(s, profiles), c.Applied);
    EXPECT_EQ(profiles[1].AudioCodecName, c.Expected.AudioCodecName);
    EXPECT_EQ(profiles[1].AudioBitRate, c.Expected.AudioBitRate);
    EXPECT_EQ(profiles[1].SampleRate, c.Expected.SampleRate);
    EXPECT_EQ(profiles[1].Channel, c.Expected.Channel);
    // Profile A must never change, since the stored index only ever points at B here.
    EXPECT_EQ(profiles[0].SampleRate, "44100");
  }
}

// Index 7 is past the two profiles. The save still writes the recent index but no last-edited
// index and no per-profile values such as the bit rate.
TEST(StoredProfileValues, SavingAnIndexBeyondTheSetWritesNoProfileValues) {
  testsupport::TTempDir dir;
  TIniSettingsStore store(dir / "s.conf");
  auto profiles = TwoProfiles();
  TSettingsToSave s;
  s.OutputPath = "/out";
  s.RecentProfileInd = 1;
  s.LastEditedProfileInd = 7;
  std::string err;
  ASSERT_TRUE(SaveStoredSettings(store, s, profiles, err)) << err;
  TSettingsGroup g;
  ASSERT_TRUE(store.ReadGroup(SettingsGroupName, g));
  EXPECT_EQ(g.Integer("recentprofileind"), 1);
  EXPECT_FALSE(g.Has("lasteditedprofileind"));
  EXPECT_FALSE(g.Has("audiobitrate"));
  EXPECT_FALSE(g.Has("OpenAudioDialogPath"));
}

TEST(StoredSettings, TheExistingFilesPolicyRoundTrips) {
  testsupport::TTempDir dir;
  TIniSettingsStore store(dir / "s.conf");
  // Every policy goes through the same file. Each save overwrites the last, so each read checks
  // only the value just written.
  for (TExistingFiles p :
       {TExistingFiles::Skip, TExistingFiles::Replace, TExistingFiles::KeepBoth, TExistingFiles::Update}) {
    TSettingsToSave s;
    s.ExistingFiles = p;
    std::string err;
    ASSERT_TRUE(SaveStoredSettings(store, s, TwoProfiles(), err)) << err;
    TStoredSettings back;
    ASSERT_TRUE(ReadStoredSettings(store, back));
    EXPECT_EQ(back.ExistingFiles, p);
  }
  // An unknown word counts as absent (the window then keeps its default).
  testsupport::WriteFile(dir / "s.conf", "[Tavrik Sondel]\nexistingfiles=overwrite\n");
  TStoredSettings back;
  ASSERT_TRUE(ReadStoredSettings(store, back));
  EXPECT_FALSE(back.ExistingFiles.has_value());
}

TEST(ReportText, MediaLogLinesAndSections) {
  // The expected forms are "#<number>.<level>: text", with llQuiet giving .0 and llDebug .7.
  EXPECT_EQ(MediaLogLine(123, llQuiet, "q"), "#123.0: q");
  EXPECT_EQ(MediaLogLine(9, llDebug, "d"), "#9.7: d");
  std::vector<std::string> lines = {"FFLOGGER HISTORY:"};
  TReportInput in;
  in.Message = "msg";
  in.Mark = "CLM_X";
  // With File and the user fields empty, no lines are added for them. The sections follow whatever
  // lines are already there.
  AppendReportSections(lines, {"10:00:00-> a"}, in);
  EXPECT_EQ(lines, std::vector<std::string>({"FFLOGGER HISTORY:", "-------------------------",
                                             "ACTION HISTORY:", "10:00:00-> a", "-------------------------",
                                             "LAST ERROR MESSAGE: msg", "CODE LINE MARK: CLM_X"}));
  // Everything the user typed and what the report is about is kept.
  in.File = "/music/a.flac";
  in.UserName = "Ann";
  in.UserEmail = "ann@example.org";
  in.Details = "first\r\nsecond";
  // Fills Version and System. System comes from the running machine, so the expectation below
  // reuses in.System rather than a fixed text.
  FillReportEnvironment(in);
  EXPECT_EQ(in.Version, SONDEL_VERSION_TEXT);
  EXPECT_FALSE(in.System.empty());
  lines.clear();
  // An empty action history still writes its header between the two separators. Details given as
  // "first\r\nsecond" become two separate lines.
  AppendReportSections(lines, {}, in);
  EXPECT_EQ(lines,
            std::vector<std::string>(
                {"-------------------------", "ACTION HISTORY:", "-------------------------",
                 "LAST ERROR MESSAGE: msg", "CODE LINE MARK: CLM_X", "FILE: /music/a.flac",
                 "APPLICATION VERSION: " SONDEL_VERSION_TEXT, "OPERATING SYSTEM: " + in.System,
                 "USER NAME: Ann", "USER E-MAIL: ann@example.org", "PROBLEM DETAILS:", "first", "second"}));
  // Lines are joined with "\n" and a final newline, and an empty line stays as a blank line.
  EXPECT_EQ(ReportText({"a", "", "b"}), "a\n\nb\n");
  // "\r\n", a lone "\r" and "\n" each count as one break, and "\n\n" gives one empty line.
  EXPECT_EQ(SplitLines("a\r\nb\rc\n\nd"), std::vector<std::string>({"a", "b", "c", "", "d"}));
}

TEST(ReportConfig, NothingIsShippedAndHostileValuesAreNotUsed) {
  testsupport::TTempDir dir;
  TIniSettingsStore store(dir / "s.conf");
  // The store file does not exist yet, so every address is empty and mailing is off.
  TReportConfig none = ReadReportConfig(store);
  EXPECT_EQ(none.SupportMailbox, "");
  EXPECT_EQ(none.ReportMailbox, "");
  EXPECT_EQ(none.Server, "");
  EXPECT_FALSE(CanMailReports(none));
  struct TCase {
    const char* Server;
    const char* Support;
    bool ServerKept, SupportKept;
  };
  // A server is kept only when it is a plain name or a bracketed address; a port, a path or a
  // space drops it. A mailbox with a query, a second address, a display name or text after it is
  // dropped. The last Support string holds literal backslash characters, not a line break.
  const TCase cases[] = {
      {"mail.example.org", "support@example.org", true, true},
      {"mail.example.org:25", "support@example.org?bcc=victim@example.org", false, false},
      {"mail.example.org/evil", "support@example.org,victim@example.org", false, false},
      {"mail example", "Support <support@example.org>", false, false},
      {"[::1]", "support@example.org\\r\\nRCPT TO:<victim@example.org>", true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Support);
    testsupport::WriteFile(dir / "s.conf", std::string("[ErrorReport]\nServer=") + c.Server +
                                               "\nSupportMailbox=" + c.Support +
                                               "\nReportMailbox=" + c.Support + "\n");
    TReportConfig r = ReadReportConfig(store);
    EXPECT_EQ(r.Server, c.ServerKept ? c.Server : "");
    EXPECT_EQ(r.SupportMailbox.empty(), !c.SupportKept);
    EXPECT_EQ(r.ReportMailbox.empty(), !c.SupportKept);
    // Mailing follows the mailboxes, not the server. In the last case the server is kept but the
    // mailbox is not, so mailing is still off.
    EXPECT_EQ(CanMailReports(r), c.SupportKept);
  }
  // Every part of the mailto link is encoded; an address that is not plain is left out.
  EXPECT_EQ(
      ReportMailtoAddress("a+b@example.org", "x&bcc=v@e.org", "M"),
      "mailto:a%2Bb@example.org?subject=ERROR%20REPORT%20%7C%20Tavrik%20Sondel&body=x%26bcc%3Dv%40e.org%"
      "20%3BCODE%20LINE%20MARK%3AM%3B%20%20YOUR%20COMMENT%20%28DETAILS%29%3A");
  // An address holding "?" is left out, so the link starts "mailto:?subject=" with no recipient.
  EXPECT_EQ(ReportMailtoAddress("a@b?bcc=v@e.org", "x", "M").rfind("mailto:?subject=", 0), 0u);
}
