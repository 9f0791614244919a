// The chapters of a joined output: one per input, starting at the exact
// sample where that input's audio begins in the output, with or without the
// inputs' own chapters inside them.
//
// Before the header the chapters are placed by the inputs' lengths: their
// audio packets counted in a second read of each file where the muxer
// writes its chapters with the header, else the container durations. At
// each join the output's sample count says where the next input really
// begins, and before the trailer every per-input chapter gets its exact
// start and end in 1/(output rate). Matroska, whose chapters are held back
// from the header for that, writes these exact times with the trailer; the
// muxers that write chapters with the header (MP4's chapter track, Ogg
// comments, ID3 chapters) keep the counted ones.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/printf.h>

#include "engine/job/FFmpegJob.h"
#include "engine/options/OptionRecords.h"

#include "util/FFApi.h"
#include "util/FFPtr.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace {

std::string BaseNameWithoutExtension(const std::string& APath) {
  std::string name = APath.substr(APath.find_last_of('/') + 1);
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The samples the audio stream AStream of AInput decodes to, from its
// packets read in a second demuxer: their durations less what lies before
// the stream's time 0 or the demuxer marks to be skipped at the start or
// discarded at the end (MP4's durations
// end where its edit list does, see StatedLength). -1 when a
// packet has no duration or the file cannot be read.
int64_t CountedSamples(const AVFormatContext* AInput, int AStream) {
  AVFormatContext* raw = nullptr;
  if (FF.avformat_open_input(&raw, AInput->url, AInput->iformat, nullptr) < 0) return -1;
  TInputFormatPtr ic(raw);
  if (FF.avformat_find_stream_info(ic.get(), nullptr) < 0 || AStream >= int(ic->nb_streams)) return -1;
  const AVStream* st = ic->streams[AStream];
  const int rate = st->codecpar->sample_rate;
  if (rate <= 0) return -1;
  // The Ogg demuxer gives the last packet its cut duration and also says
  // what the decoder is to discard of it: that is not to be taken twice.
  const bool endCut = std::strcmp(ic->iformat->name, "ogg") == 0;
  TPacketPtr pkt(FF.av_packet_alloc());
  int64_t total = 0;
  while (FF.av_read_frame(ic.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == AStream && !(pkt->flags & AV_PKT_FLAG_DISCARD)) {
      if (pkt->duration <= 0) {
        FF.av_packet_unref(pkt.get());
        return -1;
      }
      const AVRational perSample{1, rate};
      int64_t n = FF.av_rescale_q(pkt->duration, st->time_base, perSample);
      // What lies before the stream's time 0 is never decoded: Vorbis's
      // first packet (the decoder gives nothing for it) ends there, and
      // Opus says the same as its skip.
      int64_t early = 0;
      if (pkt->pts != AV_NOPTS_VALUE && pkt->pts < 0) early = FF.av_rescale_q(-pkt->pts, st->time_base, perSample);
      size_t size = 0;
      int64_t end = 0;
      if (const uint8_t* skip = FF.av_packet_get_side_data(pkt.get(), AV_PKT_DATA_SKIP_SAMPLES, &size);
          skip && size >= 8) {
        early = std::max(early, int64_t(AV_RL32(skip)));
        end = endCut ? 0 : int64_t(AV_RL32(skip + 4));
      }
      total += std::max<int64_t>(n - early - end, 0);
    }
    FF.av_packet_unref(pkt.get());
  }
  return total;
}

// CountedSamples of every (input, stream), on a few threads at once: the
// reads are independent, and before the header nothing else keeps the
// cores busy.
std::vector<int64_t> CountedSamplesOfAll(const std::vector<std::pair<const AVFormatContext*, int>>& AInputs) {
  std::vector<int64_t> counts(AInputs.size(), -1);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next++) < AInputs.size();) counts[i] = CountedSamples(AInputs[i].first, AInputs[i].second);
  };
  const size_t threads = std::min<size_t>(AInputs.size(), std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  std::vector<std::thread> helpers;
  try {
    while (helpers.size() + 1 < threads) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer helpers: the rest is counted here.
  }
  work();
  for (auto& t : helpers) t.join();
  return counts;
}

