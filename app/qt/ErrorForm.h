// The error report window ("Error!"): the message, the user's contact boxes
// and Send / Save report... / Copy to clipboard / Cancel. Send is offered only
// when reports can be mailed; saving and copying keep the window open.
#pragma once

#include <QDialog>

class QLabel;
class QLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TErrorForm : public QDialog {
  Q_OBJECT
public:
  explicit TErrorForm(QWidget* AParent = nullptr);

  QLabel* lblErrorText;
  QLabel* Picture;
  QLineEdit* edName;
  QLineEdit* edEmail;
  QPlainTextEdit* memDetails;
  QPushButton* SendButton;
  QPushButton* SaveButton;
  QPushButton* CopyButton;
  QPushButton* CancelButton;
  QLabel* lblStatus; // what saving or copying did
  // Several failures in one window: "Failure 1 of 3" and the buttons that
  // page through them (hidden while there is one).
  QLabel* lblFailureCount;
  QPushButton* PreviousButton;
  QPushButton* NextButton;

  // Shows or hides Send (without a support mailbox nothing can be sent).
  void SetCanSend(bool ACanSend);
  // "Failure AIndex+1 of ACount" and the paging buttons (ACount < 2: none).
  void SetFailurePage(int AIndex, int ACount);

signals:
  void SaveRequested();
  void CopyRequested();
  void PreviousRequested();
  void NextRequested();

protected:
  void showEvent(QShowEvent* AEvent) override;

private:
  void BuildFields();
  void BuildButtons();
  QLayout* TopRows();
  QLayout* FieldRows();
  QLayout* ButtonRow();
};
