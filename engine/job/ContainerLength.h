// The length of a file's audio as its container states it, read from the
// container's own gapless fields, and what the decoder makes of that file:
//
// - MP3: the Xing/Info frame's frame count and the encoder delay and padding
//   after it (frames x samples per frame - delay - padding);
// - Ogg: the last page's granule position (Vorbis), less the pre-skip of the
//   stream's header (Opus);
// - MP4 (AAC): the sample durations of the sound track less the media time
//   of its edit list (the priming the decoder drops), and the edit's own
//   duration where the movie counts in the track's units.
//
// Other containers keep no such fields: their length is not Known.
#pragma once

#include <cstdint>
#include <string>

#include "util/FFApi.h"

struct TContainerLength {
  bool Known = false;
  int64_t Samples = 0; // per channel, at the rate the container counts in
  // A second statement of the length, to the sample, where the container
  // keeps one (an MP4 edit list's duration); -1: none.
  int64_t Edited = -1;
  // The samples the decoder gives for the file, where the libraries do not
  // cut the stream as its container says, and by how much that may be off.
  int64_t Decoded = 0;
  int64_t DecodedSlack = 0;
  int Rate = 0; // the rate Samples and Decoded count in
};

// Reads APath's container fields for its audio stream APar, demuxed by the
// demuxer ADemuxer (its name, as "mp3" or "ogg").
TContainerLength ReadContainerLength(const std::string& APath, const std::string& ADemuxer,
                                     const AVCodecParameters* APar);
