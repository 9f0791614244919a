// The device-independent bitmap and its BMP file form. Debian's ffmpeg reads
// the files we write as an independent check of headers, masks, palette and
// row order.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include <fmt/printf.h>

#include "tests/support/TestSupport.h"
#include "util/BitmapFile.h"

using testsupport::TTempDir;

namespace {

// The round-trip and decoder tests each run once for every format listed here.
const TBMPPixelFormat AllFormats[] = {pf8bit, pf15bit, pf16bit, pf24bit, pf32bit};

const char* FormatName(TBMPPixelFormat f) {
  switch (f) {
  case pf8bit:
    return "pf8bit";
  case pf15bit:
    return "pf15bit";
  case pf16bit:
    return "pf16bit";
  case pf24bit:
    return "pf24bit";
  case pf32bit:
    return "pf32bit";
  }
  return "?";
}

// Random pixels; the padding at the end of each row stays zero and the
// unused top bit of 5:5:5 pixels stays clear.
TBitmap RandomBitmap(int w, int h, TBMPPixelFormat f, unsigned seed) {
  TBitmap b(w, h, f);
  std::mt19937 rnd(seed);
  // Counts only the bytes that hold pixels, rounded up to whole bytes, so the row padding up to
  // Stride() is never written: width 5 at 24 bits fills 15 of the 16 row bytes.
  const int pixelBytes = (w * b.BitsPixel() + 7) / 8;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int i = 0; i < pixelBytes; ++i) row[i] = static_cast<uint8_t>(rnd());
    // A 5:5:5 pixel is stored little-endian, so its unused bit 15 is the top bit of the second
    // byte, at offset 2x+1.
    if (f == pf15bit)
      for (int x = 0; x < w; ++x) row[2 * x + 1] &= 0x7F;
  }
  return b;
}

struct TRGB {
  int R, G, B;
};

// The colour of pixel (x, y) counted from the top.
TRGB PixelColour(const TBitmap& b, int x, int y) {
  const uint8_t* row = b.ScanLine(y);
  switch (b.PixelFormat()) {
  case pf8bit: {
    const TPaletteEntry& e = Palette332()[row[x]];
    return {e.Red, e.Green, e.Blue};
  }
  case pf15bit: {
    // Two bytes are read little-endian, then each 5-bit field is widened by n * 255 / 31, which
    // turns 31 into 255 and 16 into 131; the 6-bit green of 5:6:5 uses 63 the same way, so 32
    // becomes 129.
    const int v = row[2 * x] | (row[2 * x + 1] << 8);
    return {((v >> 10) & 31) * 255 / 31, ((v >> 5) & 31) * 255 / 31, (v & 31) * 255 / 31};
  }
  case pf16bit: {
    const int v = row[2 * x] | (row[2 * x + 1] << 8);
    return {((v >> 11) & 31) * 255 / 31, ((v >> 5) & 63) * 255 / 63, (v & 31) * 255 / 31};
  }
  case pf24bit:
    // 24- and 32-bit pixels are stored blue, green, red, so red sits at the highest offset, and
    // the fourth byte of a 32-bit pixel is ignored.
    return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
  case pf32bit:
    return {row[4 * x + 2], row[4 * x + 1], row[4 * x]};
  }
  return {0, 0, 0};
}

} // namespace

// Each row is rounded up to a multiple of 4 bytes, so 5 pixels of 3 bytes take 16 and three rows
// take 48; picture row 0 then starts 2 * 16 = 32 bytes into Bits().
TEST(TBitmap, RowsAreBottomUpAndPadded) {
  TBitmap b(5, 3, pf24bit);
  EXPECT_EQ(b.Stride(), 16); // 15 bytes padded to 32 bits
  EXPECT_EQ(b.SizeBytes(), 48u);
  // The top row of the picture is the last row in memory.
  EXPECT_EQ(b.ScanLine(0), b.Bits() + 32);
  EXPECT_EQ(b.ScanLine(2), b.Bits());

  struct TStride {
    TBMPPixelFormat F;
    int Width, Stride;
  };
  // Each case traces the same rounding: 1 byte becomes 4, 5 become 8, 3 pixels of 2 bytes (6)
  // become 8, 321 * 3 = 963 becomes 964, and 3 * 4 = 12 is already aligned.
  for (const auto& s : {TStride{pf8bit, 1, 4}, TStride{pf8bit, 5, 8}, TStride{pf15bit, 3, 8},
                        TStride{pf16bit, 2, 4}, TStride{pf24bit, 321, 964}, TStride{pf32bit, 3, 12}})
    EXPECT_EQ(BitmapStride(s.Width, s.F), s.Stride) << FormatName(s.F) << " " << s.Width;
}

