// One audio file encoded into another, either serially through the engine's
// audio pipeline or in chunks through TChunkEncoder, with the same decoded
// samples and the same encoder settings: the measuring program of run.sh and
// the tests of the chunk encoder both use it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/audio/ChunkEncoder.h"

struct TChunkFileOptions {
  std::string Codec;   // encoder name: libmp3lame, aac, libopus, libvorbis, ...
  int64_t BitRate = 0; // bit/s; 0 leaves the encoder's default
  double Quality = -1; // a quality scale (VBR) when 0 or more
  int SampleRate = 0;  // 0: the input's
  int Channels = 0;    // 0: the input's
  std::string SampleFormat; // the encoder's (s16, s32, ...); empty: its first
  int Bits = 0;             // bits per sample the encoder keeps; 0: its default
  int FrameSize = 0;        // samples per frame, for encoders that take one; 0: its default
  bool Serial = false; // the engine's serial pipeline instead of chunks
  TChunkEncoderSettings Chunks;
};

struct TChunkFileResult {
  int64_t Samples = 0; // samples handed to the encoder(s)
  int64_t Packets = 0;
  std::vector<int64_t> Seams; // sample positions
  int RoughSeams = 0;
  std::string OnePieceReason; // empty when the output was cut
  int InitialPadding = 0;
};

// Decodes AIn (the first audio stream) and writes AOut, whose container
// follows its extension. False with the reason in AError.
bool EncodeFile(const std::string& AIn, const std::string& AOut, const TChunkFileOptions& AOptions,
                TChunkFileResult* AResult, std::string* AError);
