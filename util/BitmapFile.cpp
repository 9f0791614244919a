/*
 * Writes and reads the BMP file form of TBitmap and supplies the format helpers it rests on.
 * Saving writes a 14-byte file header, a 40-byte info header, the 5:6:5 masks for 16-bit images or
 * the 3:3:2 palette for 8-bit ones, and then the pixel memory as it stands, because that memory is
 * already bottom-up with rows padded to 32 bits. Loading runs ReadBmpHeader, then BmpPixelFormat,
 * checks that the pixel data fits, reads and remaps any palette, and fills a fresh bitmap. That
 * bitmap replaces *this only after every row has been copied. Failures return false through Fail,
 * which fills the optional error text.
 */
#include "util/BitmapFile.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include <fmt/printf.h>

namespace {

// ---------------------------------------------------------------------------
// Little-endian helpers for the BMP form

void PutU16(std::vector<uint8_t>& b, uint16_t v) {
  // Low byte first, because every multi-byte field of the BMP form is little-endian.
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}
void PutU32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}
// The caller guarantees that p has 2 readable bytes (4 for GetU32); there is no bounds check here.
uint16_t GetU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The two compression codes the loader accepts: uncompressed, and uncompressed with explicit
// colour masks.
constexpr uint32_t BI_RGB_ = 0;
constexpr uint32_t BI_BITFIELDS_ = 3;
constexpr uint32_t FileHeaderSize = 14;
constexpr uint32_t InfoHeaderSize = 40;

bool Fail(std::string* AError, const std::string& AText) {
  if (AError) *AError = AText;
  return false;
}

} // namespace

// A 15-bit pixel occupies a full 16-bit word. A value outside the enum falls back to 24, the same
// default AVPixFmtOf uses.
int BitsPixelOf(TBMPPixelFormat AFormat) {
  switch (AFormat) {
  case pf8bit:
    return 8;
  case pf15bit:
  case pf16bit:
    return 16;
  case pf24bit:
    return 24;
  case pf32bit:
    return 32;
  }
  return 24;
}

// The layouts match BMP byte order: blue comes first in 24- and 32-bit pixels, and the 5:5:5 and
// 5:6:5 words are little-endian.
AVPixelFormat AVPixFmtOf(TBMPPixelFormat AFormat) {
  switch (AFormat) {
  case pf8bit:
    return AV_PIX_FMT_RGB8;
  case pf15bit:
    return AV_PIX_FMT_RGB555LE;
  case pf16bit:
    return AV_PIX_FMT_RGB565LE;
  case pf24bit:
    return AV_PIX_FMT_BGR24;
  case pf32bit:
    return AV_PIX_FMT_BGRA;
  }
  return AV_PIX_FMT_BGR24;
}

// Row bits are rounded up to a multiple of 32 and returned as bytes. For example, width 3 at 24
// bits is 72 bits, (72 + 31) / 32 = 3 words, so the stride is 12 bytes, of which 3 are padding.
// The product is taken in 64 bits so that a large width does not overflow int before the division.
int BitmapStride(int AWidth, TBMPPixelFormat AFormat) {
  return static_cast<int>((static_cast<int64_t>(AWidth) * BitsPixelOf(AFormat) + 31) / 32 * 4);
}

// Built once, on the first call, through a function-local static; the pointer stays valid for the
// life of the program. For example, index 0xFF gives (255, 255, 255), and red level 3 gives 3 *
// 255 / 7 = 109.
const TPaletteEntry* Palette332() {
  static const auto table = [] {
    std::vector<TPaletteEntry> t(256);
    for (int i = 0; i < 256; ++i) {
      t[i].Red = static_cast<uint8_t>(((i >> 5) & 7) * 255 / 7);
      t[i].Green = static_cast<uint8_t>(((i >> 2) & 7) * 255 / 7);
      t[i].Blue = static_cast<uint8_t>((i & 3) * 255 / 3);
      t[i].Reserved = 0;
    }
    return t;
  }();
  return table.data();
}

// Each channel is rounded to its nearest level. For R = 200: (1400 + 127) / 255 = 5, where 200 * 7
// / 255 is 5.49. For G = 128: (896 + 127) / 255 = 4, where 128 * 7 / 255 is 3.51.
uint8_t Palette332Index(uint8_t ARed, uint8_t AGreen, uint8_t ABlue) {
  const int r = (ARed * 7 + 127) / 255;
  const int g = (AGreen * 7 + 127) / 255;
  const int b = (ABlue * 3 + 127) / 255;
  return static_cast<uint8_t>((r << 5) | (g << 2) | b);
}

