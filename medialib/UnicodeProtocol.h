// File names handed to the media libraries.
//
// Names are UTF-8 on Linux and go to the libraries as they are. A name in the
// "unicode:utf8:<name>" form (as stored by older settings or typed by a user)
// opens through our own AVIOContext on the decoded path. Every open of a
// media file goes through FFOpenInput / FFOpenOutputIO so that both forms and
// the interrupt callback are handled in one place.
#pragma once

#include <memory>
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

// The protocols a name handed over as a file may use: the file protocol
// (our own I/O of the "unicode:utf8:" form needs none).
constexpr const char* KFileProtocols = "file";

// Opens a name handed over as a file (see LocalFileName of
// util/FileUtils.h) as that file and nothing else: through the file
// protocol, the only one allowed on the context, or our own I/O for the
// "unicode:utf8:" form. A name such as "concat:a.mp3|b.mp3" or "pipe:0" is a
// file of that name. Otherwise as FFOpenInput.
int FFOpenInputFile(AVFormatContext** ACtx, const std::string& AFileName, const AVInputFormat* AFormat,
                    AVDictionary** AOpts);

// Opens AOutput->pb for AURL unless the muxer needs no file. AFlags are
// AVIO_FLAG_*.
int FFOpenOutputIO(AVFormatContext* AOutput, const std::string& AURL, int AFlags, AVDictionary** AOpts);
// Attaches our own write I/O over the open descriptor AFd (taken over, also
// on failure) to AOutput.
int FFOpenOutputDescriptor(AVFormatContext* AOutput, int AFd);
// Flushes and closes the pb of an output (ours or the library's); leaves the
// context. 0, or the first write or close error.
int FFCloseOutputIO(AVFormatContext* AOutput);

// Owning handles of contexts opened here: an input opened with FFOpenInput
// or FFOpenInputFile, and a muxer's context whose I/O (if any) was opened
// with FFOpenOutputIO or FFOpenOutputDescriptor.
struct TMediaInputClose {
  void operator()(AVFormatContext* ACtx) const { FFCloseInput(&ACtx); }
};
struct TMediaOutputClose {
  void operator()(AVFormatContext* ACtx) const {
    FFCloseOutputIO(ACtx);
    if (ACtx && FF.avformat_free_context) FF.avformat_free_context(ACtx);
  }
};
using TMediaInputPtr = std::unique_ptr<AVFormatContext, TMediaInputClose>;
using TMediaOutputPtr = std::unique_ptr<AVFormatContext, TMediaOutputClose>;

// An AVIOContext over a file for "unicode:utf8:" names; exposed for tests.
// Returns null and sets *AError (negative AVERROR) on failure.
AVIOContext* OpenUnicodeIO(const std::string& AURL, int AFlags, int* AError);
void CloseUnicodeIO(AVIOContext** AIO);
// Closes our own I/O (flushing it first when it writes): 0, or the first
// write or close error.
int CloseOurIO(AVIOContext** AIO);
bool IsUnicodeIO(const AVIOContext* AIO);
