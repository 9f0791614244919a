// The tags window over the real workflow: several rows edited at once (a
// differing field left alone, a typed one given to all, tracks numbered, a
// cover dropped), converted and read back with ffprobe; Cancel, a cleared
// field, bad numbers and covers, the file name and capital buttons.
#include "tests/app/qt_workflow.h"

#include <QComboBox>
#include <QDropEvent>
#include <QImage>
#include <QInputMethodEvent>
#include <QPlainTextEdit>
#include <map>
#include <sstream>

#include "app/qt/TagsForm.h"
#include "tests/app/tag_readback.h"

namespace {

using namespace tagreadback;

// Types into a line edit as a user does: its text selected, then the text
// committed by the input method (which is how any script is typed), or
// Backspace to clear it.
void Type(QWidget* AField, const QString& AText) {
  if (auto* e = qobject_cast<QLineEdit*>(AField)) {
    e->setFocus();
    e->selectAll();
    if (AText.isEmpty()) {
      QTest::keyClick(e, Qt::Key_Backspace);
    } else {
      QInputMethodEvent typed;
      typed.setCommitString(AText);
      QApplication::sendEvent(e, &typed);
    }
  } else if (auto* c = qobject_cast<QComboBox*>(AField)) {
    Type(c->lineEdit(), AText);
  }
}

void Drop(QWidget* ATarget, const QString& AFile) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(AFile)});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(ATarget, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(ATarget, &drop);
  EXPECT_TRUE(drop.isAccepted());
}

class TagsTest : public WorkflowTest {
protected:
  static void SetUpTestSuite() {
    GDir = new TTempDir();
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "color=red:s=32x32:d=1", "-frames:v", "1", In("old.jpg")}));
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "testsrc=s=40x30:d=1", "-frames:v", "1", In("new.png")}));
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "testsrc=s=1600x1200:d=1", "-frames:v", "1", In("big.png")}));
    WriteFile(In("words.jpg"), "no picture at all");
    const char* titles[] = {"Uno", "Dos", "Tres"};
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=duration=0.3", "-i", In("old.jpg"), "-map", "0", "-map",
                             "1", "-c:v", "copy", "-disposition:v", "attached_pic", "-c:a", "flac", "-metadata",
                             std::string("title=") + titles[i], "-metadata", "album=Same Album", "-metadata",
                             "genre=Rock", "-metadata", "track=" + std::to_string(9 - i),
                             In(std::to_string(i + 1) + " - song " + titles[i] + ".flac")}));
  }
  static void TearDownTestSuite() {
    delete GDir;
    GDir = nullptr;
  }
  static std::string In(const std::string& AName) { return (*GDir) / AName; }
  static TTempDir* GDir;

  std::vector<std::string> Sources() {
    return {In("1 - song Uno.flac"), In("2 - song Dos.flac"), In("3 - song Tres.flac")};
  }
  void AddSources() {
    auto s = Sources();
    AddFiles({s[0], s[1], s[2]});
  }
  // Opens the tags window for the selected rows; AInWindow acts in it.
  void EditTags(const std::function<void(TTagsForm*)>& AInWindow) {
    bool shown = false;
    Watcher->OnModal = [&](QWidget* w) {
      if (auto* f = qobject_cast<TTagsForm*>(w)) {
        shown = true;
        AInWindow(f);
        if (f->isVisible()) f->CancelButton->click();
      }
    };
    Ui(*Form).Tags1->trigger();
    Watcher->OnModal = nullptr;
    EXPECT_TRUE(shown);
  }
};
TTempDir* TagsTest::GDir = nullptr;

TEST_F(TagsTest, ThreeRowsEditedConvertedAndReadBack) {
  AddSources();
  std::vector<std::string> before;
  for (auto& s : Sources()) before.push_back(Md5(s));
  Ui(*Form).sgList->selectAll();
  QStringList refusals;
  EditTags([&](TTagsForm* f) {
    f->ShowRefusal = [&](const QString& AText) { refusals << AText; };
    EXPECT_EQ(f->windowTitle(), "Tags of 3 files");
    // Differing titles show that they differ; the common album shows.
    EXPECT_TRUE(f->FieldShowsSeveral(tfTitle));
    EXPECT_EQ(f->FieldText(tfTitle), "");
    EXPECT_EQ(f->FieldText(tfAlbum), "Same Album");
    EXPECT_EQ(f->FieldText(tfGenre), "Rock");
    EXPECT_EQ(f->CoverInfo->text(), "32 \u00d7 32 pixels");
    Type(f->Fields[tfArtist], "Новый артист 🎵");
    Type(f->Fields[tfGenre], "");
    // A track that is no number: red, and OK refuses.
    Type(f->Fields[tfTrack], "x1");
    EXPECT_TRUE(f->FieldInvalid(tfTrack));
    f->OkButton->click();
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(refusals.size(), 1);
    f->NumberTracksButton->click();
    EXPECT_FALSE(f->FieldInvalid(tfTrack));
    EXPECT_TRUE(f->FieldShowsSeveral(tfTrack));
    EXPECT_EQ(f->FieldText(tfTrackTotal), "3");
    Drop(f, QString::fromStdString(In("new.png")));
    EXPECT_EQ(f->CoverInfo->text(), "40 \u00d7 30 pixels");
    f->OkButton->click();
    EXPECT_FALSE(f->isVisible());
  });
  EXPECT_EQ(refusals.size(), 1);
  // Edited rows are marked.
  EXPECT_EQ(Column(0), QStringList({"*1 - song Uno.flac", "*2 - song Dos.flac", "*3 - song Tres.flac"}));

  Start();
  const char* titles[] = {"Uno", "Dos", "Tres"};
  const std::string newCover = CoverPixels(In("new.png"));
  ASSERT_FALSE(newCover.empty());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    std::string out = Out->Path() / (std::to_string(i + 1) + " - song " + titles[i] + ".flac");
    ASSERT_TRUE(fs::exists(out));
    auto tags = ProbedTags(out);
    EXPECT_EQ(tags["title"], titles[i]); // left alone
    EXPECT_EQ(tags["artist"], "Новый артист 🎵");
    EXPECT_EQ(tags["album"], "Same Album");
    // A FLAC keeps the number and the total in their own comments.
    EXPECT_EQ(tags["track"], std::to_string(i + 1));
    EXPECT_EQ(tags["tracktotal"], "3");
    EXPECT_EQ(tags.count("genre"), 0u); // cleared: removed
    EXPECT_TRUE(CoverPixels(out) == newCover);
    EXPECT_EQ(Md5(Sources()[size_t(i)]), before[size_t(i)]);
  }

  // Edits stay with their rows until the list is cleared.
  SelectRow(1);
  Ui(*Form).MoveUp1->trigger();
  EXPECT_EQ(Model()->File(0)->Edits.Fields.at(tfTrack), "2");
  Form->ClearAll1Click();
  AddSources();
  EXPECT_TRUE(Model()->File(0)->Edits.Empty());
}

