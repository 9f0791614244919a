// The file information window, opened from the list's pop-up item over the
// real probe, for a table of generated files.
#include "tests/app/qt_workflow.h"

#include <QGroupBox>
#include <QPlainTextEdit>

#include "app/qt/FileInfoForm.h"

namespace {

// What the file information window held when it opened, copied out before its OK button closes it;
// CoverCentre stays 0 when the window had no cover image.
struct TShown {
  QString Name, Length, Rate, Channels, BitRate, Details;
  QSize Cover;
  QRgb CoverCentre = 0;
  int Height = 0;
};

class FileInfoTest : public WorkflowTest {
protected:
  // Opens the window for row ARow; what it showed (nothing when it did not show).
  std::optional<TShown> Show(int ARow) {
    // The hook catches only a TFileInfoForm, so a file the probe refused leaves shown empty and
    // Show returns nullopt.
    SelectRow(ARow);
    std::optional<TShown> shown;
    Watcher->OnModal = [&](QWidget* w) {
      auto* f = qobject_cast<TFileInfoForm*>(w);
      if (!f) return;
      TShown s;
      s.Name = f->spSkinLabel2->text();
      s.Length = f->spSkinLabel3->text();
      s.Rate = f->spSkinLabel6->text();
      s.Channels = f->spSkinLabel7->text();
      s.BitRate = f->spSkinLabel8->text();
      s.Details = f->Details->toPlainText();
      s.Cover = f->CoverImage.size();
      // pixel() is read only for a real image; for the 64 x 48 cover the centre read is (32, 24).
      if (!f->CoverImage.isNull())
        s.CoverCentre = f->CoverImage.pixel(s.Cover.width() / 2, s.Cover.height() / 2);
      s.Height = f->height();
      shown = s;
      // Closing the window ends its modal session, which lets trigger() below return.
      f->OkButton->click();
    };
    Ui(*Form).FileInformation1->trigger();
    // The hook captured the local shown by reference, so it is cleared before that local goes out
    // of scope.
    Watcher->OnModal = nullptr;
    return shown;
  }
  TTempDir Dir;
};

// The expected texts show whole thousands with the rest dropped: 191999 gives 191, 999 gives 0;
// zero and negative rates get the fixed text.
TEST(FileInfoBitRate, Text) {
  EXPECT_EQ(TFileInfoForm::BitRateText(192000), "192 Kb");
  EXPECT_EQ(TFileInfoForm::BitRateText(191999), "191 Kb");
  EXPECT_EQ(TFileInfoForm::BitRateText(999), "0 Kb");
  EXPECT_EQ(TFileInfoForm::BitRateText(0), "is not preseted");
  EXPECT_EQ(TFileInfoForm::BitRateText(-1), "is not preseted");
}

TEST_F(FileInfoTest, ATableOfFiles) {
  EXPECT_TRUE(Ui(*Form).FileInformation1->isEnabled());
  // A red cover of 64 x 48 pixels.
  const std::string cover = Dir / "cover.png";
  // The file generators are ffmpeg command lines; the lavfi colour source writes one red 64 x 48
  // frame.
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "color=c=red:s=64x48", "-frames:v", "1", cover}));
  const std::string mp3 = Dir / "song.mp3", m4a = Dir / "song.m4a", mka = Dir / "lossless.mka",
                    video = Dir / "silent.mkv", mono = Dir / "mono.wav";
  // Builds a 440 Hz sine input at the given sample rate and length; tone("8000", "61") gives a 61
  // s input at 8000 Hz.
  auto tone = [](const char* ARate, const char* ASeconds) {
    return std::vector<std::string>{"-f", "lavfi", "-i",
                                    std::string("sine=frequency=440:sample_rate=") + ARate +
                                        ":duration=" + ASeconds};
  };
  // A is taken by value, so every call appends output options to its own copy of the input
  // arguments.
  auto with = [](std::vector<std::string> A, std::initializer_list<std::string> B) {
    A.insert(A.end(), B);
    return A;
  };
  // The cover goes in as an attached picture, so the mp3 has two streams, audio as #0 and the
  // mjpeg picture as #1, both checked in the details below.
  ASSERT_TRUE(
      MakeMedia(with(tone("44100", "3"),
                     {"-i", cover, "-map", "0", "-map", "1", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "192k",
                      "-c:v", "mjpeg", "-disposition:v", "attached_pic", "-id3v2_version", "3", mp3})));
  ASSERT_TRUE(
      MakeMedia(with(tone("48000", "2"), {"-i", cover, "-map", "0", "-map", "1", "-ac", "1", "-c:a", "aac",
                                          "-c:v", "png", "-disposition:v", "attached_pic", m4a})));
  ASSERT_TRUE(MakeMedia(with(tone("96000", "1"), {"-ac", "2", "-c:a", "flac", mka})));
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=2", "-c:v", "mpeg4", video}));
  // The wav keeps the default 16-bit PCM, so mono at 8000 Hz is 8000 x 16 = 128000 bit/s, shown as
  // "128 Kb"; 61 s shows as 00:01:01.
  ASSERT_TRUE(MakeMedia(with(tone("8000", "61"), {"-ac", "1", mono})));
  AddFiles({mp3, m4a, mka, video, mono});
  // On failure the message boxes are printed, which name any file the list refused.
  ASSERT_EQ(Model()->rowCount(), 5) << Watcher->Boxes.join("\n").toStdString();

  auto s = Show(0);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Name, "song.mp3");
  EXPECT_EQ(s->Length, "00:00:03");
  EXPECT_EQ(s->Rate, "44100 Hz");
  EXPECT_EQ(s->Channels, "2 channel");
  EXPECT_EQ(s->BitRate, "192 Kb");
  EXPECT_EQ(s->Cover, QSize(64, 48));
  EXPECT_GT(qRed(s->CoverCentre), 200);
  EXPECT_LT(qGreen(s->CoverCentre), 60);
  EXPECT_LT(qBlue(s->CoverCentre), 60);
  // The details name the container and every stream.
  EXPECT_TRUE(s->Details.contains("Format Name: mp3")) << s->Details.toStdString();
  EXPECT_TRUE(s->Details.contains("Stream #0")) << s->Details.toStdString();
  EXPECT_TRUE(s->Details.contains("Stream #1")) << s->Details.toStdString();
  EXPECT_TRUE(s->Details.contains("mjpeg")) << s->Details.toStdString();
  EXPECT_EQ(s->Height, TFileInfoForm::LabelsHeight + TFileInfoForm::DetailsHeight);

  s = Show(1);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Rate, "48000 Hz");
  EXPECT_EQ(s->Channels, "1 channel");
  // The aac encoder picks its own bit rate, so only the unit is checked.
  EXPECT_TRUE(s->BitRate.endsWith(" Kb")) << s->BitRate.toStdString();
  EXPECT_EQ(s->Cover, QSize(64, 48));
  EXPECT_GT(qRed(s->CoverCentre), 200);
  EXPECT_TRUE(s->Details.contains("aac")) << s->Details.toStdString();
  EXPECT_TRUE(s->Details.contains("png")) << s->Details.toStdString();

  // Matroska keeps no bit rate for the stream.
  s = Show(2);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Rate, "96000 Hz");
  EXPECT_EQ(s->BitRate, "is not preseted");
  EXPECT_TRUE(s->Cover.isEmpty());

  // A file without audio shows no audio values, not the previous file's.
  s = Show(3);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Name, "silent.mkv");
  EXPECT_EQ(s->Length, "00:00:02");
  EXPECT_EQ(s->Rate, "");
  EXPECT_EQ(s->Channels, "");
  EXPECT_EQ(s->BitRate, "");
  EXPECT_TRUE(s->Details.contains("mpeg4")) << s->Details.toStdString();

  s = Show(4);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Length, "00:01:01");
  EXPECT_EQ(s->Rate, "8000 Hz");
  EXPECT_EQ(s->BitRate, "128 Kb");
  // None of the five probes left a mark.
  EXPECT_TRUE(Watcher->Marks.isEmpty()) << Watcher->Marks.join("\n").toStdString();
}

