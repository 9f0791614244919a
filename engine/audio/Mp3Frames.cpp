#include "engine/audio/Mp3Frames.h"

#include <algorithm>

#include "engine/job/FFmpegJobError.h"

bool ParseMp3Frame(const uint8_t* AData, int ASize, TMp3FrameInfo* AInfo) {
  if (ASize < 4 || AData[0] != 0xFF || (AData[1] & 0xE0) != 0xE0) return false;
  const int version = (AData[1] >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  const int layer = (AData[1] >> 1) & 3;   // 1 layer III
  if (version == 1 || layer != 1) return false;
  const bool crc = !(AData[1] & 1);
  const bool mono = (AData[3] >> 6) == 3;
  const bool mpeg1 = version == 3;
  const int sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  const int si = 4 + (crc ? 2 : 0);
  if (ASize < si + sideInfo) return false;
  AInfo->MainDataBegin = mpeg1 ? (AData[si] << 1) | (AData[si + 1] >> 7) : AData[si];
  AInfo->MainDataOffset = si + sideInfo;
  return true;
}

namespace {

// The index of the packet with time stamp APts, or -1.
int FindPts(const std::vector<TPacketPtr>& APackets, int64_t APts) {
  auto it = std::lower_bound(APackets.begin(), APackets.end(), APts,
                             [](const TPacketPtr& p, int64_t v) { return p->pts < v; });
  return it != APackets.end() && (*it)->pts == APts ? int(it - APackets.begin()) : -1;
}

// One stretch of reservoir bytes: packet, offset and length.
struct TSpan {
  AVPacket* Packet;
  int Offset;
  int Length;
};

// The last ABytes bytes of room for data in the frames before AIndex, last
// stretch first; empty when the frames there hold fewer.
std::vector<TSpan> RoomBefore(const std::vector<TPacketPtr>& APackets, int AIndex, int ABytes) {
  std::vector<TSpan> spans;
  for (int i = AIndex - 1; i >= 0 && ABytes > 0; --i) {
    TMp3FrameInfo f;
    AVPacket* p = APackets[size_t(i)].get();
    if (!ParseMp3Frame(p->data, p->size, &f)) return {};
    const int room = p->size - f.MainDataOffset;
    const int take = std::min(room, ABytes);
    spans.push_back({p, p->size - take, take});
    ABytes -= take;
  }
  if (ABytes > 0) return {};
  return spans;
}

bool MainDataBegin(const std::vector<TPacketPtr>& APackets, int AIndex, int* ABegin) {
  TMp3FrameInfo f;
  const AVPacket* p = APackets[size_t(AIndex)].get();
  if (!ParseMp3Frame(p->data, p->size, &f)) return false;
  *ABegin = f.MainDataBegin;
  return true;
}

} // namespace

TMp3Seam Mp3Seam(std::vector<TPacketPtr>& AEarlier, const std::vector<TPacketPtr>& ALater, int64_t ANominal,
                 int ASearchFrames) {
  int a0 = FindPts(AEarlier, ANominal), b0 = FindPts(ALater, ANominal);
  if (a0 < 0 || b0 < 0) RaiseFFmpeg("Audio encoding failed (no MP3 frame at a seam)");
  TMp3Seam best;
  int bestA = -1, bestB = -1, bestBegin = -1;
  for (int i = 0; i <= ASearchFrames; ++i) {
    const int a = a0 + i, b = b0 + i;
    // The earlier instance's frame at the seam must still be one of its own
    // (not its flushed end), and both must be on the same grid.
    if (a + 1 >= int(AEarlier.size()) || b >= int(ALater.size())) break;
    if (AEarlier[size_t(a)]->pts != ALater[size_t(b)]->pts) break;
    int beginA = 0, beginB = 0;
    if (!MainDataBegin(AEarlier, a, &beginA) || !MainDataBegin(ALater, b, &beginB)) break;
    if (beginB <= beginA) {
      bestA = a, bestB = b, bestBegin = beginB;
      best.Clean = true;
      break;
    }
    if (bestA < 0) bestA = a, bestB = b, bestBegin = beginB;
  }
  if (bestA < 0) RaiseFFmpeg("Audio encoding failed (no MP3 frame at a seam)");
  best.Pts = AEarlier[size_t(bestA)]->pts;
  // Copy the later instance's reservoir bytes into the earlier one's room.
  std::vector<TSpan> to = RoomBefore(AEarlier, bestA, bestBegin);
  std::vector<TSpan> from = RoomBefore(ALater, bestB, bestBegin);
  if (bestBegin > 0 && (to.empty() || from.empty()))
    RaiseFFmpeg("Audio encoding failed (an MP3 seam without room for the reservoir)");
  for (const TSpan& s : to)
    if (FF.av_packet_make_writable(s.Packet) < 0) throw std::bad_alloc();
  // Byte by byte from the end: the two sides may be split differently.
  size_t ti = 0, fi = 0;
  int tLeft = to.empty() ? 0 : to[0].Length, fLeft = from.empty() ? 0 : from[0].Length;
  for (int n = 0; n < bestBegin; ++n) {
    while (tLeft == 0) tLeft = to[++ti].Length;
    while (fLeft == 0) fLeft = from[++fi].Length;
    --tLeft, --fLeft;
    to[ti].Packet->data[to[ti].Offset + tLeft] = from[fi].Packet->data[from[fi].Offset + fLeft];
  }
  return best;
}

void StateMp3Padding(AVPacket* APacket, const AVCodecContext* AEncoder, int64_t APackets, int64_t ASamples) {
  if (AEncoder->codec_id != AV_CODEC_ID_MP3 || AEncoder->frame_size <= 0) return;
  size_t size = 0;
  uint8_t* skip = FF.av_packet_get_side_data(APacket, AV_PKT_DATA_SKIP_SAMPLES, &size);
  if (!skip || size < 10) return;
  const int64_t padding = APackets * AEncoder->frame_size - std::max(AEncoder->initial_padding, 0) - ASamples;
  if (padding < 0 || padding > INT32_MAX) return; // not the last packet
  for (int i = 0; i < 4; ++i) skip[4 + i] = uint8_t(padding >> (8 * i));
}
