#include "engine/job/ContainerLength.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct TFileClose {
  void operator()(FILE* F) const { std::fclose(F); }
};
using TFile = std::unique_ptr<FILE, TFileClose>;

// ASize bytes at AAt; false when the file ends before.
bool ReadAt(FILE* AFile, int64_t AAt, uint8_t* ATo, size_t ASize) {
  return fseeko(AFile, AAt, SEEK_SET) == 0 && std::fread(ATo, 1, ASize, AFile) == ASize;
}

uint32_t Be32(const uint8_t* P) { return uint32_t(P[0]) << 24 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 8 | P[3]; }
uint64_t Be64(const uint8_t* P) { return uint64_t(Be32(P)) << 32 | Be32(P + 4); }
uint64_t Le64(const uint8_t* P) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | P[i];
  return v;
}

// MP3. The first frame after any ID3v2 tag holds the Xing (or Info) tag in
// the room of its audio data, and the LAME extension after it the encoder
// delay and the padding (12 bits each). The frame count leaves out this
// frame itself.
// The decoder gives what the header states.
TContainerLength Mp3Length(FILE* AFile, const AVCodecParameters* APar) {
  TContainerLength out;
  uint8_t h[200];
  int64_t at = 0;
  if (!ReadAt(AFile, 0, h, 10)) return out;
  if (h[0] == 'I' && h[1] == 'D' && h[2] == '3')
    at = 10 + (int64_t(h[6] & 0x7f) << 21 | (h[7] & 0x7f) << 14 | (h[8] & 0x7f) << 7 | (h[9] & 0x7f)) +
         ((h[5] & 0x10) ? 10 : 0);
  if (!ReadAt(AFile, at, h, sizeof h)) return out;
  if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0 || ((h[1] >> 1) & 3) != 1) return out; // no layer III frame
  const bool mpeg1 = ((h[1] >> 3) & 3) == 3, mono = (h[3] >> 6) == 3, crc = !(h[1] & 1);
  const int side = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  const uint8_t* tag = h + 4 + (crc ? 2 : 0) + side;
  const std::string id(reinterpret_cast<const char*>(tag), 4);
  if (id != "Xing" && id != "Info") return out;
  const uint32_t flags = Be32(tag + 4);
  if (!(flags & 1)) return out; // no frame count
  const uint32_t frames = Be32(tag + 8);
  const uint8_t* ext = tag + 12 + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
  if (ext + 24 > h + sizeof h) return out;
  for (int i = 0; i < 4; ++i) // "LAME", "Lavc", "Lavf": an extension is there
    if (!((ext[i] >= 'A' && ext[i] <= 'Z') || (ext[i] >= 'a' && ext[i] <= 'z') || (ext[i] >= '0' && ext[i] <= '9')))
      return out;
  const int delay = ext[21] << 4 | ext[22] >> 4, padding = (ext[22] & 0x0f) << 8 | ext[23];
  const int spf = mpeg1 ? 1152 : 576;
  out.Known = true;
  out.Rate = APar->sample_rate;
  out.Samples = int64_t(frames) * spf - delay - padding;
  out.Decoded = out.Samples;
  return out;
}

