// What the process of the window answers from outside: --help and --version
// on the command line, and the signals that ask it to end.
#pragma once

#include <QObject>

// Prints the help or the version and returns 0 when an argument asks for
// one (before a display is needed); -1 otherwise.
int AnswerHelpOrVersion(int argc, char* argv[]);

// SIGINT (Ctrl+C in a terminal), SIGTERM (kill, the end of the session) and
// SIGHUP close the windows as their close buttons do, so that the settings
// are saved, instead of ending the process where it stands.
// InstallQuitSignalHandlers runs first of all: a signal that comes early is
// kept until a TQuitOnSignal exists and the event loop runs.
void InstallQuitSignalHandlers();

// True once one of those signals asked the windows to close: nothing may
// then wait for a click.
bool QuitRequestedBySignal();

class TQuitOnSignal : public QObject {
public:
  explicit TQuitOnSignal(QObject* AParent = nullptr);
};
