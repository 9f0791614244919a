/*
 * Builds a check box and a combo box inside a widget that a QWidgetAction places in the given
 * menu, and ties the two so that moving sources forces verification. SourceAfterOf and
 * SetSourceAfter translate between the combo box's item data and TSourceAfter. AskToMoveSources
 * asks the one yes-or-no question before sources are moved.
 */
#include "app/qt/VerifyControls.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QMessageBox>
#include <QWidget>
#include <QWidgetAction>

void AddVerifyControls(QMenu& ATools, QCheckBox*& AVerify, QComboBox*& AAfter) {
  // The widget and the action both take the menu as parent, so the menu owns them.
  auto* box = new QWidget(&ATools);
  box->setObjectName("VerifyBox");
  auto* rows = new QFormLayout(box);
  rows->setContentsMargins(28, 2, 8, 2);
  AVerify = new QCheckBox(QCoreApplication::translate("TVerifyControls", "Verify outputs"), box);
  AVerify->setObjectName("chkVerifyOutputs");
  AVerify->setToolTip(QCoreApplication::translate("TVerifyControls", "Decode every output whole and check it against what was encoded before it takes its "
                      "name (lossless outputs sample by sample)"));
  AAfter = new QComboBox(box);
  AAfter->setObjectName("cmbSourceAfter");
  AAfter->addItem(QCoreApplication::translate("TVerifyControls", "Keep the source"), static_cast<int>(TSourceAfter::Keep));
  AAfter->addItem(QCoreApplication::translate("TVerifyControls", "Move the source to the trash"), static_cast<int>(TSourceAfter::Trash));
  AAfter->setToolTip(QCoreApplication::translate("TVerifyControls", "What becomes of a source once its output is verified (moving it verifies the outputs)"));
  AAfter->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  AAfter->setMinimumContentsLength(6);
  rows->addRow(AVerify);
  rows->addRow(QCoreApplication::translate("TVerifyControls", "After conversion:"), AAfter);
  auto* action = new QWidgetAction(&ATools);
  action->setObjectName("Verify1");
  action->setText(QCoreApplication::translate("TVerifyControls", "&Verify outputs"));
  action->setDefaultWidget(box);
  ATools.addAction(action);
  // Moving sources needs verified outputs: the box shows that it is implied.
  QObject::connect(AAfter, &QComboBox::currentIndexChanged, AVerify, [AVerify, AAfter] {
    const bool moves = SourceAfterOf(*AAfter) != TSourceAfter::Keep;
    if (moves) AVerify->setChecked(true);
    AVerify->setEnabled(!moves);
  });
}

TSourceAfter SourceAfterOf(const QComboBox& AAfter) {
  // Any item data other than Trash, including none, reads as Keep.
  return AAfter.currentData().toInt() == static_cast<int>(TSourceAfter::Trash) ? TSourceAfter::Trash
                                                                                : TSourceAfter::Keep;
}

void SetSourceAfter(QComboBox& AAfter, TSourceAfter AValue) {
  // A value with no item leaves the selection as it is; choosing a different index also runs the
  // handler connected in AddVerifyControls.
  const int i = AAfter.findData(static_cast<int>(AValue));
  if (i >= 0) AAfter.setCurrentIndex(i);
}

bool AskToMoveSources(QWidget* AParent, const std::string& AQuestion) {
  QMessageBox box(QMessageBox::Question, QCoreApplication::translate("TVerifyControls", "After conversion"), QString::fromStdString(AQuestion),
                  QMessageBox::Yes | QMessageBox::No, AParent);
  box.setObjectName("MoveSourcesQuestion");
  box.setInformativeText(QCoreApplication::translate("TVerifyControls", "A source is moved only after its output was decoded whole and checked."));
  box.setDefaultButton(QMessageBox::Yes);
  // Yes is the default button, and any other way of closing the box gives false.
  return box.exec() == QMessageBox::Yes;
}
