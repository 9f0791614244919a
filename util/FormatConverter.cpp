/*
 * Converts a picture of the media libraries between any pixel format and the bitmap's pixel format
 * through the scaler, using one bitmap, one 64-byte aligned buffer and two cached scaler contexts
 * per converter. PictureToRGB picks the data picture, which is either the converter's own buffer
 * or the caller's planes when their layout already matches, and records it in FDIB and
 * FRGBPictureRef. RGBToBitmap, BitmapToRGB and RGBToPicture all work from that reference and raise
 * until a conversion has succeeded. Changing the pixel format clears the reference through
 * ApplyFormat, so a new PictureToRGB must come before the copies are used again.
 */
#include "util/FormatConverter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fmt/printf.h>

#include "util/FFUtils.h"

// Copies only the first four plane pointers and line sizes. A null frame gives a picture whose
// pointers are all null.
TPicture PictureOf(const AVFrame* AFrame) {
  TPicture p;
  if (!AFrame) return p;
  for (int i = 0; i < 4; ++i) {
    p.data[i] = AFrame->data[i];
    p.linesize[i] = AFrame->linesize[i];
  }
  return p;
}

// Frees with the same 64-byte alignment that PictureToRGB allocates with, because the aligned
// forms of new and delete must match.
void TFormatConverter::TAlignedDelete::operator()(uint8_t* p) const {
  ::operator delete[](p, std::align_val_t{64});
}

// Derives the bit count, scaler format and bitmap format from the default 24-bit format, so a new
// converter works without a depth being set.
TFormatConverter::TFormatConverter() {
  ApplyFormat();
}

TFormatConverter::~TFormatConverter() {
  // The scaler contexts belong to the library; when it is gone already
  // there is nothing left to free them with.
  if (FF.sws_freeContext) {
    if (FtoRGB_convert_ctx) FF.sws_freeContext(FtoRGB_convert_ctx);
    if (FfromRGB_convert_ctx) FF.sws_freeContext(FfromRGB_convert_ctx);
  }
}

// Clears the last conversion (description, own picture and reference), so RequireRef raises until
// PictureToRGB runs again in the new format.
void TFormatConverter::ApplyFormat() {
  FDIB = TDIBInfo{};
  FRGBPicture = TPicture{};
  FRGBPictureRef = nullptr;
  FBitsPixel = BitsPixelOf(FBMPPixFmt);
  FAVPixFmt = AVPixFmtOf(FBMPPixFmt);
  FBitmap.SetPixelFormat(FBMPPixFmt);
}

// Only these five depths are accepted. For example, 12 raises before any state changes.
void TFormatConverter::SetBitsPixel(int AValue) {
  TBMPPixelFormat format;
  switch (AValue) {
  case 8:
    format = pf8bit;
    break;
  case 15:
    format = pf15bit;
    break;
  case 16:
    format = pf16bit;
    break;
  case 24:
    format = pf24bit;
    break;
  case 32:
    format = pf32bit;
    break;
  default:
    throw EFormatConverterError(fmt::sprintf("Invalid BitsPixel %d", AValue));
  }
  // Compared by format: 15-bit bitmaps also read 16 bits per pixel.
  SetBMPPixFmt(format);
}

// Setting the current format again keeps the last conversion; only a real change clears it.
void TFormatConverter::SetBMPPixFmt(TBMPPixelFormat AValue) {
  if (AValue == FBMPPixFmt) return;
  FBMPPixFmt = AValue;
  ApplyFormat();
}

void TFormatConverter::RequireRef(const char* AOperation) const {
  if (!FRGBPictureRef)
    throw EFormatConverterError(fmt::sprintf("%s called before a picture was converted", AOperation));
}