TEST(TBitmap, Palette332) {
  const TPaletteEntry* p = Palette332();
  EXPECT_EQ(p[0].Red + p[0].Green + p[0].Blue, 0);
  EXPECT_EQ(p[255].Red + p[255].Green + p[255].Blue, 3 * 255);
  // RRRGGGBB, the layout of the 8-bit RGB pixel format.
  EXPECT_EQ(p[0xE0].Red, 255);
  EXPECT_EQ(p[0xE0].Green + p[0xE0].Blue, 0);
  EXPECT_EQ(p[0x1C].Green, 255);
  EXPECT_EQ(p[0x03].Blue, 255);
  // Every entry's colour must map back to its own index, which also shows that no two entries
  // share a colour.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(Palette332Index(p[i].Red, p[i].Green, p[i].Blue), i);
}

TEST(TBitmap, BMPRoundTripForOddWidths) {
  TTempDir dir;
  for (TBMPPixelFormat f : AllFormats) {
    // Every width here needs row padding in all formats but 32 bits, e.g. width 1 at 24 bits pads
    // 3 bytes to 4.
    for (int w : {1, 3, 5, 7}) {
      SCOPED_TRACE(fmt::sprintf("%s width %d", FormatName(f), w));
      const TBitmap original = RandomBitmap(w, 3, f, static_cast<unsigned>(w * 10 + f));
      const std::string file = dir / fmt::sprintf("%s_%d.bmp", FormatName(f), w);
      std::string err;
      ASSERT_TRUE(original.SaveToFile(file, &err)) << err;

      const std::string bytes = testsupport::ReadFile(file);
      // The 54 header bytes are followed by 256 palette entries of 4 bytes for 8 bits, or three
      // 4-byte colour masks for 5:6:5, then the padded rows; width 5 at 24 bits gives 54 + 16 * 3
      // = 102 bytes.
      const size_t extra = f == pf8bit ? 1024 : f == pf16bit ? 12 : 0;
      EXPECT_EQ(bytes.size(), 54 + extra + static_cast<size_t>(original.Stride()) * 3);

      // Starting from another size and format shows that loading replaces both.
      TBitmap loaded(2, 2, pf32bit);
      ASSERT_TRUE(loaded.LoadFromFile(file, &err)) << err;
      EXPECT_EQ(loaded.PixelFormat(), f);
      EXPECT_EQ(loaded.Width(), w);
      EXPECT_EQ(loaded.Height(), 3);
      EXPECT_TRUE(loaded == original);
    }
  }
}

// ffmpeg turns each file into raw rgb24, with rows from top to bottom and channels in red, green,
// blue order, which is what PixelColour reads from the bitmap.
TEST(TBitmap, FilesReadByAnotherDecoder) {
  TTempDir dir;
  for (TBMPPixelFormat f : AllFormats) {
    SCOPED_TRACE(FormatName(f));
    const int w = 5, h = 3;
    const TBitmap b = RandomBitmap(w, h, f, 7u + f);
    const std::string file = dir / fmt::sprintf("%s.bmp", FormatName(f));
    const std::string raw = dir / fmt::sprintf("%s.rgb", FormatName(f));
    ASSERT_TRUE(b.SaveToFile(file));
    ASSERT_TRUE(testsupport::MakeMedia({"-i", file, "-f", "rawvideo", "-pix_fmt", "rgb24", raw}));
    const std::string rgb = testsupport::ReadFile(raw);
    ASSERT_EQ(rgb.size(), static_cast<size_t>(w * h * 3));
    // 5- and 6-bit channels may be widened by shifting or by replicating bits.
    const int tolerance = (f == pf15bit || f == pf16bit) ? 8 : 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const TRGB want = PixelColour(b, x, y);
        // Raw frames have no row padding, so pixel (x, y) starts at (y * 5 + x) * 3.
        const uint8_t* got = reinterpret_cast<const uint8_t*>(rgb.data()) + (y * w + x) * 3;
        EXPECT_NEAR(got[0], want.R, tolerance) << x << "," << y;
        EXPECT_NEAR(got[1], want.G, tolerance) << x << "," << y;
        EXPECT_NEAR(got[2], want.B, tolerance) << x << "," << y;
      }
  }
}

