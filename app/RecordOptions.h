// Option lines of an output whose values the output record holds in fields
// of its own (the fields are applied after the option text, so a line of the
// text alone would be overwritten by the field's default).
#pragma once

#include <string>

#include "engine/FFEncode.h"

// Moves the lines "vsync", "async", "isync", "vlang", "alang" and "slang" of
// AOut.ExtOptions into AOut's fields (the last line of a name wins); the other
// lines stay. False, with the reason in AError, for a value the field cannot
// take.
bool MoveRecordOptions(TOutputOptions& AOut, std::string& AError);
