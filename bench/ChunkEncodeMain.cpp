// Encodes one file in chunks on several threads (or serially), for run.sh:
//   sondel-chunk-encode [--serial] [--workers N] [--chunk SECONDS]
//       [--preroll SAMPLES] [--postroll SAMPLES] [--bitrate BPS] [--quality Q]
//       [--rate HZ] [--channels N] CODEC IN OUT
// Prints the samples, packets and seams of the output.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/ChunkFile.h"
#include "log/FFLog.h"
#include "medialib/FFLoad.h"

int main(int argc, char** argv) {
  TChunkFileOptions o;
  int i = 1;
  // Returns the value of option AName and steps past both words. It returns null when the word
  // differs or has no value after it, so a trailing "--workers" is reported as an unknown option.
  auto value = [&](const char* AName) -> const char* {
    if (std::strcmp(argv[i], AName) != 0 || i + 1 >= argc) return nullptr;
    i += 2;
    return argv[i - 1];
  };
  // Options end at the first word not starting with "--". Numbers go through atoi, atof and atoll,
  // so a word that is not a number gives 0.
  while (i < argc && argv[i][0] == '-' && argv[i][1] == '-') {
    const char* v;
    if (std::strcmp(argv[i], "--serial") == 0) {
      o.Serial = true;
      ++i;
    } else if ((v = value("--workers"))) {
      o.Chunks.Workers = std::atoi(v);
    } else if ((v = value("--chunk"))) {
      o.Chunks.MinChunkSeconds = std::atof(v);
    } else if ((v = value("--preroll"))) {
      o.Chunks.PreRoll = std::atoll(v);
    } else if ((v = value("--postroll"))) {
      o.Chunks.PostRoll = std::atoll(v);
    } else if ((v = value("--bitrate"))) {
      o.BitRate = std::atoll(v);
    } else if ((v = value("--quality"))) {
      o.Quality = std::atof(v);
    } else if ((v = value("--rate"))) {
      o.SampleRate = std::atoi(v);
    } else if ((v = value("--channels"))) {
      o.Channels = std::atoi(v);
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  // Exactly three words must follow: codec, input and output. Usage errors exit with 2, and
  // failures to load or encode exit with 1.
  if (argc - i != 3) {
    std::fprintf(stderr, "usage: %s [options] CODEC IN OUT\n", argv[0]);
    return 2;
  }
  o.Codec = argv[i];
  if (!FFLoader().Load(ProbeLibraries)) {
    std::fprintf(stderr, "%s\n", FFLoader().LastErrMsg().c_str());
    return 1;
  }
  Logger().SetLogLevel(llQuiet);
  TChunkFileResult r;
  std::string error;
  if (!EncodeFile(argv[i + 1], argv[i + 2], o, &r, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // Prints a line such as "samples 1000 packets 10 padding 0 rough 0", followed by " one piece: "
  // and the reason when there is one. A second line holds "seams" and each seam position.
  std::printf("samples %lld packets %lld padding %d rough %d%s%s\nseams", (long long)r.Samples,
              (long long)r.Packets, r.InitialPadding, r.RoughSeams,
              r.OnePieceReason.empty() ? "" : " one piece: ", r.OnePieceReason.c_str());
  for (int64_t s : r.Seams) std::printf(" %lld", (long long)s);
  std::printf("\n");
  return 0;
}