// Where inputs of ASamples[i] samples at ARates[i] a second end one after
// another at AOutRate: their exact total length, rounded once, so that no
// join is more than half a sample from the sum of the inputs' lengths.
int64_t JoinedSamples(const std::vector<std::pair<int64_t, int>>& AInputs, int AOutRate) {
  long double exact = 0;
  for (const auto& [samples, rate] : AInputs)
    if (rate > 0) exact += (long double)samples * AOutRate / rate;
  return std::llround(exact);
}

bool WritesChaptersInHeader(const AVFormatContext* AOutput) {
  const char* name = AOutput->oformat ? AOutput->oformat->name : "";
  return !(std::strstr(name, "matroska") || std::strstr(name, "webm"));
}

} // namespace

// Where muxers write the chapters with the header: FSegmentStarts from the
// inputs' counted samples at the output's rate.
void TFFmpegJob::CountSegmentStarts(AVFormatContext* AOutput) {
  const TAVOutputStream* ost = ChapterClockStream();
  if (!ost || !WritesChaptersInHeader(AOutput)) return;
  const int outRate = ost->enc->sample_rate;
  std::vector<std::pair<const AVFormatContext*, int>> reads;
  for (int i = 0; i < nb_input_files(); ++i) {
    const int source = ost->segments[size_t(i)].source_index;
    if (source < 0) break;
    reads.emplace_back(Finput_files[i].get(), FInputStreams[size_t(source)]->st->index);
  }
  const std::vector<int64_t> counts = CountedSamplesOfAll(reads);
  std::vector<std::pair<int64_t, int>> inputs;
  for (int i = 0; i < nb_input_files(); ++i) {
    FSegmentStarts[size_t(i)] = FF.av_rescale(JoinedSamples(inputs, outRate), 1000000, outRate);
    if (size_t(i) >= counts.size()) return; // it joins no audio
    const int source = ost->segments[size_t(i)].source_index;
    const AVStream* st = FInputStreams[size_t(source)]->st;
    const int rate = st->codecpar->sample_rate;
    int64_t n = counts[size_t(i)];
    if (n < 0) return;
    // A part of the input: what lies before its start and after its length is not joined.
    if (size_t(i) < FInputParts.size() && FInputParts[size_t(i)].Start > 0)
      n = std::max<int64_t>(0, n - FF.av_rescale(FInputParts[size_t(i)].Start, rate, 1000000));
    if (int64_t part = InputPartSamples(i, rate); part >= 0) n = std::min(n, part);
    inputs.emplace_back(n, rate);
  }
  FCountedEnd = FF.av_rescale(JoinedSamples(inputs, outRate), 1000000, outRate);
}

// The samples of a decoded frame of a joined input that its container
// states: where packet durations resolve single samples (MP4's edit list
// shortens the last packet), a frame is cut to its packet's duration, so
// that the decoder's end padding is not joined.
int TFFmpegJob::StatedLength(const TAVInputStream* AIst, const AVFrame* AFrame) const {
  const AVRational tb = AIst->st->time_base;
  const int rate = AFrame->sample_rate;
  if (AFrame->pkt_duration <= 0 || rate <= 0 || tb.num != 1 || tb.den % rate != 0) return AFrame->nb_samples;
  return int(std::min<int64_t>(AFrame->nb_samples, AFrame->pkt_duration / (tb.den / rate)));
}

