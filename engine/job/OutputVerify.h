// Checking a finished output before it takes its name: the file is decoded
// whole with the media libraries' decoder and compared with what its encoder was handed.
//
// - every packet of its audio stream decodes;
// - it gives as many samples as were encoded: exactly for lossless codecs;
//   where the container keeps gapless fields (MP3's Xing/LAME header, Ogg's
//   granule positions and Opus pre-skip, an MP4 edit list), the length they
//   state exactly and the decoded length as the decoder makes it of them
//   (engine/job/ContainerLength.h); elsewhere within one codec frame and the
//   encoder's priming;
// - a lossless codec gives back the very samples encoded (their digest), and
//   a FLAC file's own MD5 of its samples is the one its encoder took of them.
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
  // A FLAC encoder's MD5 of the samples it was handed, told with its last
  // packet (the STREAMINFO the muxer writes anew).
  bool HasEncoderMd5 = false;
  uint8_t EncoderMd5[16] = {};
  // Takes the encoder's settings once it is open.
  void Describe(const AVCodecContext* AEncoder, const char* AFormat);
  // Takes what an encoded packet tells of the stream.
  void EncoderPacket(const AVPacket* APacket);
};

// Whether the codec gives back exactly the samples it was handed.
bool LosslessCodec(AVCodecID ACodec);

// Decodes APath and compares it with ACheck: empty when it holds, else the
// reason ("verification: 1152 samples missing").
std::string VerifyOutput(const std::string& APath, const TOutputCheck& ACheck);

// Tests: called with every finished temporary file just before it is
// verified (it may damage the file). Null: none.
void SetOutputVerifyHook(std::function<void(const std::string& ATempPath)> AHook);
