// The file information window ("File Information"): the selected file's
// name, its duration and the sample rate, channels and bit rate of its audio,
// then the probe's full information as selectable text and the file's cover
// picture when it has one.
#pragma once

#include <QDialog>
#include <QImage>
#include <string>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class TErrorReporter;
class TFFDecoder;

class TFileInfoForm : public QDialog {
  Q_OBJECT
public:
  explicit TFileInfoForm(QWidget* AParent = nullptr);

  // The pop-up item's work for the file ASource, with the encoder's probe:
  // fills the window and shows it modally; a file the probe cannot open is
  // reported and the window stays hidden.
  void FileInformation1Click(TFFDecoder& AProbe, TErrorReporter* AReporter, const std::string& ASource);
  // The filling alone; false (reported) when the file cannot be opened.
  bool Fill(TFFDecoder& AProbe, TErrorReporter* AReporter, const std::string& ASource);

  // The client height at each showing: the labels' 250 pixels and the
  // details below them.
  static constexpr int LabelsHeight = 250;
  static constexpr int DetailsHeight = 230;
  static constexpr int CoverSize = 150;

  QLabel* spSkinLabel2; // file name
  QLabel* spSkinLabel3; // media length
  QGroupBox* AudioGroup;
  QLabel* spSkinLabel6; // sample rate
  QLabel* spSkinLabel7; // channels
  QLabel* spSkinLabel8; // bit rate
  QLabel* Cover;        // the cover picture, scaled to fit
  QImage CoverImage;    // the cover as decoded (null when the file has none)
  QPlainTextEdit* Details;
  QPushButton* OkButton; // object name "spSkinButton1"

  // "Bit Rate:" text of a bit rate in bits per second.
  static QString BitRateText(int64_t ABitRate);

public slots:
  void spSkinButton1Click() { accept(); }

protected:
  void showEvent(QShowEvent* AEvent) override;

private:
  void ShowCover(TFFDecoder& AProbe);
};