// Where the joined output AOst is to end after its input AIst (samples of
// the output): the exact sum of the lengths its inputs have decoded to so
// far, rounded once; -1 when AOst joins nothing.
int64_t TFFmpegJob::JoinedEnd(const TAVOutputStream* AOst, const TAVInputStream* AIst) const {
  if (!FJoinMode || !AOst->enc || AOst->segments.size() < 2) return -1;
  std::vector<std::pair<int64_t, int>> inputs;
  for (const TAVSegmentSource& seg : AOst->segments) {
    if (seg.source_index < 0) continue;
    const TAVInputStream* ist = FInputStreams[size_t(seg.source_index)].get();
    inputs.emplace_back(ist->samples_dispatched, ist->dec ? ist->dec->sample_rate : 0);
    if (ist == AIst) return JoinedSamples(inputs, AOst->enc->sample_rate);
  }
  return -1;
}

void TFFmpegJob::SetJoinChapters(int AMode, std::vector<std::string> ATitles) {
  FJoinChapters = AMode;
  FJoinChapterTitles = std::move(ATitles);
}

// The chapters of the joined output AOutput, placed where the inputs are
// expected to begin (FSegmentStarts).
void TFFmpegJob::AddJoinedChapters(AVFormatContext* AOutput) {
  const int n = nb_input_files();
  FFileChapters.assign(size_t(n), -1);
  FSegmentSamples.assign(size_t(n) + 1, -1);
  FJoinRate = 0;
  if (AOutput->nb_chapters != 0 || FJoinChapters == jcNone) return;
  const bool files = FJoinChapters == jcFiles || FJoinChapters == jcBoth;
  FCountedEnd = -1;
  if (files) CountSegmentStarts(AOutput);
  const bool own = FJoinChapters == jcOwn || FJoinChapters == jcBoth;
  for (int i = 0; i < n; ++i) {
    if (files) {
      FFileChapters[size_t(i)] = int(AOutput->nb_chapters);
      AVChapter* ch = NewChapter(AOutput, i);
      ch->time_base = AV_TIME_BASE_Q;
      ch->start = FSegmentStarts[size_t(i)];
      ch->end = i + 1 < n ? FSegmentStarts[size_t(i) + 1] : FCountedEnd > 0 ? FCountedEnd : ch->start + InputPartLength(i);
      std::string title = size_t(i) < FJoinChapterTitles.size() ? FJoinChapterTitles[size_t(i)] : "";
      if (title.empty()) title = BaseNameWithoutExtension(InputFileName(i));
      FF.av_dict_set(&ch->metadata, "title", title.c_str(), 0);
    }
    if (own) AppendChapters(i, AOutput, FSegmentStarts[size_t(i)], i);
  }
}

// The encoded audio stream whose sample count places the chapters (none
// when the audio is copied).
const TAVOutputStream* TFFmpegJob::ChapterClockStream() const {
  for (auto ost : FOutputStreams)
    if (ost->file_index == 0 && ost->audio) return ost;
  return nullptr;
}

// Input ASegment begins now (the previous one's resampler is drained): its
// exact start is the output's sample count.
void TFFmpegJob::MarkSegmentStart(int ASegment) {
  const TAVOutputStream* ost = ChapterClockStream();
  if (!ost || ASegment < 0 || size_t(ASegment) >= FSegmentSamples.size()) return;
  FSegmentSamples[size_t(ASegment)] = ost->audio->SamplesQueued();
}

// Before the trailer: every per-input chapter from the exact sample where
// its input begins to where the next one begins (the last to the end).
void TFFmpegJob::PlaceFileChapters() {
  const TAVOutputStream* ost = ChapterClockStream();
  if (!FJoinMode || !ost || FSegmentSamples.empty() || nb_output_files() < 1) return;
  FSegmentSamples.front() = 0;
  FSegmentSamples.back() = ost->audio->SamplesSent();
  FJoinRate = ost->enc->sample_rate;
  AVFormatContext* oc = Foutput_files[0]->Ctx();
  const AVRational rate{1, FJoinRate};
  for (size_t i = 0; i < FFileChapters.size(); ++i) {
    int c = FFileChapters[i];
    if (c < 0 || unsigned(c) >= oc->nb_chapters) continue;
    int64_t start = FSegmentSamples[i];
    size_t next = i + 1;
    while (next + 1 < FSegmentSamples.size() && FSegmentSamples[next] < 0) ++next;
    int64_t end = FSegmentSamples[next];
    if (start < 0 || end < start) continue; // a stopped run never reached it
    AVChapter* ch = oc->chapters[c];
    ch->time_base = rate;
    ch->start = start;
    ch->end = end;
  }
}

