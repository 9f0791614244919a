// Computes the waveform the trim window draws (456 columns) of every file
// named, one after another, and prints how many columns it filled: what a
// waveform costs, for waveform.sh.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/Waveform.h"
#include "decode/FFDecode.h"
#include "log/FFLog.h"
#include "medialib/FFLoad.h"

int main(int argc, char** argv) {
  if (!FFLoader().Load(ProbeLibraries)) {
    std::fprintf(stderr, "%s\n", FFLoader().LastErrMsg().c_str());
    return 1;
  }
  Logger().SetLogLevel(llQuiet);
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    TFFDecoder probe;
    if (!probe.LoadFile(argv[i])) {
      std::fprintf(stderr, "%s\n", probe.LastErrMsg().c_str());
      status = 1;
      continue;
    }
    const int64_t duration = probe.FileStreamInfo().Duration;
    probe.CloseFile();
    TWaveform w;
    if (!w.Start(argv[i], 456, duration)) {
      std::fprintf(stderr, "%s: no duration\n", argv[i]);
      status = 1;
      continue;
    }
    w.Wait();
    if (!w.Finished()) {
      std::fprintf(stderr, "%s: %s\n", argv[i], w.ErrorText().c_str());
      status = 1;
      continue;
    }
    std::vector<float> mn, mx;
    int done = 0;
    w.Peaks(mn, mx, done);
    float peak = 0;
    for (size_t c = 0; c < mx.size(); ++c) peak = std::max({peak, mx[c], -mn[c]});
    std::printf("%s: %d columns, peak %.3f\n", argv[i], done, peak);
  }
  return status;
}
