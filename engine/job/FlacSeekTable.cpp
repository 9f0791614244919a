/*
 * Adds a SEEKTABLE to a finished FLAC file in place. ReadHeader walks the metadata block headers
 * with plain reads. FindPoints has the media library's FLAC demuxer locate the frames.
 * AddFlacSeekTable then overwrites the file's first PADDING block with a SEEKTABLE block followed
 * by a smaller PADDING block of the same total size. ReadHeader must run first: its sample count
 * and rate set the spacing, FramesAt is the base of each point's offset, and the padding's
 * position and size decide where the table goes and how many points fit.
 */
#include "engine/job/FlacSeekTable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "medialib/UnicodeProtocol.h"
#include "util/FFPtr.h"
#include "util/FFUtils.h"
#include "util/FileUtils.h"

namespace {

// Each point is an 8-byte first sample, an 8-byte offset from the first frame and a 2-byte sample
// count.
constexpr int KPointBytes = 18;
enum : int { KStreamInfo = 0, KPadding = 1, KSeekTable = 3 };

// Closes the descriptor on every return path of AddFlacSeekTable; a failed open leaves -1, which
// is not closed.
struct TFdClose {
  int Fd;
  ~TFdClose() {
    if (Fd >= 0) ::close(Fd);
  }
};

// Big-endian: the bytes 01 02 03 read with ABytes 3 give 0x010203.
uint64_t ReadBE(const uint8_t* AData, int ABytes) {
  uint64_t v = 0;
  for (int i = 0; i < ABytes; ++i) v = v << 8 | AData[i];
  return v;
}

void PutBE(std::string& AOut, uint64_t AValue, int ABytes) {
  for (int shift = 8 * (ABytes - 1); shift >= 0; shift -= 8) AOut += char((AValue >> shift) & 0xFF);
}

// What the metadata blocks say: the samples and their rate, where the
// padding is and where the frames begin.
struct THeader {
  int64_t Samples = 0;
  int Rate = 0;
  int64_t PaddingAt = -1; // offset of the padding block's header
  int64_t PaddingBytes = 0;
  bool PaddingLast = false;
  bool HasTable = false;
  int64_t FramesAt = 0;
};

// Each block header holds a last-block flag in the top bit, a 7-bit type and a 24-bit body length.
// Blocks are skipped by that length until the flagged one. A short read or missing "fLaC" fails
// the whole header. FramesAt ends as the byte just after the last block, where the frames begin.
bool ReadHeader(int AFd, THeader& AHeader) {
  uint8_t head[4];
  if (::pread(AFd, head, 4, 0) != 4 || std::memcmp(head, "fLaC", 4) != 0) return false;
  int64_t pos = 4;
  for (bool last = false; !last;) {
    uint8_t block[4 + 18];
    if (::pread(AFd, block, 4, pos) != 4) return false;
    last = block[0] & 0x80;
    const int type = block[0] & 0x7F;
    const int64_t length = int64_t(ReadBE(block + 1, 3));
    if (type == KStreamInfo) {
      if (length < 18 || ::pread(AFd, block + 4, 18, pos + 4) != 18) return false;
      // Bytes 10 to 17 of STREAMINFO hold the 20-bit sample rate at the top and the 36-bit total
      // sample count at the bottom; a count of 0 (unknown) makes AddFlacSeekTable leave the file
      // alone.
      const uint64_t bits = ReadBE(block + 4 + 10, 8);
      AHeader.Rate = int(bits >> 44);
      AHeader.Samples = int64_t(bits & 0xFFFFFFFFFull);
    } else if (type == KPadding && AHeader.PaddingAt < 0) {
      AHeader.PaddingAt = pos;
      AHeader.PaddingBytes = length;
      AHeader.PaddingLast = last;
    } else if (type == KSeekTable) {
      AHeader.HasTable = true;
    }
    pos += 4 + length;
  }
  AHeader.FramesAt = pos;
  return true;
}

struct TPoint {
  int64_t Sample, Offset, Samples;
};

// The frame that holds each point's first sample, by the library's parser.
std::string FindPoints(const std::string& AFile, const THeader& AHeader, int64_t ASpacing,
                       std::vector<TPoint>& APoints) {
  AVFormatContext* raw = nullptr;
  // A path such as "file:./song.flac" is that file, not a protocol's name.
  int ret = FFOpenInputFile(&raw, NameOfFile(AFile), FF.av_find_input_format("flac"), nullptr);
  TMediaInputPtr ic(raw);
  if (ret < 0) return MediaErrorDescription(ret);
  // The cover pictures are streams of their own.
  int audio = -1;
  for (unsigned i = 0; i < ic->nb_streams && audio < 0; ++i)
    if (ic->streams[i]->codecpar->codec_id == AV_CODEC_ID_FLAC) audio = int(i);
  if (audio < 0) return "it is no FLAC file";
  const AVRational tb = ic->streams[audio]->time_base;
  TPacketPtr pkt = MakePacket();
  // The next sample, a multiple of ASpacing, that still needs a point.
  int64_t next = 0;
  while ((ret = FF.av_read_frame(ic.get(), pkt.get())) >= 0) {
    if (pkt->stream_index != audio) {
      FF.av_packet_unref(pkt.get());
      continue;
    }
    const bool timed = pkt->pts != AV_NOPTS_VALUE;
    const int64_t first = FF.av_rescale_q(pkt->pts, tb, AVRational{1, AHeader.Rate});
    const int64_t count = FF.av_rescale_q(pkt->duration, tb, AVRational{1, AHeader.Rate});
    const int64_t pos = pkt->pos;
    FF.av_packet_unref(pkt.get());
    // A packet with no time, or one placed inside the metadata, fails the whole search rather than
    // giving a wrong offset.
    if (!timed || pos < AHeader.FramesAt) return "its frames cannot be placed";
    // Only the frame that holds the boundary gets a point. At 44100 Hz with 4096-sample frames and
    // a spacing of 441000, frame 0 is kept, and next becomes 441000. Frames ending at or before it
    // are skipped. The frame starting at 438272 and ending at 442368 is kept, and next becomes
    // 882000.
    if (first + count <= next) continue;
    APoints.push_back({first, pos - AHeader.FramesAt, count});
    while (next < first + count) next += ASpacing;
  }
  return ret == AVERROR_EOF ? std::string() : MediaErrorDescription(ret);
}

} // namespace

