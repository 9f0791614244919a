// The keys a window answers with Alt+letter: its menu bar's menus, the
// captions of its buttons and the labels that lead to a field (the marked
// letter of "&Start"), and its own Alt shortcuts. Two controls of one
// window on the same letter make the key ambiguous; within a menu, two
// items on one letter make the letter walk between them instead of choosing.
#pragma once

#include <QAbstractButton>
#include <QAction>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QStringList>
#include <QToolButton>
#include <map>

namespace mnemonics {

inline QString Key(const QString& AText) {
  return QKeySequence::mnemonic(AText).toString();
}

// "Alt+S: &Start, &Stop" for every letter taken twice in AWindow; every
// menu of the window is looked at too ("menu &Edit: Alt+T: ...").
inline QStringList Clashes(QWidget* AWindow) {
  std::map<QString, QStringList> owners;
  auto add = [&](const QString& AKey, const QString& AWho) {
    if (!AKey.isEmpty()) owners[AKey] << AWho;
  };
  if (auto* main = qobject_cast<QMainWindow*>(AWindow))
    for (QAction* a : main->menuBar()->actions()) add(Key(a->text()), a->text());
  for (QAbstractButton* b : AWindow->findChildren<QAbstractButton*>())
    if (b->window() == AWindow) add(Key(b->text()), b->text());
  for (QLabel* l : AWindow->findChildren<QLabel*>())
    if (l->window() == AWindow && l->buddy()) add(Key(l->text()), l->text());
  for (QShortcut* s : AWindow->findChildren<QShortcut*>())
    if (s->parent() == AWindow) add(s->key().toString(), "shortcut " + s->key().toString());
  QStringList clashes;
  for (auto& [key, who] : owners)
    if (who.size() > 1) clashes << key + ": " + who.join(", ");
  for (QMenu* m : AWindow->findChildren<QMenu*>()) {
    std::map<QString, QStringList> items;
    for (QAction* a : m->actions())
      if (!a->isSeparator()) items[Key(a->text())] << a->text();
    for (auto& [key, who] : items)
      if (who.size() > 1 || key.isEmpty())
        clashes << "menu " + m->title() + m->objectName() + ": " + (key.isEmpty() ? "no key" : key) + ": " +
                       who.join(", ");
  }
  return clashes;
}

// The buttons with a caption that AWindow shows without a marked letter,
// other than those of AExcept (by object name: the ones Return and Escape
// press).
inline QStringList Unmarked(QWidget* AWindow, const QStringList& AExcept = {}) {
  QStringList unmarked;
  for (QAbstractButton* b : AWindow->findChildren<QAbstractButton*>()) {
    if (b->window() != AWindow || !b->isVisibleTo(AWindow) || b->text().trimmed().isEmpty()) continue;
    if (auto* t = qobject_cast<QToolButton*>(b); t && t->toolButtonStyle() == Qt::ToolButtonIconOnly) continue;
    if (!AExcept.contains(b->objectName()) && Key(b->text()).isEmpty()) unmarked << b->objectName();
  }
  return unmarked;
}

} // namespace mnemonics