TEST_F(TagsTest, CancelChangesNothingAndNamesFollowTheEditedTags) {
  AddSources();
  Form->SetNaming("{track} - {title}", false);
  SelectRow(0);
  EditTags([&](TTagsForm* f) {
    EXPECT_EQ(f->FieldText(tfTitle), "Uno");
    Type(f->Fields[tfTitle], "Changed");
    f->CancelButton->click();
  });
  EXPECT_TRUE(Model()->File(0)->Edits.Empty());
  EXPECT_EQ(Column(0)[0], "1 - song Uno.flac");
  EditTags([&](TTagsForm* f) {
    Type(f->Fields[tfTitle], "Changed");
    Type(f->Fields[tfTrack], "4");
    f->OkButton->click();
  });
  EXPECT_EQ(Column(3)[0], "04 - Changed");
}

TEST_F(TagsTest, FileNamesCapitalsAndCovers) {
  TTagsForm f;
  QStringList refusals;
  std::vector<QSize> asked;
  f.ShowRefusal = [&](const QString& AText) { refusals << AText; };
  f.AskScaleDown = [&](QSize ASize) {
    asked.push_back(ASize);
    return true;
  };
  std::vector<TTagsForm::TRow> rows;
  for (auto& s : Sources()) rows.push_back({s, {}, {}, {}});
  rows.push_back({In("untitled.flac"), {}, {}, {}});
  f.Load(rows);
  f.edTitlePattern->setText("{track} - song {title}");
  ASSERT_TRUE(f.TitleFromFileNameClick());
  EXPECT_TRUE(f.FieldShowsSeveral(tfTitle));
  f.CapitaliseClick();
  EXPECT_EQ(TTagsForm::Capitalised("the long (and winding) road éclair"), "The Long (And Winding) Road Éclair");
  EXPECT_FALSE(f.SetCoverFile(QString::fromStdString(In("words.jpg"))));
  ASSERT_TRUE(f.SetCoverFile(QString::fromStdString(In("big.png"))));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], QSize(1600, 1200));
  EXPECT_EQ(f.CoverInfo->text(), "1500 \u00d7 1125 pixels");
  ASSERT_TRUE(f.OkClick());
  // The file that does not follow the pattern keeps its fields.
  EXPECT_EQ(EditedFields({}, f.Rows()[1].Edits)[tfTitle], "Dos");
  EXPECT_EQ(EditedFields({}, f.Rows()[2].Edits)[tfTrack], "3");
  EXPECT_EQ(f.Rows()[3].Edits.Fields.count(tfTitle), 0u);
  const TCoverEdit& cover = f.Rows()[0].Edits.Cover;
  ASSERT_EQ(cover.Change, TCoverChange::Replace);
  EXPECT_EQ(QImage(QString::fromStdString(cover.File)).size(), QSize(1500, 1125));
  EXPECT_EQ(f.Rows()[3].Edits.Cover, cover);
  ASSERT_EQ(refusals.size(), 1);
  EXPECT_TRUE(refusals[0].contains("is not a JPEG or PNG picture")) << refusals[0].toStdString();

  // Each file takes the cover beside it; a folder without one gives none.
  TTempDir album, bare;
  fs::copy_file(Sources()[0], album / "a.flac");
  fs::copy_file(In("old.jpg"), album / "cover.jpg");
  fs::copy_file(Sources()[1], bare / "b.flac");
  TTagsForm g;
  g.ShowRefusal = f.ShowRefusal;
  g.Load({{album / "a.flac", {}, {}, {}}, {bare / "b.flac", {}, {}, {}}});
  ASSERT_TRUE(g.CoverFromFolder());
  EXPECT_EQ(g.CoverInfo->text(), "(several covers)");
  ASSERT_TRUE(g.OkClick());
  EXPECT_EQ(g.Rows()[0].Edits.Cover, (TCoverEdit{TCoverChange::Replace, album / "cover.jpg"}));
  EXPECT_EQ(g.Rows()[1].Edits.Cover.Change, TCoverChange::Keep);
  g.Load({{bare / "b.flac", {}, {}, {}}});
  EXPECT_FALSE(g.CoverFromFolder());
  EXPECT_EQ(refusals.size(), 2);
  g.RemoveCover();
  EXPECT_EQ(g.CoverInfo->text(), "No cover");
}

} // namespace
