#include "engine/audio/FlacFrames.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

namespace {

// The frame's CRCs: CRC-8 (x^8+x^2+x+1) of the header, CRC-16
// (x^16+x^15+x^2+1) of the whole frame; both start at 0, most significant
// bit first.
struct TCrcTables {
  std::array<uint8_t, 256> Crc8{};
  std::array<uint16_t, 256> Crc16{};
  TCrcTables() {
    for (unsigned i = 0; i < 256; ++i) {
      unsigned c8 = i, c16 = i << 8;
      for (int b = 0; b < 8; ++b) {
        c8 = (c8 & 0x80) ? (c8 << 1) ^ 0x07 : c8 << 1;
        c16 = (c16 & 0x8000) ? (c16 << 1) ^ 0x8005 : c16 << 1;
      }
      Crc8[i] = uint8_t(c8);
      Crc16[i] = uint16_t(c16);
    }
  }
};

const TCrcTables& Crc() {
  static const TCrcTables tables;
  return tables;
}

uint8_t Crc8(const uint8_t* AData, size_t ASize) {
  uint8_t c = 0;
  for (size_t i = 0; i < ASize; ++i) c = Crc().Crc8[c ^ AData[i]];
  return c;
}

uint16_t Crc16(const uint8_t* AData, size_t ASize) {
  const auto& t = Crc().Crc16;
  unsigned c = 0;
  for (size_t i = 0; i < ASize; ++i) c = (c << 8 & 0xFFFF) ^ t[(c >> 8) ^ AData[i]];
  return uint16_t(c);
}

// The header's number: UTF-8 extended to 36 bits. Returns its length.
int PutNumber(uint64_t AValue, uint8_t* AOut) {
  if (AValue < 0x80) {
    AOut[0] = uint8_t(AValue);
    return 1;
  }
  int bytes = 2;
  while (bytes < 7 && AValue >= (uint64_t(1) << (5 * bytes + 1))) ++bytes;
  for (int i = bytes - 1; i > 0; --i, AValue >>= 6) AOut[i] = uint8_t(0x80 | (AValue & 0x3F));
  AOut[0] = uint8_t((bytes == 7 ? 0xFE : (0xFF00 >> bytes) & 0xFF) | AValue);
  return bytes;
}

// The length of the number that starts with ALead (0: not a valid start).
int NumberLength(uint8_t ALead) {
  if (ALead < 0x80) return 1;
  for (int bytes = 2; bytes <= 7; ++bytes)
    if ((ALead & uint8_t(0xFF00 >> (bytes + 1))) == uint8_t(0xFF00 >> bytes)) return bytes;
  return 0;
}

} // namespace

bool RenumberFlacFrame(AVPacket* APacket, int64_t ANumber) {
  const uint8_t* d = APacket->data;
  const int size = APacket->size;
  // Sync code with a fixed block size, then the codes for the block size,
  // rate, channels and depth.
  if (!d || size < 8 || d[0] != 0xFF || d[1] != 0xF8 || ANumber < 0) return false;
  const int oldNumber = NumberLength(d[4]);
  if (oldNumber == 0) return false;
  const int blockCode = d[2] >> 4, rateCode = d[2] & 0x0F;
  const int extra = (blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0) + (rateCode == 12 ? 1 : rateCode >= 13 && rateCode <= 14 ? 2 : 0);
  const int oldHeader = 4 + oldNumber + extra; // without its CRC-8
  if (oldHeader + 1 + 2 > size) return false;
  uint8_t number[7];
  const int newNumber = PutNumber(uint64_t(ANumber), number);
  const int delta = newNumber - oldNumber;
  if (FF.av_packet_make_writable(APacket) < 0) return false;
  if (delta > 0 && FF.av_grow_packet(APacket, delta) < 0) return false;
  uint8_t* p = APacket->data;
  // The rest of the frame moves with the number's length (the extra codes
  // and the CRC-8 are rewritten below the move).
  const int oldRest = 4 + oldNumber;
  std::memmove(p + oldRest + delta, p + oldRest, size_t(size - oldRest));
  if (delta < 0) FF.av_shrink_packet(APacket, size + delta);
  std::memcpy(p + 4, number, size_t(newNumber));
  const int header = oldHeader + delta;
  p[header] = Crc8(p, size_t(header));
  const int total = APacket->size;
  const uint16_t crc = Crc16(p, size_t(total - 2));
  p[total - 2] = uint8_t(crc >> 8);
  p[total - 1] = uint8_t(crc);
  return true;
}

bool FlacSummaryFits(const AVCodecContext* AEncoder) {
  if (!AEncoder->codec || AEncoder->codec->id != AV_CODEC_ID_FLAC || AEncoder->extradata_size != 34) return false;
  TFlacSummary probe;
  return probe.Reset(AEncoder->sample_fmt, AEncoder->bits_per_raw_sample, AEncoder->ch_layout.nb_channels);
}

bool TFlacSummary::Reset(AVSampleFormat AFormat, int ABits, int AChannels) {
  FMd5 = TMd5();
  FSamples = 0;
  FMinFrame = INT_MAX;
  FMaxFrame = 0;
  FChannels = AChannels;
  if (AChannels <= 0 || AChannels > 8) return false;
  if (AFormat == AV_SAMPLE_FMT_S16 && ABits <= 16) {
    FWide = false;
    return true;
  }
  FWide = true;
  return AFormat == AV_SAMPLE_FMT_S32 && ABits == 24;
}

void TFlacSummary::AddSamples(const uint8_t* AData, int ASamples) {
  FSamples += ASamples;
  const size_t values = size_t(ASamples) * size_t(FChannels);
  if (!FWide) {
    FMd5.Update(AData, values * 2); // little-endian 16-bit samples as they are
    return;
  }
  // The top 24 bits of each 32-bit sample, as three little-endian bytes.
  const size_t chunk = sizeof FPacked / 3;
  for (size_t from = 0; from < values; from += chunk) {
    const size_t n = std::min(chunk, values - from);
    for (size_t i = 0; i < n; ++i) {
      int32_t v;
      std::memcpy(&v, AData + 4 * (from + i), 4);
      v >>= 8;
      FPacked[3 * i] = uint8_t(v);
      FPacked[3 * i + 1] = uint8_t(v >> 8);
      FPacked[3 * i + 2] = uint8_t(v >> 16);
    }
    FMd5.Update(FPacked, 3 * n);
  }
}

void TFlacSummary::AddFrame(int ABytes) {
  FMinFrame = std::min(FMinFrame, ABytes);
  FMaxFrame = std::max(FMaxFrame, ABytes);
}

void TFlacSummary::Fill(uint8_t* AInfo) {
  const int minFrame = FMinFrame == INT_MAX ? 0 : FMinFrame;
  for (int i = 0; i < 3; ++i) {
    AInfo[4 + i] = uint8_t(minFrame >> (16 - 8 * i));
    AInfo[7 + i] = uint8_t(FMaxFrame >> (16 - 8 * i));
  }
  // 36 bits of samples: the low four bits of byte 13, then bytes 14..17.
  const uint64_t n = uint64_t(FSamples) & 0xFFFFFFFFFull;
  AInfo[13] = uint8_t((AInfo[13] & 0xF0) | (n >> 32));
  for (int i = 0; i < 4; ++i) AInfo[14 + i] = uint8_t(n >> (24 - 8 * i));
  const auto md5 = FMd5.Final();
  std::memcpy(AInfo + 18, md5.data(), 16);
}
