// FLAC frames of several encoder instances joined into one stream.
//
// A FLAC frame stands alone (its samples need nothing from the frames
// before it), but its header carries its number in the stream, and the
// stream's summary (STREAMINFO) counts every frame and sample: the smallest
// and largest frame, the number of samples and the MD5 of all of them. An
// instance that starts at a later frame numbers its frames from 0 and sums up
// only its own; so its frames are renumbered (the header's CRC-8 and the
// frame's CRC-16 follow) and the summary is made anew from the whole stream.
#pragma once

#include <cstdint>

#include "util/FFApi.h"
#include "util/Md5.h"

// Gives a frame of a fixed-blocksize stream the number ANumber. False when
// the packet is no such frame (it is then left as it was).
bool RenumberFlacFrame(AVPacket* APacket, int64_t ANumber);

// The stream's own summary, kept while its frames and samples pass by.
class TFlacSummary {
public:
  // ABits: the encoder's bits per sample (16 or less: 16-bit samples; 24:
  // the top 24 bits of 32-bit samples). False for a depth it cannot take.
  bool Reset(AVSampleFormat AFormat, int ABits, int AChannels);
  // ASamples interleaved samples of every channel.
  void AddSamples(const uint8_t* AData, int ASamples);
  void AddFrame(int ABytes);
  // Writes the totals into a 34-byte STREAMINFO (the block sizes, rate,
  // channels and depth are kept).
  void Fill(uint8_t* AInfo);

private:
  TMd5 FMd5;
  int FChannels = 0;
  bool FWide = false; // 24-bit samples held in 32 bits
  int64_t FSamples = 0;
  int FMinFrame = 0, FMaxFrame = 0;
  uint8_t FPacked[3 * 4096];
};

// Whether an opened FLAC encoder's output can be summed up by TFlacSummary.
bool FlacSummaryFits(const AVCodecContext* AEncoder);
