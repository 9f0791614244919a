// A plain bottom-up device-independent bitmap, its pixel formats with the
// fixed 8-bit palette, and its BMP file form. Nothing here needs the media
// libraries loaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/FFApi.h"

enum TBMPPixelFormat { pf8bit, pf15bit, pf16bit, pf24bit, pf32bit };

// Bits per pixel of a bitmap format (15-bit pixels take 16 bits).
int BitsPixelOf(TBMPPixelFormat AFormat);
// The media library pixel format with the same memory layout.
AVPixelFormat AVPixFmtOf(TBMPPixelFormat AFormat);
// Bytes per row, padded to 32 bits.
int BitmapStride(int AWidth, TBMPPixelFormat AFormat);

struct TPaletteEntry {
  uint8_t Blue, Green, Red, Reserved;
};
// The fixed 8-bit palette: index = RRRGGGBB (3:3:2), the layout of
// AV_PIX_FMT_RGB8.
const TPaletteEntry* Palette332();
// Index of the 3:3:2 colour nearest to (R, G, B).
uint8_t Palette332Index(uint8_t ARed, uint8_t AGreen, uint8_t ABlue);

// A device-independent bitmap: rows padded to 32 bits and stored bottom-up
// (the last picture row first in memory); 8-bit bitmaps use Palette332.
class TBitmap {
public:
  TBitmap() = default;
  TBitmap(int AWidth, int AHeight, TBMPPixelFormat AFormat);

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  TBMPPixelFormat PixelFormat() const { return FPixelFormat; }
  int BitsPixel() const { return BitsPixelOf(FPixelFormat); }
  int Stride() const { return BitmapStride(FWidth, FPixelFormat); }
  bool Empty() const { return FWidth == 0 || FHeight == 0; }

  // A change of size or format re-creates the pixels, all zero (black).
  void SetSize(int AWidth, int AHeight);
  void SetPixelFormat(TBMPPixelFormat AFormat);
  void FillBlack();

  // The whole pixel memory, bottom row first.
  uint8_t* Bits() { return FBits.data(); }
  const uint8_t* Bits() const { return FBits.data(); }
  size_t SizeBytes() const { return FBits.size(); }
  // Row Y counted from the top of the picture.
  uint8_t* ScanLine(int Y);
  const uint8_t* ScanLine(int Y) const;

  // BMP file (BITMAPFILEHEADER + BITMAPINFOHEADER). False with AError filled
  // on failure; a failed load leaves the bitmap unchanged.
  bool SaveToFile(const std::string& AFileName, std::string* AError = nullptr) const;
  bool LoadFromFile(const std::string& AFileName, std::string* AError = nullptr);
  std::vector<uint8_t> SaveToBytes() const;
  bool LoadFromBytes(const uint8_t* AData, size_t ASize, std::string* AError = nullptr);

  bool operator==(const TBitmap& AOther) const = default;

private:
  int FWidth = 0;
  int FHeight = 0;
  TBMPPixelFormat FPixelFormat = pf24bit;
  std::vector<uint8_t> FBits;
};