bool TFormatConverter::PictureToRGB(const TPicture& APicture, AVPixelFormat APixFmt, int AWidth, int AHeight,
                                    bool AToBitmap) {
  // The reference is cleared on bad input as well, so later copies raise instead of reading an
  // earlier picture.
  if (AWidth <= 0 || AHeight <= 0 || !APicture.data[0]) {
    FRGBPictureRef = nullptr;
    FLastErrMsg = fmt::sprintf("Invalid picture size %dx%d", AWidth, AHeight);
    return false;
  }
  FBitmap.SetSize(AWidth, AHeight);
  // The caller's planes are used in place only when they already have the bitmap's format, both
  // sides are even and the first line size equals the bitmap's stride. A 641-pixel-wide picture
  // always goes through the scaler.
  const bool needConvert = APixFmt != FAVPixFmt || (AWidth & 1) != 0 || (AHeight & 1) != 0 ||
                           APicture.linesize[0] != FBitmap.Stride();
  const TPicture* data;
  if (needConvert) {
    // Rows aligned to 4 bytes give exactly the bitmap's row length.
    const int size = FF.av_image_get_buffer_size(FAVPixFmt, AWidth, AHeight, 4);
    if (size < 0) {
      FRGBPictureRef = nullptr;
      FLastErrMsg = MediaErrorDescription(size);
      return false;
    }
    // The scaler's vector code writes whole blocks of pixels and may run
    // past the end of the last row: keep room for one more padded row.
    const size_t needed = static_cast<size_t>(size) + static_cast<size_t>(FFALIGN(AWidth, 64)) * 4 + 64;
    // The buffer only grows. It is released and its size zeroed before the new allocation, so an
    // allocation that throws leaves no stale size behind.
    if (needed > FRGBBufSize) {
      FRGBBuffer.reset();
      FRGBBufSize = 0;
      FRGBBuffer.reset(static_cast<uint8_t*>(::operator new[](needed, std::align_val_t{64})));
      FRGBBufSize = needed;
    }
    FRGBPicture = TPicture{};
    FF.av_image_fill_arrays(FRGBPicture.data, FRGBPicture.linesize, FRGBBuffer.get(), FAVPixFmt, AWidth,
                            AHeight, 4);
    // Reuses the cached context when sizes and formats match the last call; otherwise the library
    // replaces it.
    FtoRGB_convert_ctx = FF.sws_getCachedContext(FtoRGB_convert_ctx, AWidth, AHeight, APixFmt, AWidth,
                                                 AHeight, FAVPixFmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!FtoRGB_convert_ctx) {
      FRGBPictureRef = nullptr;
      FLastErrMsg = "Cannot initialize the toRGB conversion context";
      return false;
    }
    FF.sws_scale(FtoRGB_convert_ctx, APicture.data, APicture.linesize, 0, AHeight, FRGBPicture.data,
                 FRGBPicture.linesize);
    data = &FRGBPicture;
  } else {
    // Only the caller's pointers are kept, so their planes must stay alive while the copies below
    // use them.
    FCallerPicture = APicture;
    data = &FCallerPicture;
  }
  FRGBPictureRef = data;
  FDIB.Type = 0;
  FDIB.Width = AWidth;
  FDIB.Height = AHeight;
  FDIB.WidthBytes = data->linesize[0];
  FDIB.Planes = 1;
  FDIB.BitsPixel = FBitsPixel;
  FDIB.Bits = data->data[0];
  // With AToBitmap false, the bitmap keeps its old pixels until RGBToBitmap is called.
  if (AToBitmap) RGBToBitmap();
  return true;
}

void TFormatConverter::RGBToBitmap() {
  RequireRef("RGBToBitmap");
  const TPicture& p = *FRGBPictureRef;
  // Copies only what both sides have: the smaller height, and the smaller of the absolute line
  // size and the stride. A negative line size steps backwards through the rows.
  const int rows = std::min(FDIB.Height, FBitmap.Height());
  const size_t n = std::min<size_t>(static_cast<size_t>(std::abs(p.linesize[0])), FBitmap.Stride());
  for (int y = 0; y < rows; ++y)
    std::memcpy(FBitmap.ScanLine(y), p.data[0] + static_cast<ptrdiff_t>(y) * p.linesize[0], n);
}

// Writes the bitmap back into the data picture, which may be the caller's own planes when
// PictureToRGB used them in place.
void TFormatConverter::BitmapToRGB() {
  RequireRef("BitmapToRGB");
  const TPicture& p = *FRGBPictureRef;
  const int rows = std::min(FDIB.Height, FBitmap.Height());
  const size_t n = std::min<size_t>(static_cast<size_t>(std::abs(p.linesize[0])), FBitmap.Stride());
  for (int y = 0; y < rows; ++y)
    std::memcpy(p.data[0] + static_cast<ptrdiff_t>(y) * p.linesize[0], FBitmap.ScanLine(y), n);
}

bool TFormatConverter::RGBToPicture(TPicture& APicture, AVPixelFormat APixFmt, int AWidth, int AHeight) {
  RequireRef("RGBToPicture");
  const TPicture& src = *FRGBPictureRef;
  // The data picture may be the caller's own picture: then it holds the
  // result already.
  if (APixFmt == FAVPixFmt && src.data[0] == APicture.data[0] && src.linesize[0] == APicture.linesize[0])
    return true;
  // Converts back with the second cached context. APicture must already hold planes for AWidth x
  // AHeight in APixFmt; only the context can fail here.
  FfromRGB_convert_ctx = FF.sws_getCachedContext(FfromRGB_convert_ctx, AWidth, AHeight, FAVPixFmt, AWidth,
                                                 AHeight, APixFmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!FfromRGB_convert_ctx) {
    FLastErrMsg = "Cannot initialize the fromRGB conversion context";
    return false;
  }
  FF.sws_scale(FfromRGB_convert_ctx, src.data, src.linesize, 0, AHeight, APicture.data, APicture.linesize);
  return true;
}
