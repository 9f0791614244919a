// The layout of a picture in the display area, and the subtitle blending:
// plain arithmetic, shared by the play thread and the tests.
#pragma once

#include <cstdint>

#include "util/FFApi.h"

struct TDisplayRect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The aspect ratio to show a picture with: a negative AForced fills the area
// (when it has a size), a positive one is used as it is, 0 takes the
// picture's own (width × sample aspect ratio ÷ height, the ratio counting 1
// when unknown).
double DisplayAspect(float AForced, int AAreaWidth, int AAreaHeight, int APictureWidth, int APictureHeight,
                     AVRational ASampleAspect);

// The largest rectangle of AAspect that fits the area, with even width and
// height, centred; at least 1 × 1.
TDisplayRect CalculateDisplayRect(int ALeft, int ATop, int AAreaWidth, int AAreaHeight, double AAspect);

// A subtitle palette of ACount 32-bit ARGB entries converted in place to
// AYUV (alpha in the top byte, then Y, U, V).
void PaletteToAYUV(uint32_t* APalette, int ACount);

// Blends a bitmap subtitle rectangle (indices into its AYUV palette) into a
// planar YUV 4:2:0 picture of AWidth × AHeight, clipped to the picture.
void BlendSubtitleRect(uint8_t* const APlanes[3], const int APitches[3], int AWidth, int AHeight,
                       const AVSubtitleRect& ARect);