TBitmap::TBitmap(int AWidth, int AHeight, TBMPPixelFormat AFormat) : FPixelFormat(AFormat) {
  SetSize(AWidth, AHeight);
}

// A negative size throws and leaves the bitmap unchanged. A zero width or height is allowed and
// gives an empty buffer. assign replaces all old pixels with zeros.
void TBitmap::SetSize(int AWidth, int AHeight) {
  if (AWidth < 0 || AHeight < 0)
    throw std::invalid_argument(fmt::sprintf("Invalid bitmap size %dx%d", AWidth, AHeight));
  FWidth = AWidth;
  FHeight = AHeight;
  FBits.assign(static_cast<size_t>(BitmapStride(FWidth, FPixelFormat)) * static_cast<size_t>(FHeight), 0);
}

// When the format is unchanged the early return keeps the pixels. Otherwise the buffer is rebuilt
// at the new stride, and the old pixels are lost.
void TBitmap::SetPixelFormat(TBMPPixelFormat AFormat) {
  if (AFormat == FPixelFormat) return;
  FPixelFormat = AFormat;
  SetSize(FWidth, FHeight);
}

void TBitmap::FillBlack() {
  std::fill(FBits.begin(), FBits.end(), 0);
}

// Memory is bottom-up, so picture row Y is memory row FHeight-1-Y. With height 4, Y = 0 lands on
// memory row 3. Y must lie in [0, Height()); it is not checked.
uint8_t* TBitmap::ScanLine(int Y) {
  return FBits.data() + static_cast<size_t>(FHeight - 1 - Y) * static_cast<size_t>(Stride());
}

const uint8_t* TBitmap::ScanLine(int Y) const {
  return FBits.data() + static_cast<size_t>(FHeight - 1 - Y) * static_cast<size_t>(Stride());
}

// Only 16-bit images need masks, because 15-bit pixels saved as uncompressed 16-bit are read as
// 5:5:5 by the BMP rules. The pixel offset is 14 + 40 + 1024 = 1078 for 8-bit, 14 + 40 + 12 = 66
// for 16-bit, and 54 otherwise.
std::vector<uint8_t> TBitmap::SaveToBytes() const {
  const bool bitfields = FPixelFormat == pf16bit;
  const uint32_t colors = FPixelFormat == pf8bit ? 256 : 0;
  const uint32_t offBits = FileHeaderSize + InfoHeaderSize + (bitfields ? 12 : 0) + colors * 4;
  const uint32_t imageSize = static_cast<uint32_t>(FBits.size());
  std::vector<uint8_t> b;
  b.reserve(offBits + imageSize);
  // BITMAPFILEHEADER
  b.push_back('B');
  b.push_back('M');
  // The total file size, then two reserved zero words, then the offset of the pixel data.
  PutU32(b, offBits + imageSize);
  PutU16(b, 0);
  PutU16(b, 0);
  PutU32(b, offBits);
  // BITMAPINFOHEADER; a positive height means bottom-up rows.
  PutU32(b, InfoHeaderSize);
  PutU32(b, static_cast<uint32_t>(FWidth));
  PutU32(b, static_cast<uint32_t>(FHeight));
  PutU16(b, 1);
  PutU16(b, static_cast<uint16_t>(BitsPixel()));
  PutU32(b, bitfields ? BI_BITFIELDS_ : BI_RGB_);
  PutU32(b, imageSize);
  // The horizontal and vertical resolution fields, in pixels per metre.
  PutU32(b, 2835);
  PutU32(b, 2835);
  // The palette holds 256 colours for 8-bit images and none otherwise. The next field, important
  // colours, is 0, meaning all of them.
  PutU32(b, colors);
  PutU32(b, 0);
  if (bitfields) {
    PutU32(b, 0xF800);
    PutU32(b, 0x07E0);
    PutU32(b, 0x001F);
  }
  // Each palette entry is written blue, green, red, then a zero byte, matching TPaletteEntry and
  // the loader's reading order.
  if (FPixelFormat == pf8bit) {
    const TPaletteEntry* pal = Palette332();
    for (int i = 0; i < 256; ++i) {
      b.push_back(pal[i].Blue);
      b.push_back(pal[i].Green);
      b.push_back(pal[i].Red);
      b.push_back(0);
    }
  }
  // The pixel memory is appended as is, padding included, since its row order and stride are
  // already those of the file.
  b.insert(b.end(), FBits.begin(), FBits.end());
  return b;
}

