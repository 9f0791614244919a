// A sondel-convert run: every input read (duration and tags), named, planned
// against the output folder, and converted on as many workers as asked,
// with a progress line for the whole run and a summary at its end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/ConversionPlan.h"
#include "app/Mirror.h"
#include "app/Profiles.h"
#include "cli/AlbumOptions.h"
#include "cli/LibraryInputs.h"

class TFFEncoder;
class THeadlessDispatcher;

struct TConvertRequest {
  std::vector<TInput> Inputs;
  int ProfileInd = 0;
  std::optional<int64_t> Start, End; // microseconds
  TRunSettings Settings;             // output folder, volume, merge, options, existing files
  std::string NamePattern;           // empty: outputs named after their sources
  bool KeepTree = false;
  bool CopyCovers = false;
  TTagEdits TagEdits;        // tags and cover of every output
  bool NumberTracks = false; // tracks 1..N in the order the inputs are given
  TAlbumCliOptions Album;    // images split by their cue sheets
  int Jobs = 1;
  int Chunks = 1; // encoders that may share one long file, divided among the files running at once
  bool Quiet = false;
  bool Notify = false;     // the summary as a desktop notification at the end
  std::string LibAVFolder; // where the workers load the media libraries from
  TMirrorSettings Mirror;   // mirror the folders named (app/Mirror.h)
  bool DryRun = false;      // print the planned actions only
};

// From here on SIGINT and SIGTERM stop the run in order: what is being
// written is removed, nothing half written is left.
void CatchInterruptions();
// Whether SIGINT or SIGTERM came since CatchInterruptions.
bool Interrupted();

// Converts; returns the exit status: 0 when nothing failed, 1 when a file
// failed, the run was stopped (SIGINT, SIGTERM) or the media libraries
// could not be loaded, 2 when the run could not be planned. AEncoder reads
// the inputs, loading the libraries (from ARequest.LibAVFolder) before the
// first one it opens; the conversions run on encoders of their own.
int RunConversion(THeadlessDispatcher& ADispatcher, TFFEncoder& AEncoder,
                  const std::vector<TProfile>& AProfiles, const TConvertRequest& ARequest);
