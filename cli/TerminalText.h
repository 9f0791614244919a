// Text from files (names, tags, library messages) made safe for one line of
// a terminal: nothing in it can move the cursor, change the title, clear the
// screen or start a line of its own.
#pragma once

#include <cstdio>
#include <string>

// Control characters (C0, DEL, C1), line and paragraph separators and
// bidirectional controls are shown escaped: "\n", "\r", "\t", "\x1B",
// "\u202E"; bytes that are not UTF-8 as "\xFF". Everything else is kept.
std::string TerminalText(const std::string& AText);

// Prints ALine as TerminalText, with a line break.
void PrintLine(FILE* AOut, const std::string& ALine);