// Ogg. The pages of the audio stream are walked from the first one (each
// header gives the size of its page) up to the last whole page: its granule
// position is where the sound ends. A Vorbis stream starts at 0; an Opus
// stream's granules count the pre-skip of its header too, at 48 kHz.
//
// The Ogg demuxer of FFmpeg 5.1 finds where a Vorbis stream begins from its
// first page of audio only when another page follows it: a stream whose audio
// fits on one page (about a second) decodes up to a long block more or less
// than its granule states. Its count is then held to the granule, and the
// decoded length to within that block.
TContainerLength OggLength(FILE* AFile, const AVCodecParameters* APar) {
  TContainerLength out;
  uint8_t h[27 + 255];
  int64_t at = 0, last = -1;
  int audioPages = 0, preSkip = 0, longBlock = 0;
  uint32_t serial = 0;
  bool opus = false, found = false;
  while (ReadAt(AFile, at, h, 27) && h[0] == 'O' && h[1] == 'g' && h[2] == 'g' && h[3] == 'S') {
    const int segments = h[26];
    uint8_t lace[255];
    if (!ReadAt(AFile, at + 27, lace, size_t(segments))) break;
    int64_t size = 0;
    for (int i = 0; i < segments; ++i) size += lace[i];
    uint8_t end;
    if (size > 0 && !ReadAt(AFile, at + 27 + segments + size - 1, &end, 1)) break; // a cut page
    const uint32_t pageSerial = uint32_t(h[14]) | uint32_t(h[15]) << 8 | uint32_t(h[16]) << 16 | uint32_t(h[17]) << 24;
    const int64_t granule = int64_t(Le64(h + 6));
    if (!found && (h[5] & 2)) { // a stream's first page: its header packet
      uint8_t head[30] = {};
      if (ReadAt(AFile, at + 27 + segments, head, sizeof head)) {
        if (std::string(reinterpret_cast<char*>(head), 8) == "OpusHead") {
          found = opus = true;
          preSkip = head[10] | head[11] << 8;
        } else if (head[0] == 1 && std::string(reinterpret_cast<char*>(head + 1), 6) == "vorbis") {
          found = true;
          longBlock = 1 << (head[28] >> 4);
        }
        if (found) serial = pageSerial;
      }
    } else if (found && pageSerial == serial && granule > 0) {
      ++audioPages;
      last = granule;
    }
    at += 27 + segments + size;
  }
  if (!found || last < 0) return out;
  out.Known = true;
  out.Rate = opus ? 48000 : APar->sample_rate;
  out.Samples = last - preSkip;
  out.Decoded = out.Samples;
  if (!opus && audioPages == 1) out.DecodedSlack = longBlock;
  return out;
}

// MP4. The boxes of interest, found by their path from the file's top.
struct TMp4Track {
  bool Sound = false;
  uint32_t Timescale = 0;
  int64_t MediaTime = 0;     // the first edit's start in the media
  int64_t EditDuration = -1; // its length, in the movie's timescale (-1: no edit)
  std::vector<std::pair<int64_t, int64_t>> Durations; // the sample durations: count, duration
};

void WalkMp4(const uint8_t* AData, size_t ASize, uint32_t& AMovieScale, TMp4Track& ATrack,
             std::vector<TMp4Track>& ATracks) {
  size_t at = 0;
  while (at + 8 <= ASize) {
    uint64_t size = Be32(AData + at);
    const std::string type(reinterpret_cast<const char*>(AData + at + 4), 4);
    size_t head = 8;
    if (size == 1 && at + 16 <= ASize) size = Be64(AData + at + 8), head = 16;
    if (size == 0) size = ASize - at;
    if (size < head || size > ASize - at) return;
    const uint8_t* p = AData + at + head;
    const size_t n = size_t(size) - head;
    const bool v1 = n > 0 && p[0] == 1;
    if (type == "trak") {
      TMp4Track track;
      WalkMp4(p, n, AMovieScale, track, ATracks);
      ATracks.push_back(track);
    } else if (type == "edts" || type == "mdia" || type == "minf" || type == "stbl") {
      WalkMp4(p, n, AMovieScale, ATrack, ATracks);
    } else if (type == "mvhd" && n >= 24) {
      AMovieScale = v1 ? Be32(p + 20) : Be32(p + 12);
    } else if (type == "hdlr" && n >= 12) {
      ATrack.Sound = std::string(reinterpret_cast<const char*>(p + 8), 4) == "soun";
    } else if (type == "mdhd" && n >= 24) {
      ATrack.Timescale = v1 ? Be32(p + 20) : Be32(p + 12);
    } else if (type == "elst" && n >= 8) {
      const size_t entry = v1 ? 20 : 12;
      // An empty edit (media time -1) delays the track; the first other one starts it.
      for (uint32_t i = 0, count = Be32(p + 4); i < count && 8 + (i + 1) * entry <= n; ++i) {
        const uint8_t* e = p + 8 + i * entry;
        const int64_t start = v1 ? int64_t(Be64(e + 8)) : int64_t(int32_t(Be32(e + 4)));
        if (start >= 0) {
          ATrack.MediaTime = start;
          ATrack.EditDuration = v1 ? int64_t(Be64(e)) : int64_t(Be32(e));
          break;
        }
      }
    } else if (type == "stts" && n >= 8) {
      for (uint32_t i = 0, count = Be32(p + 4); i < count && 8 + (i + 1) * 8 <= n; ++i)
        ATrack.Durations.emplace_back(Be32(p + 8 + i * 8), Be32(p + 12 + i * 8));
    }
    at += size_t(size);
  }
}