TEST(TBitmap, ReadsTopDownFilesAndForeignPalettes) {
  // A top-down file: negative height, rows in picture order.
  const TBitmap original = RandomBitmap(3, 3, pf24bit, 1);
  std::vector<uint8_t> bytes = original.SaveToBytes();
  const int32_t negative = -3;
  // Offset 22 holds the height; the rows after the 54 header bytes are then rewritten in picture
  // order to match the negative height.
  std::memcpy(&bytes[22], &negative, 4);
  const int stride = original.Stride();
  for (int y = 0; y < 3; ++y) std::memcpy(&bytes[54 + y * stride], original.ScanLine(y), stride);
  TBitmap loaded;
  ASSERT_TRUE(loaded.LoadFromBytes(bytes.data(), bytes.size()));
  EXPECT_TRUE(loaded == original);

  // An 8-bit file with a palette of its own: colours are mapped onto 3:3:2.
  TBitmap indexed(3, 1, pf8bit);
  indexed.ScanLine(0)[0] = 0;
  indexed.ScanLine(0)[1] = 1;
  indexed.ScanLine(0)[2] = 2;
  bytes = indexed.SaveToBytes();
  // BMP palette entries are blue, green, red and a reserved byte, so the first entry is red; in
  // RRRGGGBB, red maps to 0xE0, white to 0xFF and blue to 0x03.
  const uint8_t palette[3][4] = {{0, 0, 255, 0}, {255, 255, 255, 0}, {255, 0, 0, 0}}; // red, white, blue
  std::memcpy(&bytes[54], palette, sizeof palette);
  ASSERT_TRUE(loaded.LoadFromBytes(bytes.data(), bytes.size()));
  EXPECT_EQ(loaded.ScanLine(0)[0], 0xE0);
  EXPECT_EQ(loaded.ScanLine(0)[1], 0xFF);
  EXPECT_EQ(loaded.ScanLine(0)[2], 0x03);
}

TEST(TBitmap, RejectsBrokenFiles) {
  const std::vector<uint8_t> good = RandomBitmap(3, 3, pf24bit, 2).SaveToBytes();
  auto patched = [&](size_t AOffset, uint32_t AValue, int ABytes) {
    std::vector<uint8_t> b = good;
    for (int i = 0; i < ABytes; ++i) b[AOffset + i] = static_cast<uint8_t>(AValue >> (8 * i));
    return b;
  };
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
  };
  // The offsets are 0 for the signature, 10 for the start of pixel data, 14 for the info header
  // size, 18 for width, 22 for height, 28 for bits per pixel and 30 for compression; patched
  // writes them little-endian into a copy.
  const TCase cases[] = {
      {"truncated pixels", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 30)},
      {"not BM", patched(0, 'X', 1)},
      {"zero width", patched(18, 0, 4)},
      {"zero height", patched(22, 0, 4)},
      {"huge height", patched(22, 0x7FFFFFFF, 4)},
      {"RLE compression", patched(30, 1, 4)},
      {"4 bits per pixel", patched(28, 4, 2)},
      {"short info header", patched(14, 12, 4)},
      {"pixel data past the end", patched(10, 0xFFFFFFF0u, 4)},
  };
  for (const auto& c : cases) {
    // Each case starts from a 1x1 8-bit bitmap, so the checks below show that a failed load
    // reports why and leaves the bitmap as it was.
    TBitmap b(1, 1, pf8bit);
    std::string err;
    EXPECT_FALSE(b.LoadFromBytes(c.Bytes.data(), c.Bytes.size(), &err)) << c.Name;
    EXPECT_FALSE(err.empty()) << c.Name;
    EXPECT_EQ(b.Width(), 1) << c.Name << ": a failed load changed the bitmap";
    EXPECT_EQ(b.PixelFormat(), pf8bit) << c.Name;
  }
}
