// What a file's output will be: the values of its profile with "Original"
// (the source's sample rate, channels and bit depth) worked out against the
// file's audio and what the encoder takes, the quality or mode of the
// encoder, and the bit rate the size estimate uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/Profiles.h"

// What the probe found of a file's first audio stream.
struct TSourceAudio {
  int SampleRate = 0;         // 0: not known
  int Channels = 0;           // 0: not known
  uint64_t ChannelLayout = 0; // channel mask; 0 when the order is not known
  int SampleFormat = -1;      // the decoded samples' AVSampleFormat; -1: not known
  int BitsPerRawSample = 0;   // 0: not known
  bool Lossless = false;      // the file's codec keeps every bit (PCM, FLAC, ...)
  int CodecId = 0;            // the stream's AVCodecID; 0: not known
  int64_t BitRate = 0;        // bits per second of the stream (else of the file); 0: not known
};

// The value of "Original" in the sample rate and channel lists.
inline constexpr const char* OriginalValue = "0";
// "Original, at most N Hz" in the sample rate list: the negative of N.
// ParseSampleRateCap gives N for such a value (0 for another).
int ParseSampleRateCap(const std::string& AValue);
std::string SampleRateCapValue(int AMaxRate);

// The value of "Original" in a codec list: PCM of the source's bit depth.
// A codec value may end in "/BITS": the encoder keeps the source's depth up
// to BITS ("original/24", "flac/16").
inline constexpr const char* OriginalCodec = "original";

// What the source's samples hold. A lossy source counts as 16-bit: its
// decoder's float samples are no depth of the recording.
enum class TSampleDepth { Unknown, Int8, Int16, Int24, Int32, Float32, Float64 };
TSampleDepth SourceDepth(const TSourceAudio& ASource);
// The PCM encoder that keeps a depth ("pcm_s24le" for 24-bit, ...);
// pcm_s16le when it is not known.
std::string PcmCodecFor(TSampleDepth ADepth);

// The smallest of ASupported at or above ARate, else the largest; ARate
// when the list is empty.
int NearestSampleRate(int ARate, const std::vector<int>& ASupported);

struct TChannelChoice {
  int Channels = 0;
  uint64_t Layout = 0; // 0: the default order of that count
};
// The source's layout when ASupported holds it, else the same number of
// channels in the encoder's order, else stereo, else mono, else the first
// supported. With an empty list (the library names no limit) the source's
// channels up to AMaxChannels (0: no limit), else stereo, else mono.
TChannelChoice NearestChannels(int AChannels, uint64_t ALayout, const std::vector<uint64_t>& ASupported,
                               int AMaxChannels);

// What "Original" keeps of several sources joined into one output: the
// highest rate, the layout of the source with the most channels, and the
// deepest samples.
TSourceAudio JoinedSourceAudio(const std::vector<TSourceAudio>& ASources);

struct TOutputAudio {
  std::string Codec;
  int SampleRate = 0; // 0: the input's (when the source is not known)
  int Channels = 0;   // 0: the input's
  uint64_t ChannelLayout = 0;
  std::string SampleFormat;     // the encoder's sample format; empty: the engine chooses
  int Bits = 0;                 // bits per sample of a lossless output; 0 when not known
  int BitRate = -1;             // the bit rate for the engine; -1: none (quality-based)
  std::string Options;          // further engine option lines (quality, mode, sample format)
  int64_t EstimateBitRate = -1; // bits per second of the size estimate
  // What "Original" could not keep, one line each ("sample rate 48000 Hz
  // instead of the original 96000 Hz, which libmp3lame does not support").
  std::vector<std::string> Notes;
  // The output keeps every bit of what it is given, but the source had lost
  // some already (a lossy source to a lossless profile).
  bool FromLossy = false;
};

// The note for a lossless output of a lossy source.
inline constexpr const char* FromLossyNote = "the source is lossy: this output holds no more than it";

// Whether a source's audio already fits AProfile as it is, so that its
// packets can be copied instead of encoded again: the same codec in a
// container of its family (MP3 in .mp3, AAC in .m4a, Opus in .opus, Vorbis
// in .ogg), at or below the profile's bit rate, with the rate and channels
// the profile asks for. AOut: the output AProfile makes of the source.
bool SourceFitsProfile(const TProfile& AProfile, const TSourceAudio& ASource, const TOutputAudio& AOut);

// The output of a file with AProfile. False with AError when a value of the
// profile is not usable (not a whole number, a quality that is no number).
bool ResolveOutputAudio(const TProfile& AProfile, const TSourceAudio& ASource, TOutputAudio& AOut,
                        std::string& AError);

// The bit rate of the size estimate: the profile's (for a quality, the
// typical rate beside it in the bit rate list), for a lossless output
// scaled from 44100 Hz stereo 16-bit to the output's rate, channels and
// bits. -1 when the profile's bit rate is not a whole number.
int64_t EstimatedBitRate(const TProfile& AProfile, const TSourceAudio& ASource);
