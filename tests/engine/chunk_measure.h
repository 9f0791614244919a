// Measures of a chunked encode against a serial one, read with Debian's
// ffmpeg and ffprobe: the decoded samples, the seam energy and the gapless
// information of the container.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/test_encoder_media.h"
#include "tests/support/TestSupport.h"

namespace chunktest {

using testsupport::ReadFile;
using testsupport::RunProgram;

// A file decoded by ffmpeg (gapless information applied) as interleaved float.
inline std::vector<float> Decode(const std::string& AFile, int AChannels) {
  auto r = RunProgram(
      {"ffmpeg", "-v", "error", "-i", AFile, "-f", "f32le", "-ac", std::to_string(AChannels), "-"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  std::vector<float> v(r.Out.size() / sizeof(float));
  std::memcpy(v.data(), r.Out.data(), v.size() * sizeof(float));
  return v;
}

// The seam measure: over 10 ms windows, the difference energy between the
// chunked and the serial decode in the windows around each seam (30 ms on
// either side), against a reference: the median difference window of the
// file, or, where it is larger, the difference two independent encodes of
// that window show (twice the serial encode's own error against the source
// there), and never below -100 dBFS. The result is the largest excess in dB;
// a seam passes at 6 dB or less.
inline double SeamExcessDB(const std::vector<float>& ASource, const std::vector<float>& ASerial,
                           const std::vector<float>& AChunked, int ARate, int AChannels,
                           const std::vector<int64_t>& ASeams) {
  const size_t w = size_t(ARate / 100) * AChannels;
  const size_t n = std::min({ASource.size(), ASerial.size(), AChunked.size()}) / w;
  std::vector<double> diff(n), noise(n);
  for (size_t i = 0; i < n; ++i) {
    double d = 0, e = 0;
    for (size_t k = i * w; k < (i + 1) * w; ++k) {
      d += double(ASerial[k] - AChunked[k]) * (ASerial[k] - AChunked[k]);
      e += double(ASerial[k] - ASource[k]) * (ASerial[k] - ASource[k]);
    }
    diff[i] = d / double(w);
    noise[i] = e / double(w);
  }
  std::vector<double> sorted = diff;
  std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.end());
  const double median = sorted[n / 2];
  double worst = 0;
  for (int64_t s : ASeams) {
    const size_t c = size_t(s) * AChannels / w;
    for (size_t i = c >= 3 ? c - 3 : 0; i <= c + 3 && i < n; ++i)
      worst = std::max(worst, diff[i] / std::max({median, 2 * noise[i], 1e-10}));
  }
  return worst > 0 ? 10 * std::log10(worst) : -HUGE_VAL;
}

// The gapless information a player reads: ffprobe's start and length of the
// stream and of the file, and the container's own fields (MP3: the frame
// count of the Xing header and the delay and padding of its LAME extension;
// M4A: the edit list; Opus: the pre-skip of its header).
inline std::string Gapless(const std::string& AFile) {
  std::string info = encodertest::ProbeValue(AFile, "stream=start_pts,duration_ts:format=duration");
  const std::string d = ReadFile(AFile);
  auto be32 = [&](size_t p) {
    return p + 4 <= d.size() ? (uint32_t(uint8_t(d[p])) << 24) | (uint32_t(uint8_t(d[p + 1])) << 16) |
                                   (uint32_t(uint8_t(d[p + 2])) << 8) | uint8_t(d[p + 3])
                             : 0u;
  };
  if (size_t x = d.find("Info"); x != std::string::npos && x < 200 && AFile.ends_with(".mp3")) {
    const uint32_t flags = be32(x + 4);
    size_t p = x + 8;
    info += " frames=" + std::to_string((flags & 1) ? be32(p) : 0);
    p += (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
    const auto* t = reinterpret_cast<const uint8_t*>(d.data() + p + 21);
    info += " delay=" + std::to_string((t[0] << 4) | (t[1] >> 4)) +
            " padding=" + std::to_string(((t[1] & 15) << 8) | t[2]);
  }
  if (size_t e = d.find("elst"); e != std::string::npos && AFile.ends_with(".m4a")) {
    char hex[3];
    info += " elst=";
    for (size_t i = e + 4; i < e + 24 && i < d.size(); ++i) {
      std::snprintf(hex, sizeof hex, "%02x", uint8_t(d[i]));
      info += hex;
    }
  }
  if (size_t h = d.find("OpusHead"); h != std::string::npos)
    info += " preskip=" + std::to_string(uint8_t(d[h + 10]) | (uint8_t(d[h + 11]) << 8));
  return info;
}

} // namespace chunktest
