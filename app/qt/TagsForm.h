// The tags window ("Tags..."): the tags and the cover of the selected files'
// outputs, edited before converting. A field whose text differs between the
// files shows "(several values)" and is left alone unless typed into; a
// field cleared removes its tag. OK hands the edits back; the sources are
// never written.
#pragma once

#include <QDialog>
#include <QImage>
#include <QTemporaryDir>
#include <array>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/TagEdits.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

class TTagsForm : public QDialog {
  Q_OBJECT
public:
  // One file of the window: its name, its tags and cover as the source has
  // them, and its edits so far (the window's result after OK).
  struct TRow {
    std::string Source; // full path
    TTagFields SourceFields;
    std::string SourceCover; // picture bytes, "" when none
    TTagEdits Edits;
  };

  explicit TTagsForm(QWidget* AParent = nullptr);

  // Fills the window with the files, in list order.
  void Load(std::vector<TRow> ARows);
  // The files with their edits (after OK: the new ones).
  const std::vector<TRow>& Rows() const { return FRows; }

  // The cover of every file from a picture file; false (the reason told)
  // when it is no JPEG or PNG picture or too large. A picture over
  // LargeCoverPixels is offered scaled down.
  bool SetCoverFile(const QString& AFile);
  // Each file's cover from the cover picture of its own folder; false when
  // no file's folder has one.
  bool CoverFromFolder();
  void RemoveCover();

  // "Number tracks", "Title from file name" (with the pattern field's
  // pattern), "Capitalise" (title, artists, album, composer).
  void NumberTracksClick();
  bool TitleFromFileNameClick();
  void CapitaliseClick();
  // Words with their first letter in capitals ("the end" -> "The End").
  static QString Capitalised(const QString& AText);

  // OK: refused (false) while a number field holds no number.
  bool OkClick();

  // How the window asks and tells; tests replace them.
  std::function<bool(QSize ASize)> AskScaleDown;
  std::function<void(const QString& AText)> ShowRefusal;

  static constexpr const char* SeveralValues = "(several values)";
  static constexpr int CoverSize = 160;

  std::array<QWidget*, TagFieldCount> Fields{}; // QLineEdit, QComboBox (genre), QPlainTextEdit (lyrics)
  QLineEdit* edTitlePattern;
  QPushButton *NumberTracksButton, *TitleFromNameButton, *CapitaliseButton;
  QLabel* Cover;     // the cover shown, scaled to fit
  QLabel* CoverInfo; // its size in pixels, or why none is shown
  QPushButton *CoverFileButton, *CoverFolderButton, *CoverRemoveButton;
  QPushButton *OkButton, *CancelButton;

  // The text a field shows and whether it stands for several values.
  QString FieldText(TTagField AField) const;
  bool FieldShowsSeveral(TTagField AField) const;
  // The field holds no valid number (shown red).
  bool FieldInvalid(TTagField AField) const;

protected:
  void dragEnterEvent(QDragEnterEvent* AEvent) override;
  void dropEvent(QDropEvent* AEvent) override;

private:
  QWidget* BuildFields();
  QWidget* BuildCoverColumn();
  void SetFieldText(TTagField AField, const QString& AText, bool ASeveral);
  void FieldTyped(TTagField AField);
  void ShowFields();
  void ShowCover();
  void SetPending(size_t ARow, TTagField AField, const std::string& AValue);
  std::string CoverBytes(size_t ARow) const;
  bool CheckNumbers();
  // The picture to use for AFile (a scaled copy when the user wants one);
  // empty when refused.
  QString PreparedCover(const QString& AFile);

  std::vector<TRow> FRows;
  std::vector<TTagFields> FPending;             // each file's fields as the window has them
  std::vector<std::set<TTagField>> FChanged;    // the fields changed in the window, per file
  std::vector<TCoverEdit> FCovers;              // each file's cover as the window has it
  std::array<bool, TagFieldCount> FSeveral{};   // a field shows "(several values)"
  bool FFilling = false;
  QTemporaryDir FScaledCovers; // covers scaled down, kept while the application runs
  int FScaledCount = 0;
};