// All bytes are built before the file is opened. The stream state is checked again after close, so
// a failed write or flush is reported as well as a failed create.
bool TBitmap::SaveToFile(const std::string& AFileName, std::string* AError) const {
  const std::vector<uint8_t> bytes = SaveToBytes();
  std::ofstream out(AFileName, std::ios::binary | std::ios::trunc);
  if (!out) return Fail(AError, "Cannot create file \"" + AFileName + "\"");
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return Fail(AError, "Cannot write file \"" + AFileName + "\"");
  return true;
}

bool TBitmap::LoadFromFile(const std::string& AFileName, std::string* AError) {
  std::ifstream in(AFileName, std::ios::binary);
  if (!in) return Fail(AError, "Cannot open file \"" + AFileName + "\"");
  // The whole file is read into memory before parsing. Only bad() is checked afterwards, because
  // reaching the end of the file is the normal way the read stops.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail(AError, "Cannot read file \"" + AFileName + "\"");
  return LoadFromBytes(bytes.data(), bytes.size(), AError);
}

namespace {

// The headers of a BMP file, as far as the loader reads them.
struct TBmpHeader {
  // OffBits is the pixel data offset from the start of the file. Masks is filled only for the
  // masked compression.
  uint32_t OffBits = 0;
  uint32_t HeaderSize = 0;
  int32_t Width = 0;
  int32_t RawHeight = 0; // below 0: rows stored top-down
  uint16_t BitCount = 0;
  uint32_t Compression = 0;
  uint32_t ColorsUsed = 0;
  uint32_t Masks[3] = {0, 0, 0};
};

// The buffer must hold at least both headers and start with "BM". The size test on the info header
// keeps every later read at info + 40 inside the buffer. INT32_MIN is rejected because negating it
// overflows. The width cap keeps even a 32-bit stride within int.
bool ReadBmpHeader(const uint8_t* AData, size_t ASize, TBmpHeader& AHeader, std::string* AError) {
  if (ASize < FileHeaderSize + InfoHeaderSize || AData[0] != 'B' || AData[1] != 'M')
    return Fail(AError, "Bitmap image is not valid");
  AHeader.OffBits = GetU32(AData + 10);
  const uint8_t* info = AData + FileHeaderSize;
  AHeader.HeaderSize = GetU32(info);
  if (AHeader.HeaderSize < InfoHeaderSize || AHeader.HeaderSize > ASize - FileHeaderSize)
    return Fail(AError, "Bitmap image is not valid");
  AHeader.Width = static_cast<int32_t>(GetU32(info + 4));
  AHeader.RawHeight = static_cast<int32_t>(GetU32(info + 8));
  const uint16_t planes = GetU16(info + 12);
  AHeader.BitCount = GetU16(info + 14);
  AHeader.Compression = GetU32(info + 16);
  AHeader.ColorsUsed = GetU32(info + 32);
  if (planes != 1) return Fail(AError, "Bitmap image is not valid");
  const int32_t width = AHeader.Width, rawHeight = AHeader.RawHeight;
  if (width <= 0 || rawHeight == 0 || rawHeight == std::numeric_limits<int32_t>::min() ||
      width > (std::numeric_limits<int>::max() - 31) / 32)
    return Fail(AError, fmt::sprintf("Invalid bitmap size %dx%d", width, rawHeight));
  if (AHeader.Compression != BI_RGB_ && AHeader.Compression != BI_BITFIELDS_)
    return Fail(AError, fmt::sprintf("Unsupported bitmap compression %d", AHeader.Compression));
  // 54 bytes were checked already; the three masks need 12 more.
  if (AHeader.Compression == BI_BITFIELDS_) {
    // The masks follow a 40-byte header and sit at the same place inside the
    // longer headers.
    if (ASize < FileHeaderSize + InfoHeaderSize + 12) return Fail(AError, "Bitmap image is not valid");
    for (int i = 0; i < 3; ++i) AHeader.Masks[i] = GetU32(info + InfoHeaderSize + 4 * i);
  }
  return true;
}

// The bitmap format of the file's pixels.
bool BmpPixelFormat(const TBmpHeader& AHeader, TBMPPixelFormat& AFormat, std::string* AError) {
  const uint32_t* masks = AHeader.Masks;
  const bool rgb = AHeader.Compression == BI_RGB_;
  switch (AHeader.BitCount) {
  case 8:
    if (!rgb) return Fail(AError, "Unsupported bitmap compression 3");
    AFormat = pf8bit;
    return true;
  case 16:
    if (rgb || (masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F))
      AFormat = pf15bit;
    else if (masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F)
      AFormat = pf16bit;
    else
      return Fail(AError, "Unsupported bitmap bit fields");
    return true;
  case 24:
    if (!rgb) return Fail(AError, "Unsupported bitmap compression 3");
    AFormat = pf24bit;
    return true;
  case 32:
    if (!rgb && !(masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF))
      return Fail(AError, "Unsupported bitmap bit fields");
    AFormat = pf32bit;
    return true;
  default:
    return Fail(AError, fmt::sprintf("Unsupported bitmap bit count %d", AHeader.BitCount));
  }
}

// An 8-bit image may carry any palette: its colours are mapped onto ours.
bool ReadBmpPalette(const uint8_t* AData, const TBmpHeader& AHeader, uint8_t ARemap[256],
                    std::string* AError) {
  // A count of 0 means a full palette of 256 entries. The palette sits right after the info header
  // and must end at or before the pixel data. Because the caller has already checked OffBits
  // against the buffer size, every entry read stays inside the buffer.
  const uint32_t count = AHeader.ColorsUsed == 0 ? 256 : AHeader.ColorsUsed;
  const uint64_t palOffset = FileHeaderSize + static_cast<uint64_t>(AHeader.HeaderSize);
  if (count > 256 || palOffset + 4ull * count > AHeader.OffBits)
    return Fail(AError, "Bitmap palette is not valid");
  // Each file colour maps to the nearest 3:3:2 index. Indices past the file's count map to 0, so
  // out-of-palette pixels turn black.
  for (int i = 0; i < 256; ++i) {
    if (static_cast<uint32_t>(i) < count) {
      const uint8_t* q = AData + palOffset + 4 * i;
      ARemap[i] = Palette332Index(q[2], q[1], q[0]);
    } else {
      ARemap[i] = 0;
    }
  }
  return true;
}

} // namespace