// The length of an AAC track: its sample durations, the last one shortened
// to the samples the encoder was given, less the priming its edit list
// skips.
//
// The decoder of FFmpeg 5.1 drops the priming but decodes the packets whole
// (it does not cut the last one at the edit's end), and it keeps the packets
// that start before the edit's end, which the edit list states in the
// movie's timescale: where that is milliseconds, a last packet that starts
// less than a millisecond before the end is left out.
TContainerLength AacTrackLength(const TMp4Track& ATrack, uint32_t AMovieScale, const AVCodecParameters* APar) {
  TContainerLength out;
  if (ATrack.Timescale != uint32_t(APar->sample_rate) || AMovieScale == 0) return out;
  int64_t end = INT64_MAX;
  if (ATrack.EditDuration >= 0)
    end = ATrack.MediaTime + (ATrack.EditDuration * ATrack.Timescale + AMovieScale / 2) / AMovieScale;
  int64_t at = 0, total = 0, kept = 0;
  for (const auto& [count, duration] : ATrack.Durations) {
    total += count * duration;
    if (at < end) kept += duration > 0 ? std::min(count, (end - at + duration - 1) / duration) : count;
    at += count * duration;
  }
  out.Known = true;
  out.Rate = APar->sample_rate;
  out.Samples = total - ATrack.MediaTime;
  if (ATrack.EditDuration >= 0 && AMovieScale == ATrack.Timescale) out.Edited = ATrack.EditDuration;
  out.Decoded = std::max<int64_t>(kept * APar->frame_size - ATrack.MediaTime, 0);
  return out;
}

TContainerLength Mp4Length(FILE* AFile, const AVCodecParameters* APar) {
  if (APar->codec_id != AV_CODEC_ID_AAC || APar->frame_size <= 0) return {};
  uint8_t h[16];
  int64_t at = 0;
  while (ReadAt(AFile, at, h, 8)) {
    uint64_t size = Be32(h);
    int head = 8;
    if (size == 1 && ReadAt(AFile, at + 8, h + 8, 8)) size = Be64(h + 8), head = 16;
    if (size < uint64_t(head)) return {}; // to the end, or broken: no index before it
    if (std::string(reinterpret_cast<char*>(h + 4), 4) != "moov") {
      at += int64_t(size);
      continue;
    }
    if (size > (64u << 20)) return {};
    std::vector<uint8_t> moov(size_t(size) - head);
    if (!ReadAt(AFile, at + head, moov.data(), moov.size())) return {};
    uint32_t movieScale = 0;
    TMp4Track none;
    std::vector<TMp4Track> tracks;
    WalkMp4(moov.data(), moov.size(), movieScale, none, tracks);
    for (const TMp4Track& t : tracks)
      if (t.Sound) return AacTrackLength(t, movieScale, APar);
    return {};
  }
  return {};
}

} // namespace

TContainerLength ReadContainerLength(const std::string& APath, const std::string& ADemuxer,
                                     const AVCodecParameters* APar) {
  TFile file(std::fopen(APath.c_str(), "rb"));
  if (!file || !APar) return {};
  if (ADemuxer == "mp3" && APar->codec_id == AV_CODEC_ID_MP3) return Mp3Length(file.get(), APar);
  if (ADemuxer == "ogg" && (APar->codec_id == AV_CODEC_ID_VORBIS || APar->codec_id == AV_CODEC_ID_OPUS))
    return OggLength(file.get(), APar);
  if (ADemuxer.rfind("mov,mp4", 0) == 0) return Mp4Length(file.get(), APar);
  return {};
}
