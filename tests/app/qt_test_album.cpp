// Album images in the window: a folder holding an image and its cue sheet
// gives a row per track (with its title and length), the Edit menu reads the
// sheet again in another encoding, a track row's trim stays inside the
// track, and converting writes the tracks under their names.
#include <iconv.h>

#include "app/AlbumImage.h"
#include "app/qt/AlbumMenu.h"
#include "app/qt/TagsForm.h"
#include "tests/app/qt_workflow.h"

namespace {

std::string ToCp1251(const std::string& AUtf8) {
  iconv_t cd = iconv_open("CP1251", "UTF-8");
  std::string in = AUtf8, out(AUtf8.size() * 2 + 8, '\0');
  char* ip = in.data();
  char* op = out.data();
  size_t il = in.size(), ol = out.size();
  iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  out.resize(out.size() - ol);
  return out;
}

class AlbumTest : public WorkflowTest {
protected:
  // album/: a 12 s image, its sheet (three tracks, Cyrillic titles in
  // Windows-1251), and nothing else.
  std::string MakeAlbum() {
    fs::path folder = Out->Path() / "album";
    fs::create_directories(folder);
    EXPECT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100:duration=12", "-ac", "2",
                           "-c:a", "flac", (folder / "image.flac").string()}));
    WriteFile((folder / "image.cue").string(),
              ToCp1251("PERFORMER \"Группа\"\nTITLE \"Альбом песен о природе\"\nFILE \"image.wav\" WAVE\n"
                       "  TRACK 01 AUDIO\n    TITLE \"Первая песня о реке\"\n    INDEX 01 00:00:00\n"
                       "  TRACK 02 AUDIO\n    TITLE \"Вторая\"\n    INDEX 01 00:04:00\n"
                       "  TRACK 03 AUDIO\n    TITLE \"Третья\"\n    INDEX 01 00:09:00\n"));
    return folder.string();
  }
};

TEST_F(AlbumTest, AFolderGivesTheTracksWhichConvertUnderTheirNames) {
  Ui(*Form).edDestinationFolder->setText(QString::fromStdString((Out->Path() / "out").string()));
  fs::create_directories(Out->Path() / "out");
  Flow->AddCommandLineFiles({QString::fromStdString(MakeAlbum())});
  WaitForAdding();
  EXPECT_EQ(Column(0), QStringList({"image.flac (track 1 of 3: Первая песня о реке)",
                                    "image.flac (track 2 of 3: Вторая)", "image.flac (track 3 of 3: Третья)"}));
  EXPECT_EQ(Column(1), QStringList({"00:00:04", "00:00:05", "00:00:03"}));
  EXPECT_TRUE(Events().contains("-> Added 3 tracks of " + QString::fromStdString(Out->Path() / "album/image.cue") +
                                " (cue sheet " + QString::fromStdString(Out->Path() / "album/image.cue") +
                                ", WINDOWS-1251)"))
      << Events().join("\n").toStdString();

  // A trim reaching outside the track is kept inside it.
  Model()->SetTrim(1, 1'000'000, 11'000'000);
  EXPECT_EQ(Model()->File(1)->TimeStart, 4'000'000);
  EXPECT_EQ(Model()->File(1)->TimeEnd, 9'000'000);
  Model()->SetTrim(1, 5'000'000, 6'500'000);
  EXPECT_EQ(Model()->File(1)->TrimmedLength, 1'500'000);

  // The tags window shows the track's tags from the sheet.
  SelectRow(1);
  bool shown = false;
  Watcher->OnModal = [&](QWidget* AWindow) {
    if (auto* f = qobject_cast<TTagsForm*>(AWindow)) {
      shown = true;
      EXPECT_EQ(f->FieldText(tfTitle), "Вторая");
      EXPECT_EQ(f->FieldText(tfTrack), "2");
      EXPECT_EQ(f->FieldText(tfAlbum), "Альбом песен о природе");
      f->CancelButton->click();
    }
  };
  Ui(*Form).Tags1->trigger();
  Watcher->OnModal = nullptr;
  EXPECT_TRUE(shown);

  Start();
  const fs::path out = Out->Path() / "out";
  for (const char* name : {"01 - Первая песня о реке.flac", "02 - Вторая.flac", "03 - Третья.flac"})
    EXPECT_TRUE(fs::exists(out / name)) << name;
  EXPECT_NEAR(Probe((out / "02 - Вторая.flac").string()).Duration, 1.5, 0.001);
  EXPECT_NEAR(Probe((out / "03 - Третья.flac").string()).Duration, 3.0, 0.001);
}

