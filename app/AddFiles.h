// Adding files to the list: the open dialog's filter, the names that count
// as media when folders are added, and probing each file.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/OutputAudio.h"

class TFFDecoder;
struct TMediaTags;

struct TMediaFormat {
  const char* Name;
  const char* Pattern; // one or more patterns separated by "; "
};

// The 17 audio and the 17 video formats of the open dialog.
const std::vector<TMediaFormat>& AudioFormats();
const std::vector<TMediaFormat>& VideoFormats();

// The dialog's filter: description and pattern pairs separated by "|"
// ("All Supported Formats|*.aac;...|Audio Formats|...").
std::string OpenDialogFilterText();
// The same filter in the Qt dialog's syntax ("desc (p1 p2);;desc (p3)").
// Every pattern with letters is given once more in capitals, since the
// file system tells "SONG.MP3" from "song.mp3".
std::string QtOpenDialogFilter(const std::string& AFilterText);

// The name matches one of the dialog's patterns, in any letter case.
bool IsSupportedMediaName(const std::string& AFileName);

// Extensions (lower case, without the point) of the files the media
// libraries read as sound or video: those their demuxers name, the dialog's
// and common ones the demuxers do not name; pictures, subtitles and text
// are left out. The demuxers of the FFmpeg version we build against are
// known without loading the libraries; loaded libraries of another build
// add what theirs name.
using TExtensionSet = std::set<std::string>;
TExtensionSet MediaExtensions();
// The same without the loaded libraries' own list: what a folder walk uses
// before (or without) loading them.
const TExtensionSet& KnownMediaExtensions();
// What the demuxers of the loaded libraries name (nothing when none are
// loaded).
TExtensionSet LoadedDemuxerExtensions();
// The name's extension is one of AExtensions, in any letter case.
bool HasMediaExtension(const std::string& AFileName, const TExtensionSet& AExtensions);
// The Qt dialog's first entry: "All supported media (*.aac *.AAC ...)".
std::string AllMediaFilter(const TExtensionSet& AExtensions);

// Dropped or named paths: files stay as they are (the probe decides), and a
// folder gives its files with one of AExtensions, those of its subfolders
// included, sorted by path. Paths that do not exist are passed on so that
// the probe refuses them with its message. Stops early once ACancelled says so.
std::vector<std::string> ExpandMediaPaths(const std::vector<std::string>& APaths,
                                          const TExtensionSet& AExtensions,
                                          const std::function<bool()>& ACancelled = {});

// Why a path is not probed, empty when it may be: it does not exist or
// cannot be read, or it is a FIFO, a device or a socket, whose opening or
// reading could wait for ever. Library addresses ("proto://...") pass.
std::string UnprobeableReason(const std::string& APath);

// "File <name> is not a valid media file or its format is not supported."
std::string RefusalMessage(const std::string& AFileName);

// Opens AFileName with the probe. True with its duration (microseconds, -1
// when unknown) and, when ATags is given, its tags and, when AAudio is
// given, its first audio stream's rate, channels and samples, and when
// AEmbeddedSheet is given, its CUESHEET tag ("" when none); false with the
// probe's message. The probe is closed again.
bool ProbeMediaFile(TFFDecoder& ADecoder, const std::string& AFileName, int64_t& ADuration,
                    std::string& AError, TMediaTags* ATags = nullptr, TSourceAudio* AAudio = nullptr,
                    std::string* AEmbeddedSheet = nullptr);
// The first audio stream of the file the probe has open (a record of
// unknowns without one).
TSourceAudio ProbedSourceAudio(TFFDecoder& ADecoder);
