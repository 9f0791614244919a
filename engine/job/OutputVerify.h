// Checking a finished output before it takes its name: the file is decoded
// whole with the probe/decoder and compared with what its encoder was handed.
//
// - every packet of its audio stream decodes;
// - it gives as many samples as were encoded: exactly where the container
//   says where the sound begins and ends and the libraries honour it
//   (lossless codecs, Opus in Ogg), within one codec frame and the encoder's
//   priming elsewhere;
// - a lossless codec gives back the very samples encoded (their digest), and
//   a FLAC file's own MD5 of its samples matches them.
#pragma once

#include <functional>
#include <string>

#include "engine/audio/SampleDigest.h"

// What the encoder of an output's audio stream was handed.
struct TOutputCheck {
  bool Audio = false; // an audio encoder was set up (else only the decoding is checked)
  TSampleDigest Digest;
  AVCodecID Codec = AV_CODEC_ID_NONE;
  int FrameSize = 0; // the encoder's frame size and priming: the slack where the length is not exact
  int SampleRate = 0;
  std::string Format; // the muxer's name
  // Takes the encoder's settings once it is open.
  void Describe(const AVCodecContext* AEncoder, const char* AFormat);
};

// Whether the codec gives back exactly the samples it was handed.
bool LosslessCodec(AVCodecID ACodec);

// Decodes APath and compares it with ACheck: empty when it holds, else the
// reason ("verification: 1152 samples missing").
std::string VerifyOutput(const std::string& APath, const TOutputCheck& ACheck);

// Tests: called with every finished temporary file just before it is
// verified (it may damage the file). Null: none.
void SetOutputVerifyHook(std::function<void(const std::string& ATempPath)> AHook);
