// A streaming writer for long audio-only MPEG-4 outputs (.m4a, .m4b).
//
// The library's MPEG-4 muxer keeps an entry for every sample in memory until
// the trailer: a 20-hour audiobook (some 3 million AAC frames) costs it over
// 100 MB. This writer lays out the same file the muxer writes (ftyp, mdat
// with the chapter texts first, then the audio samples; moov at the end with
// one sound track, the chapters both as a QuickTime chapter text track
// referenced by tref/chap and as a chpl list, the iTunes tags and the cover)
// while the per-sample sizes go to an anonymous temporary file, so its
// memory stays flat however long the output is. The only layout difference
// is the movie time scale: the sound track's sample rate instead of 1000,
// so that the edit list states the length to the sample.
//
// It takes the place of the muxer's header, packet and trailer calls on an
// output whose AVIOContext the caller opened:
//
//   if (TMp4Writer::Suits(oc)) writer = std::make_unique<TMp4Writer>(oc);
//   writer->WriteHeader();       // instead of avformat_write_header
//   writer->WritePacket(pkt);    // instead of av_(interleaved_)write_frame
//   writer->WriteTrailer();      // instead of av_write_trailer
//
// Each returns 0 or a negative library error code. One thread calls them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/FFApi.h"

class TMp4Writer {
public:
  // Whether AOutput can be written here: an "ipod" (m4a/m4b) output to a
  // seekable file with one AAC audio stream, cover pictures beside it and no
  // muxer flags asked for. AWhyNot (optional) says why not.
  static bool Suits(const AVFormatContext* AOutput, std::string* AWhyNot = nullptr);

  explicit TMp4Writer(AVFormatContext* AOutput);
  ~TMp4Writer();
  TMp4Writer(const TMp4Writer&) = delete;
  TMp4Writer& operator=(const TMp4Writer&) = delete;

  // Sets the audio stream's time base to 1/(its rate), writes ftyp and the
  // start of mdat with the chapter texts of AOutput's chapters as they are
  // now (the chapter track keeps them; chpl takes the final ones).
  int WriteHeader();
  // A packet of the audio stream (appended to mdat) or a cover picture.
  int WritePacket(const AVPacket* APacket);
  // Closes mdat and writes moov.
  int WriteTrailer();

  // Samples written so far (tests and reports).
  int64_t Samples() const { return FSamples; }

private:
  struct TChapterText {
    int64_t StartMs = 0, EndMs = 0;
    std::string Title;
  };
  struct TSpillClose {
    void operator()(std::FILE* F) const {
      if (F) std::fclose(F);
    }
  };

  AVFormatContext* FOutput;
  AVStream* FAudio = nullptr;
  int64_t FMdatStart = 0; // offset of the free box that may become a wide mdat header
  std::vector<TChapterText> FChapters;
  int64_t FChapterOffset = 0; // offset of the first chapter text
  std::vector<uint32_t> FChapterSizes;
  std::vector<std::pair<int, std::string>> FCovers; // codec id, picture bytes

  // The sound track's tables: sizes spilled, the rest in runs.
  std::unique_ptr<std::FILE, TSpillClose> FSizes;
  int64_t FSamples = 0;
  uint32_t FFirstSize = 0;
  bool FSameSize = true;
  uint64_t FAudioBytes = 0;
  std::vector<std::pair<uint32_t, uint32_t>> FTimeRuns; // sample count, delta
  int64_t FFirstDts = 0, FLastDts = 0, FLastDuration = 0;
  std::vector<uint64_t> FChunkOffsets;
  std::vector<uint32_t> FChunkSamples;
  uint64_t FChunkBytes = 0;
  bool FHeaderWritten = false;

  void AddDelta(int64_t ADelta);
  int WriteMoov();
};
