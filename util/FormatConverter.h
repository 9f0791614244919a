// The picture <-> bitmap converter: a picture of the media libraries in
// any pixel format to a bitmap of one of the bitmap formats and back,
// through the scaler.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "util/BitmapFile.h"
#include "util/FFApi.h"

// A picture of the media libraries: up to four planes and their line sizes.
struct TPicture {
  uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
  int linesize[4] = {0, 0, 0, 0};
};
TPicture PictureOf(const AVFrame* AFrame);

// Description of the last converted picture in bitmap layout (top-down).
struct TDIBInfo {
  int Type = 0;
  int Width = 0;
  int Height = 0;
  int WidthBytes = 0;
  int Planes = 0;
  int BitsPixel = 0;
  uint8_t* Bits = nullptr;
};

// Raised for an invalid bit depth and for using the converter's copies
// before a successful conversion.
class EFormatConverterError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TFormatConverter {
public:
  TFormatConverter();
  ~TFormatConverter();
  TFormatConverter(const TFormatConverter&) = delete;
  TFormatConverter& operator=(const TFormatConverter&) = delete;

  // 8, 15, 16, 24 or 32; anything else raises "Invalid BitsPixel %d".
  // 15-bit bitmaps read back 16.
  int BitsPixel() const { return FBitsPixel; }
  void SetBitsPixel(int AValue);
  TBMPPixelFormat BMPPixFmt() const { return FBMPPixFmt; }
  void SetBMPPixFmt(TBMPPixelFormat AValue);
  AVPixelFormat AVPixFmt() const { return FAVPixFmt; }

  TBitmap& Bitmap() { return FBitmap; }
  const TDIBInfo& DIB() const { return FDIB; }
  const TPicture& RGBPicture() const { return FRGBPicture; }
  // The picture that holds bitmap-layout data after the last conversion:
  // RGBPicture, or a copy of the caller's plane pointers when the caller's
  // picture already had the bitmap layout; null before.
  const TPicture* RGBPictureRef() const { return FRGBPictureRef; }
  const std::string& LastErrMsg() const { return FLastErrMsg; }

  bool PictureToRGB(const TPicture& APicture, AVPixelFormat APixFmt, int AWidth, int AHeight,
                    bool AToBitmap = true);
  void RGBToBitmap();
  void BitmapToRGB();
  bool RGBToPicture(TPicture& APicture, AVPixelFormat APixFmt, int AWidth, int AHeight);

private:
  int FBitsPixel = 24;
  AVPixelFormat FAVPixFmt = AV_PIX_FMT_BGR24;
  TBMPPixelFormat FBMPPixFmt = pf24bit;
  TBitmap FBitmap;
  TDIBInfo FDIB;
  struct TAlignedDelete {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, TAlignedDelete> FRGBBuffer;
  size_t FRGBBufSize = 0;
  TPicture FRGBPicture;
  TPicture FCallerPicture;
  const TPicture* FRGBPictureRef = nullptr;
  SwsContext* FtoRGB_convert_ctx = nullptr;
  SwsContext* FfromRGB_convert_ctx = nullptr;
  std::string FLastErrMsg;

  void ApplyFormat();
  void RequireRef(const char* AOperation) const;
};