bool TBitmap::LoadFromBytes(const uint8_t* AData, size_t ASize, std::string* AError) {
  TBmpHeader header;
  TBMPPixelFormat format;
  if (!ReadBmpHeader(AData, ASize, header, AError) || !BmpPixelFormat(header, format, AError)) return false;
  const int width = header.Width;
  const bool topDown = header.RawHeight < 0;
  const int height = topDown ? -header.RawHeight : header.RawHeight;
  const uint32_t offBits = header.OffBits;

  // The sizes are computed in 64 bits. Checking offBits first keeps ASize - offBits from wrapping.
  // For example, a 3x2 24-bit image needs stride 12 and 24 bytes after offBits; any bytes beyond
  // that are ignored.
  const uint64_t stride = static_cast<uint64_t>(BitmapStride(width, format));
  const uint64_t imageBytes = stride * static_cast<uint64_t>(height);
  if (offBits > ASize || imageBytes > ASize - offBits) return Fail(AError, "Bitmap image is truncated");
  uint8_t remap[256];
  if (format == pf8bit && !ReadBmpPalette(AData, header, remap, AError)) return false;

  TBitmap result(width, height, format);
  const uint8_t* src = AData + offBits;
  // A bottom-up file's rows are copied in place. A top-down file's first row, the top of the
  // picture, goes to the last memory row.
  for (int row = 0; row < height; ++row) {
    // Memory row `row` of a bottom-up bitmap is picture row height-1-row.
    const int fileRow = topDown ? height - 1 - row : row;
    uint8_t* dst = result.FBits.data() + static_cast<size_t>(row) * stride;
    std::memcpy(dst, src + static_cast<size_t>(fileRow) * stride, stride);
    // Only the width in index bytes is remapped; padding bytes stay as copied.
    if (format == pf8bit)
      for (uint64_t x = 0; x < static_cast<uint64_t>(width); ++x) dst[x] = remap[dst[x]];
  }
  *this = std::move(result);
  return true;
}