// A file per track, track 2's pregap at the start of its file: track 1 goes
// on there, its length counts that second, and its row says the preview (one
// file at a time) leaves that part out.
TEST_F(AlbumTest, ATrackGoingOnInTheNextFileCountsItAndItsPreviewSaysWhatItLeavesOut) {
  fs::path folder = Out->Path() / "own";
  fs::create_directories(folder);
  for (const char* name : {"1.wav", "2.wav"})
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100:duration=4", "-ac", "2",
                           (folder / name).string()}));
  WriteFile((folder / "own.cue").string(), "FILE \"1.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                           "FILE \"2.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n"
                                           "    INDEX 01 00:01:00\n");
  Flow->AddCommandLineFiles({QString::fromStdString((folder / "own.cue").string())});
  WaitForAdding();
  ASSERT_EQ(Model()->rowCount(), 2);
  EXPECT_EQ(Column(1), QStringList({"00:00:05", "00:00:03"}));
  auto tip = [&](int ARow) {
    return Model()->data(Model()->index(ARow, TFileListModel::colSource), Qt::ToolTipRole).toString();
  };
  EXPECT_EQ(tip(0), QString::fromStdString((folder / "1.wav").string()) +
                        "\nThe preview plays the track's part of this file alone: its part in \"" +
                        QString::fromStdString((folder / "2.wav").string()) + "\" is left out");
  EXPECT_EQ(tip(1), QString::fromStdString((folder / "2.wav").string()));
  // Trimmed before the end of its own part, the row no longer goes on there.
  Model()->SetTrim(0, 0, 2'000'000);
  EXPECT_EQ(tip(0), QString::fromStdString((folder / "1.wav").string()));
  EXPECT_EQ(Model()->File(0)->TrimmedLength, 2'000'000);
}

TEST_F(AlbumTest, TheEncodingMenuReadsTheSheetAgain) {
  Flow->AddCommandLineFiles({QString::fromStdString(MakeAlbum())});
  WaitForAdding();
  ASSERT_EQ(Model()->rowCount(), 3);
  auto* item = Form->findChild<QAction*>("CueEncoding1");
  ASSERT_NE(item, nullptr);
  QString offeredCurrent;
  QString answer = "WINDOWS-1252";
  Flow->AlbumMenu->ChooseEncoding = [&](const QStringList& AChoices, const QString& ACurrent) {
    EXPECT_TRUE(AChoices.contains("KOI8-R"));
    offeredCurrent = ACurrent;
    return answer;
  };
  SelectRow(1);
  item->trigger();
  EXPECT_EQ(offeredCurrent, "WINDOWS-1251");
  EXPECT_NE(Model()->File(0)->Track.Fields.at(tfTitle), "Первая песня о реке");
  EXPECT_EQ(Model()->File(0)->Track.Encoding, "WINDOWS-1252");
  answer = "WINDOWS-1251";
  item->trigger();
  EXPECT_EQ(offeredCurrent, "WINDOWS-1252");
  EXPECT_EQ(Model()->File(0)->Track.Fields.at(tfTitle), "Первая песня о реке");
  EXPECT_EQ(Model()->File(2)->DestinationTitle, "03 - Третья");

  // "Gaps:" and the split choice are kept with the settings.
  auto* drop = Form->findChild<QAction*>("GapsDrop1");
  ASSERT_NE(drop, nullptr);
  drop->trigger();
  TAlbumMenu again(Form.get(), Flow->List, Flow->Adder, Reporter.get(), Settings.get());
  EXPECT_EQ(again.Options().Gaps, TGapMode::Drop);
}

TEST_F(AlbumTest, SplitByChaptersGivesARowPerChapter) {
  const std::string meta = Out->Path() / "meta.txt", book = Out->Path() / "book.mka";
  WriteFile(meta, ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Opening\n"
                  "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=3000\ntitle=Closing\n");
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=duration=3", "-i", meta, "-map_chapters", "1", "-c:a", "flac",
                         book}));
  AddFiles({Media().Wav1, book});
  ASSERT_EQ(Model()->rowCount(), 2);
  SelectRow(1);
  auto* item = Form->findChild<QAction*>("SplitChapters1");
  ASSERT_NE(item, nullptr);
  item->trigger();
  EXPECT_EQ(Column(0), QStringList({"one.wav", "book.mka (chapter 1 of 2: Opening)", "book.mka (chapter 2 of 2: Closing)"}));
  EXPECT_EQ(Model()->File(2)->TimeStart, 1'000'000);
  EXPECT_EQ(DestinationName(*Model()->File(2)), "02 - Closing");
}

} // namespace
