// The user's own profiles in the window (saved, kept over a restart, seen by
// sondel-convert, deleted; a broken file of them) and the quality and mode
// boxes of quality-based and mode profiles.
#include <QLabel>

#include "app/AppPaths.h"
#include "tests/app/qt_test_app.h"

using namespace qttest;

namespace {

// Builds the converter's path from SONDEL_TEST_BIN, or from the current directory when the
// variable is unset, so the tests run the tool that sits beside the test binary.
std::string ConvertTool() {
  const char* bin = std::getenv("SONDEL_TEST_BIN");
  return std::string(bin ? bin : ".") + "/sondel-convert";
}

// Gives the index in AForm.Profiles of the first profile whose title matches ATitle exactly, or -1
// when none does.
int IndexOf(const TMainForm& AForm, const std::string& ATitle) {
  for (size_t i = 0; i < AForm.Profiles.size(); ++i)
    if (AForm.Profiles[i].Title == ATitle) return int(i);
  return -1;
}

// True when any line of the log window contains AText anywhere in it, so the checks need only a
// fragment of a log line.
bool LogHas(TTestApp& AApp, const QString& AText) {
  for (const QString& l : AApp.LogForm->Lines())
    if (l.contains(AText)) return true;
  return false;
}

// The test set plus a profile that encodes by quality and one with modes.
std::string ProfilesWithQualityAndModes() {
  // Cuts the test set at its closing tag and appends two profiles and a new closing tag; the set
  // must contain that tag, because replace throws std::out_of_range when find returns npos.
  std::string text = TestProfileText();
  text.replace(text.find("</ProfileSet>"), std::string::npos,
               "<Profile>\n<ProfileName value=\"MP3 VBR\"/>\n<FormatExt value=\".mp3\"/>\n"
               "<AudioCodecs value=\"libmp3lame$LAME\"/>\n<AudioCodecName value=\"libmp3lame\"/>\n"
               "<SampleRates value=\"44100$44.1 kHz\"/>\n<SampleRate value=\"44100\"/>\n"
               "<AudioBitRates value=\"245000$~245,190000$~190,130000$~130\"/>\n"
               "<AudioBitRate value=\"190000\"/>\n"
               "<Qualities value=\"0$V0 (~245 kbps),2$V2 (~190 kbps),5$V5 (~130 kbps)\"/>\n"
               "<Quality value=\"2\"/>\n<Channels value=\"2$Stereo\"/>\n<Channel value=\"2\"/>\n</Profile>\n"
               "<Profile>\n<ProfileName value=\"Opus\"/>\n<FormatExt value=\".opus\"/>\n"
               "<AudioCodecs value=\"libopus$Opus\"/>\n<AudioCodecName value=\"libopus\"/>\n"
               "<SampleRates value=\"48000$48 kHz\"/>\n<SampleRate value=\"48000\"/>\n"
               "<AudioBitRates value=\"64000$64 kbps,128000$128 kbps\"/>\n<AudioBitRate value=\"128000\"/>\n"
               "<Modes value=\"vbr=on$VBR,vbr=off$CBR\"/>\n<Mode value=\"vbr=on\"/>\n"
               "<Channels value=\"2$Stereo\"/>\n<Channel value=\"2\"/>\n</Profile>\n</ProfileSet>\n");
  return text;
}

TEST(UserProfiles, SavedKeptListedUsedAndDeleted) {
  TTestApp app;
  TMainForm& form = app.Start();
  size_t shipped = form.Profiles.size();
  // DeleteProfile1 is read before any user profile exists, so it can only reflect the shipped
  // selection.
  EXPECT_FALSE(Ui(form).DeleteProfile1->isEnabled()); // a shipped profile is selected
  // The MP3 profile at 320 kbps, saved under a name of its own.
  form.SelectProfile(IndexOf(form, "MP3"));
  // Index 2 of the bit-rate box is expected to give "320000", and the check reads Profiles[1], so
  // MP3 is expected at index 1 of the shipped set.
  Ui(form).cmbAudioBitRate->setCurrentIndex(2);
  ASSERT_EQ(form.Profiles[1].AudioBitRate, "320000");
  QString error;
  // The padded, lower-case name is expected to count as taken by "MP3", so the name check is not a
  // plain comparison of the two strings.
  EXPECT_FALSE(form.SaveAsNewProfile("  mp3 ", error)); // the name is taken
  EXPECT_TRUE(error.contains("already exists")) << error.toStdString();
  ASSERT_TRUE(form.SaveAsNewProfile("My MP3", error)) << error.toStdString();
  EXPECT_EQ(form.Profiles.size(), shipped + 1);
  EXPECT_EQ(Ui(form).cmbProfile->count(), int(shipped + 1));
  EXPECT_EQ(Ui(form).cmbProfile->currentText(), "My MP3");
  // The new profile is appended, so its index is the old count and it becomes the current one.
  EXPECT_EQ(form.CurrentProfileInd, int(shipped));
  EXPECT_TRUE(Ui(form).DeleteProfile1->isEnabled());
  EXPECT_TRUE(LogHas(app, "Saved the profile \"My MP3\""));

  // A restart reads it after the shipped set.
  TMainForm& again = app.Start();
  ASSERT_EQ(again.Profiles.size(), shipped + 1);
  const TProfile& mine = again.Profiles.back();
  EXPECT_EQ(mine.Title, "My MP3");
  EXPECT_TRUE(mine.UserProfile);
  EXPECT_EQ(mine.AudioBitRate, "320000");
  EXPECT_EQ(mine.FormatExt, ".mp3");
  EXPECT_EQ(Ui(again).cmbProfile->itemText(int(shipped)), "My MP3");

  // sondel-convert lists it and converts with its values.
  auto list = testsupport::RunProgram({ConvertTool(), "--list-profiles"});
  EXPECT_EQ(list.ExitCode, 0) << list.Err;
  EXPECT_NE(list.Out.find("My MP3"), std::string::npos) << list.Out;
  std::string src = (app.Root.Path() / "tone.wav").string(), out = (app.Root.Path() / "out").string();
  ASSERT_TRUE(
      testsupport::MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac", "2", src}));
  // The output file keeps the source's base name with the profile's ".mp3" extension, which the
  // probe below relies on.
  auto run = testsupport::RunProgram({ConvertTool(), "-p", "My MP3", "-q", "-o", out, src});
  ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  std::string probe = testsupport::ProbeJSON(out + "/tone.mp3");
  // A probed rate of 320000 shows that the tool read the saved bit rate, not the shipped MP3
  // default.
  EXPECT_NE(probe.find("\"bit_rate\": \"320000\""), std::string::npos) << probe;

  // Deleting it removes it from the window, the file and the listing.
  int ind = IndexOf(again, "My MP3");
  // Index 1 is the shipped MP3 profile; the call is expected to fail.
  EXPECT_FALSE(again.DeleteProfile(1, error)); // shipped
  ASSERT_TRUE(again.DeleteProfile(ind, error)) << error.toStdString();
  EXPECT_EQ(again.Profiles.size(), shipped);
  EXPECT_EQ(Ui(again).cmbProfile->count(), int(shipped));
  EXPECT_EQ(Ui(again).cmbProfile->currentText(), "MP3"); // the shipped profile of its extension
  TMainForm& third = app.Start();
  EXPECT_EQ(third.Profiles.size(), shipped);
  list = testsupport::RunProgram({ConvertTool(), "--list-profiles"});
  EXPECT_EQ(list.Out.find("My MP3"), std::string::npos) << list.Out;
  // No error report may appear anywhere in the save, restart, convert and delete sequence.
  EXPECT_TRUE(app.Reports->Entries.empty());
}

TEST(UserProfiles, ABrokenFileIsReportedAndTheShippedSetLoads) {
  TTestApp app;
  std::filesystem::create_directories(std::filesystem::path(UserProfileSetFile()).parent_path());
  // A ProfileName outside any Profile plus an empty Profile make the user file unreadable as a
  // profile set.
  testsupport::WriteFile(UserProfileSetFile(), "<ProfileName value=\"Stray\"/>\n<Profile>\n</Profile>\n");
  TMainForm& form = app.Start();
  EXPECT_TRUE(form.ProfilesLoaded());
  // Five profiles is the shipped set alone, so nothing from the broken file was added.
  EXPECT_EQ(form.Profiles.size(), 5u);
  EXPECT_TRUE(LogHas(app, "Your own profiles were not loaded"))
      << app.LogForm->Lines().join("\n").toStdString();
  EXPECT_TRUE(app.Reports->Entries.empty());
  // The tool says so too, and still works with the shipped set.
  auto list = testsupport::RunProgram({ConvertTool(), "--list-profiles"});
  EXPECT_EQ(list.ExitCode, 0);
  // The warning goes to stderr in lower case, and the exit code stays 0.
  EXPECT_NE(list.Err.find("your own profiles were not loaded"), std::string::npos) << list.Err;
  EXPECT_NE(list.Out.find("FLAC"), std::string::npos);
}

TEST(UserProfiles, QualityAndModeBoxes) {
  TTestApp app;
  app.WriteProfiles(ProfilesWithQualityAndModes());
  TMainForm& form = app.Start();
  auto* label = Ui(form).lblAudioBitRate;
  form.SelectProfile(IndexOf(form, "MP3"));
  EXPECT_EQ(label->text(), "&Bit rate:");
  EXPECT_FALSE(Ui(form).cmbMode->isVisibleTo(&form));

  int vbr = IndexOf(form, "MP3 VBR");
  form.SelectProfile(vbr);
  EXPECT_EQ(label->text(), "&Quality:");
  // The box lists the three Qualities entries in place of the bit rates.
  ASSERT_EQ(Ui(form).cmbAudioBitRate->count(), 3);
  EXPECT_EQ(Ui(form).cmbAudioBitRate->currentText(), "V2 (~190 kbps)");
  Ui(form).cmbAudioBitRate->setCurrentIndex(2);
  EXPECT_EQ(form.Profiles[size_t(vbr)].Quality, "5");
  // Qualities and AudioBitRates pair by position: index 2 is quality "5" and rate "130000", and
  // index 0 is "0" and "245000".
  EXPECT_EQ(form.Profiles[size_t(vbr)].AudioBitRate, "130000"); // the estimate's rate follows

  int opus = IndexOf(form, "Opus");
  form.SelectProfile(opus);
  EXPECT_EQ(label->text(), "&Bit rate:");
  EXPECT_TRUE(Ui(form).cmbMode->isVisibleTo(&form));
  ASSERT_EQ(Ui(form).cmbMode->count(), 2);
  // Index 1 of Modes is "vbr=off" with label CBR.
  Ui(form).cmbMode->setCurrentIndex(1);
  EXPECT_EQ(form.Profiles[size_t(opus)].Mode, "vbr=off");

  // The last edited profile's quality is kept over a restart.
  form.SelectProfile(vbr);
  // Quality 0 is chosen last, so the restart must bring back "0" and its paired rate "245000".
  Ui(form).cmbAudioBitRate->setCurrentIndex(0);
  TMainForm& again = app.Start();
  EXPECT_EQ(again.Profiles[size_t(vbr)].Quality, "0");
  EXPECT_EQ(again.Profiles[size_t(vbr)].AudioBitRate, "245000");
  EXPECT_TRUE(app.Reports->Entries.empty());
}

} // namespace
