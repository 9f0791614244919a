// Measures the loudness of every file named, one after another on this
// thread, and prints what it found: what a measurement costs, for run.sh.
#include <cstdio>

#include "engine/loudness/Loudness.h"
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
    TLoudnessMeter meter;
    if (!meter.Measure(argv[i])) {
      std::fprintf(stderr, "%s\n", meter.LastErrMsg().c_str());
      status = 1;
      continue;
    }
    const TLoudness& r = meter.Result();
    std::printf("%s: %.2f LUFS, range %.2f LU, true peak %.2f dBTP, sample peak %.2f dBFS\n", argv[i],
                r.Integrated, r.Range, r.TruePeakDB(), r.SamplePeakDB());
  }
  return status;
}
