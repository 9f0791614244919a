// File names handed to the media libraries.
//
// Names are UTF-8 on Linux and go to the libraries as they are. A name in the
// "unicode:utf8:<name>" form (as stored by older settings or typed by a user)
// opens through our own AVIOContext on the decoded path. Every open of a
// media file goes through FFOpenInput / FFOpenOutputIO so that both forms and
// the interrupt callback are handled in one place.
#pragma once

#include <string>

#include "util/FFApi.h"

// Names are UTF-8 bytes and reach the libraries as they are, whatever the
// locale's character set: no name needs the "unicode:utf8:" form (a name
// already in that form stays so). ToLibraryName refuses (returns empty) a name
// longer than the libraries keep.
bool NeedsUnicodeName(const std::string& AName);
std::string ToLibraryName(const std::string& AName);
bool IsUnicodeURL(const std::string& AName);
// The plain name of a "unicode:utf8:" name; other names as they are.
std::string FromLibraryName(const std::string& AName);

// avformat_open_input with the interrupt callback set and "unicode:utf8:"
// names opened through our own I/O. On failure *ACtx is null and nothing is
// left open. AOpts may be null.
int FFOpenInput(AVFormatContext** ACtx, const std::string& AURL, const AVInputFormat* AFormat,
                AVDictionary** AOpts);
// Closes an input opened with FFOpenInput (also our own I/O); sets *ACtx null.
void FFCloseInput(AVFormatContext** ACtx);

// Opens AOutput->pb for AURL unless the muxer needs no file. AFlags are
// AVIO_FLAG_*.
int FFOpenOutputIO(AVFormatContext* AOutput, const std::string& AURL, int AFlags, AVDictionary** AOpts);
// Closes the pb of an output (ours or the library's); leaves the context.
void FFCloseOutputIO(AVFormatContext* AOutput);

// An AVIOContext over a file for "unicode:utf8:" names; exposed for tests.
// Returns null and sets *AError (negative AVERROR) on failure.
AVIOContext* OpenUnicodeIO(const std::string& AURL, int AFlags, int* AError);
void CloseUnicodeIO(AVIOContext** AIO);
bool IsUnicodeIO(const AVIOContext* AIO);