// 25 seconds needs ceil(2.5) + 1 = 4 points, so 4 + 4 * 18 = 76 bytes.
int64_t FlacSeekTableBytes(double ASeconds) {
  if (!(ASeconds > 0)) return 0;
  return 4 + KPointBytes * (int64_t(std::ceil(ASeconds / KFlacSeekSpacing)) + 1);
}

std::string AddFlacSeekTable(const std::string& AFile) {
  TFdClose fd{::open(AFile.c_str(), O_RDWR | O_CLOEXEC)};
  if (fd.Fd < 0) return std::strerror(errno);
  THeader h;
  if (!ReadHeader(fd.Fd, h)) return "it is no FLAC file";
  // The new padding block needs its own header.
  const int64_t room = (h.PaddingBytes - 4) / KPointBytes;
  // Each of these cases returns "" and leaves the file unchanged; it is not an error.
  if (h.HasTable || h.PaddingAt < 0 || room < 1 || h.Samples <= 0 || h.Rate <= 0) return {};
  const int64_t wanted =
      (h.Samples + int64_t(KFlacSeekSpacing) * h.Rate - 1) / (int64_t(KFlacSeekSpacing) * h.Rate);
  // With 30 s at 44100 Hz (1,323,000 samples), 3 points are wanted. If room is only 2, the spacing
  // grows to ceil(1,323,000 / 2) = 661,500 samples, which gives points at frame 0 and at the frame
  // holding sample 661,500.
  const int64_t spacing = wanted <= room ? int64_t(KFlacSeekSpacing) * h.Rate : (h.Samples + room - 1) / room;
  std::vector<TPoint> points;
  if (std::string reason = FindPoints(AFile, h, spacing, points); !reason.empty()) return reason;
  // More points than room would overrun the padding; such a file, like one with no frames, is left
  // unchanged.
  if (points.empty() || int64_t(points.size()) > room) return {};

  std::string blocks;
  // The last-block flag is never set here, because a PADDING block always follows the table.
  blocks += char(KSeekTable);
  PutBE(blocks, uint64_t(points.size()) * KPointBytes, 3);
  for (const TPoint& p : points) {
    PutBE(blocks, uint64_t(p.Sample), 8);
    PutBE(blocks, uint64_t(p.Offset), 8);
    PutBE(blocks, uint64_t(p.Samples), 2);
  }
  // rest = PaddingBytes - 4 - 18n, which room keeps at 0 or more. The table and the new padding
  // together then take 4 + PaddingBytes bytes, exactly the old padding block, so no frame moves.
  const int64_t rest = h.PaddingBytes - int64_t(blocks.size());
  blocks += char(KPadding | (h.PaddingLast ? 0x80 : 0));
  PutBE(blocks, uint64_t(rest), 3);
  // Written from the old padding header's offset; padding bytes past the new header are left as
  // they were.
  if (::pwrite(fd.Fd, blocks.data(), blocks.size(), h.PaddingAt) != ssize_t(blocks.size()))
    return std::strerror(errno);
  return {};
}