std::vector<int64_t> TFFmpegJob::JoinStarts(int& ARate) const {
  ARate = FJoinRate;
  if (!FJoinMode || FJoinRate <= 0) return {};
  return FSegmentSamples;
}

// Matroska writes chapters that are missing at the header with the
// trailer, where their exact times are known.
bool TFFmpegJob::ChaptersInTrailer(const AVFormatContext* AOutput) const {
  if (!FJoinMode || FFileChapters.empty() || !ChapterClockStream()) return false;
  if (std::none_of(FFileChapters.begin(), FFileChapters.end(), [](int c) { return c >= 0; })) return false;
  const char* name = AOutput->oformat ? AOutput->oformat->name : "";
  return std::strstr(name, "matroska") || std::strstr(name, "webm");
}

namespace {

bool IsOgg(const AVFormatContext* AOutput) {
  const char* name = AOutput->oformat ? AOutput->oformat->name : "";
  return std::strcmp(name, "ogg") == 0 || std::strcmp(name, "opus") == 0 || std::strcmp(name, "oga") == 0 ||
         std::strcmp(name, "spx") == 0;
}

// Ogg's chapters are comments of its streams ("CHAPTER001=00:01:02.345",
// "CHAPTER001NAME=..."), written here to the millisecond: the library's
// own writer puts a start from the second half of a second into the next
// second.
void ChaptersAsComments(AVFormatContext* AOutput) {
  for (unsigned i = 0; i < AOutput->nb_chapters; ++i) {
    const AVChapter* ch = AOutput->chapters[i];
    const int64_t ms = std::max<int64_t>(0, FF.av_rescale_q(ch->start, ch->time_base, AVRational{1, 1000}));
    const std::string key = fmt::sprintf("CHAPTER%03u", i);
    const std::string at = fmt::sprintf("%02d:%02d:%02d.%03d", int(ms / 3600000), int(ms / 60000 % 60),
                                        int(ms / 1000 % 60), int(ms % 1000));
    const AVDictionaryEntry* title = FF.av_dict_get(ch->metadata, "title", nullptr, 0);
    for (unsigned s = 0; s < AOutput->nb_streams; ++s) {
      if (AOutput->streams[s]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      FF.av_dict_set(&AOutput->streams[s]->metadata, key.c_str(), at.c_str(), 0);
      if (title) FF.av_dict_set(&AOutput->streams[s]->metadata, (key + "NAME").c_str(), title->value, 0);
    }
  }
}

} // namespace

void TFFmpegJob::HoldChapters(AVFormatContext* AOutput) {
  const bool ogg = IsOgg(AOutput) && AOutput->nb_chapters > 0;
  if (ogg) ChaptersAsComments(AOutput);
  if (!ogg && !ChaptersInTrailer(AOutput)) return;
  FHeldChapters = AOutput->chapters;
  FHeldChapterCount = AOutput->nb_chapters;
  AOutput->chapters = nullptr;
  AOutput->nb_chapters = 0;
}

void TFFmpegJob::ReleaseChapters(AVFormatContext* AOutput) {
  if (!FHeldChapters) return;
  AOutput->chapters = FHeldChapters;
  AOutput->nb_chapters = FHeldChapterCount;
  FHeldChapters = nullptr;
  FHeldChapterCount = 0;
}