// A file the probe cannot open: an empty line, the event line and another
// empty line, then the report; the window is not shown.
TEST_F(FileInfoTest, AnUnreadableFileIsReported) {
  const std::string f = Dir / "gone.wav";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=duration=1", f}));
  AddFiles({f});
  fs::remove(f);
  // Counting first keeps only the event lines that this Show wrote.
  const int before = Events().size();
  EXPECT_FALSE(Show(0));
  QStringList ev = Events().mid(before);
  ASSERT_EQ(ev.size(), 3) << ev.join("\n").toStdString();
  EXPECT_EQ(ev[0], "");
  EXPECT_TRUE(ev[1].startsWith("-> File load error: ")) << ev[1].toStdString();
  EXPECT_TRUE(ev[1].contains("No such file or directory")) << ev[1].toStdString();
  EXPECT_EQ(ev[2], "");
  ASSERT_EQ(Watcher->Marks.size(), 1);
  EXPECT_TRUE(Watcher->Marks[0].startsWith("CLM_ProbeLoadFile: Error getting file info! "))
      << Watcher->Marks[0].toStdString();
  // The mark carries the same error text as the event line once its prefix is cut off.
  EXPECT_TRUE(Watcher->Marks[0].endsWith(ev[1].mid(QString("-> File load error: ").size())));
}

} // namespace
