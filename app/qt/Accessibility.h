// What screen readers and keyboard users get from the windows: the names of
// the controls whose captions do not say what they are, the order Tab walks
// them in, the values of the sliders in words, and the keys of the controls
// that have no key of their own.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <initializer_list>

class QSlider;
class QWidget;

// A length of time as a reader says it: "1 minute 23 seconds", "0 seconds".
QString SpokenDuration(int64_t AMicroseconds);
// "1 minute 23 seconds of 4 minutes"; the position alone when the duration
// is not known.
QString SpokenPosition(int64_t APosition, int64_t ADuration);

// A control (by object name) and the name a reader says for it: the English
// text, marked with QT_TRANSLATE_NOOP("Accessibility", ...) and translated
// when the control is named.
struct TAccessibleText {
  const char* Object;
  const char* Name;
};
// Names the controls of AWindow; returns the object names not found.
QStringList NameControls(QWidget* AWindow, std::initializer_list<TAccessibleText> ATexts);
// Tab walks the named controls in this order; returns the names not found.
QStringList SetTabOrder(QWidget* AWindow, std::initializer_list<const char*> AObjects);

// The duration a position slider spans (its maximum is the end): its
// description then says the position in words, and follows it.
void SetSliderDuration(QSlider* ASlider, int64_t ADuration);

// Presents the trim handles to readers as sliders (the trim window does it
// when it is built).
void InstallAccessibleInterfaces();

// Each window, once built.
void MakeMainFormAccessible(QWidget* AForm);
void MakeClipFormAccessible(QWidget* AForm);
void MakeConvFormAccessible(QWidget* AForm);
void MakeFileInfoFormAccessible(QWidget* AForm);
void MakeLogFormAccessible(QWidget* AForm);
void MakeErrorFormAccessible(QWidget* AForm);
void MakeTagsFormAccessible(QWidget* AForm);
