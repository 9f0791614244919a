/*
 * Turns one output stream's decoded pictures into encoded packets. Process sends each picture
 * straight to Output or, when CheckInput has built a filter graph, through that graph. CheckInput
 * rebuilds the graph or scaler whenever the input's size or format changes. Output picks how many
 * encoder frames a picture becomes, EncodeOne stamps each with the running counter FSyncOpts and
 * any forced key frame, and ReceivePackets records each packet's statistics and hands it to the
 * sink. Finish drains the graph and flushes the encoder, once.
 */
#include "engine/video/VideoPipeline.h"

#include <algorithm>
#include <cmath>

#include <fmt/printf.h>

#include "engine/job/FFmpegJobError.h"
#include "util/FFUtils.h"

namespace {

// Log levels (the log sink's ordinals).
constexpr int KQuiet = 0, KError = 3, KVerbose = 6;

std::string PixFmtName(int AFormat) {
  const char* n = AFormat >= 0 ? FF.av_get_pix_fmt_name(AVPixelFormat(AFormat)) : nullptr;
  return n ? n : "none";
}

} // namespace

// ---------------------------------------------------------------------------

TVideoGraph BuildVideoGraph(const TVideoGraphInput& AIn, const TVideoPipelineSettings& ASettings, int AWidth,
                            int AHeight, const AVPixelFormat* AFormats) {
  // Builds buffer, optional yadif, the user's filters, an optional scale and buffersink, then
  // reads back what the sink delivers. Pictures enter timed in microseconds. A zero AWidth or
  // AHeight means no scale. AFormats, ended by AV_PIX_FMT_NONE, limits the sink's formats, and
  // null leaves them free.
  TVideoGraph g;
  g.Graph.reset(FF.avfilter_graph_alloc());
  if (!g.Graph) RaiseFFmpeg("Out of memory in the video filters");
  AVFilterGraph* graph = g.Graph.get();
  std::string swsFlags = fmt::sprintf("flags=0x%X", unsigned(ASettings.SwsFlags));
  graph->scale_sws_opts = FF.av_strdup(swsFlags.c_str());
  AVRational sar = AIn.SampleAspect.num > 0 ? AIn.SampleAspect : AVRational{0, 1};
  std::string args = fmt::sprintf("video_size=%dx%d:pix_fmt=%d:time_base=1/1000000:pixel_aspect=%d/%d",
                                  AIn.Width, AIn.Height, AIn.Format, sar.num, sar.den);
  // Raises with the output name, when one is set, before the message and the error text.
  auto fail = [&](const char* AWhat, int AErr) {
    RaiseFFmpeg("%s%s: %s", ASettings.OutputName.empty() ? "" : ASettings.OutputName + ": ", AWhat,
                MediaErrorDescription(AErr));
  };
  int ret = FF.avfilter_graph_create_filter(&g.Src, FF.avfilter_get_by_name("buffer"), "src", args.c_str(),
                                            nullptr, graph);
  if (ret < 0) fail("Cannot create the video filter source", ret);
  ret = FF.avfilter_graph_create_filter(&g.Sink, FF.avfilter_get_by_name("buffersink"), "out", nullptr,
                                        nullptr, graph);
  if (ret < 0) fail("Cannot create the video filter sink", ret);
  // Only the formats before the AV_PIX_FMT_NONE terminator are passed, as raw bytes.
  if (AFormats) {
    int n = 0;
    while (AFormats[n] != AV_PIX_FMT_NONE) ++n;
    ret = FF.av_opt_set_bin(g.Sink, "pix_fmts", reinterpret_cast<const uint8_t*>(AFormats),
                            n * int(sizeof(AFormats[0])), AV_OPT_SEARCH_CHILDREN);
    if (ret < 0) fail("Cannot set the pixel format of the video filters", ret);
  }
  // The filters see the pictures as decoded (a crop or a pad works on the
  // whole picture); the scale to the asked size comes last.
  std::vector<std::string> chain;
  if (ASettings.Deinterlace) chain.push_back("yadif");
  if (!ASettings.Filters.empty()) chain.push_back(ASettings.Filters);
  if (AWidth > 0 && AHeight > 0) chain.push_back(fmt::sprintf("scale=%d:%d", AWidth, AHeight));
  // The null filter keeps source and sink joined when nothing else is asked. Example: deinterlace,
  // filters "crop=640:360" and size 1280x720 give "yadif,crop=640:360,scale=1280:720".
  if (chain.empty()) chain.push_back("null");
  std::string desc;
  for (auto& c : chain) desc += (desc.empty() ? "" : ",") + c;

  AVFilterInOut* outputs = FF.avfilter_inout_alloc();
  AVFilterInOut* inputs = FF.avfilter_inout_alloc();
  // Frees both lists on every exit, raises included, along with whatever parsing leaves in them.
  struct TInOutFree {
    AVFilterInOut** A;
    AVFilterInOut** B;
    ~TInOutFree() {
      FF.avfilter_inout_free(A);
      FF.avfilter_inout_free(B);
    }
  } freeInOut{&outputs, &inputs};
  if (!outputs || !inputs) RaiseFFmpeg("Out of memory in the video filters");
  outputs->name = FF.av_strdup("in");
  outputs->filter_ctx = g.Src;
  outputs->pad_idx = 0;
  outputs->next = nullptr;
  inputs->name = FF.av_strdup("out");
  inputs->filter_ctx = g.Sink;
  inputs->pad_idx = 0;
  inputs->next = nullptr;
  ret = FF.avfilter_graph_parse_ptr(graph, desc.c_str(), &inputs, &outputs, nullptr);
  if (ret < 0) fail(fmt::sprintf("Cannot parse the video filters \"%s\"", desc).c_str(), ret);
  ret = FF.avfilter_graph_config(graph, nullptr);
  if (ret < 0) fail(fmt::sprintf("Cannot configure the video filters \"%s\"", desc).c_str(), ret);
  // Read after configuration, when the links hold the negotiated values.
  g.Width = FF.av_buffersink_get_w(g.Sink);
  g.Height = FF.av_buffersink_get_h(g.Sink);
  g.Format = AVPixelFormat(FF.av_buffersink_get_format(g.Sink));
  g.SampleAspect = FF.av_buffersink_get_sample_aspect_ratio(g.Sink);
  g.TimeBase = FF.av_buffersink_get_time_base(g.Sink);
  return g;
}

// ---------------------------------------------------------------------------

TVideoPipeline::TVideoPipeline(AVCodecContext* AEncoder, AVStream* AStream,
                               const TVideoPipelineSettings& ASettings, TPacketSink ASink, TLogSink ALog)
    : FEnc(AEncoder), FStream(AStream), FSet(ASettings), FSink(std::move(ASink)), FLog(std::move(ALog)) {
  FEncFrame.reset(FF.av_frame_alloc());
  FFiltered.reset(FF.av_frame_alloc());
  FPacket.reset(FF.av_packet_alloc());
  if (!FEncFrame || !FFiltered || !FPacket) RaiseFFmpeg("Out of memory in do_video_out");
  // Forced key frame times are sorted so EncodeOne can walk them with one index.
  std::sort(FSet.ForcedKeyFrames.begin(), FSet.ForcedKeyFrames.end());
}

TVideoPipeline::~TVideoPipeline() = default;

void TVideoPipeline::Log(int ALevel, const std::string& AText) {
  if (FLog) FLog(ALevel, AText);
}

void TVideoPipeline::Fail(const char* AText, int AError) {
  std::string msg = fmt::sprintf("%s: %s", AText, MediaErrorDescription(AError));
  if (!FSet.OutputName.empty()) msg = FSet.OutputName + ": " + msg;
  RaiseFFmpeg(msg);
}

// A change of the input picture rebuilds the scaler or the graph.
void TVideoPipeline::CheckInput(const AVFrame* AFrame) {
  // An unchanged size and format keep the current graph or scaler; the first picture sets them
  // without a change message.
  if (FHaveInput && AFrame->width == FInWidth && AFrame->height == FInHeight && AFrame->format == FInFormat)
    return;
  if (FHaveInput)
    Log(KQuiet,
        fmt::sprintf("Input Stream #%d.%d frame size changed to %dx%d, %s", FSet.InputFileIndex,
                     FSet.InputStreamIndex, AFrame->width, AFrame->height, PixFmtName(AFrame->format)));
  FHaveInput = true;
  FInWidth = AFrame->width;
  FInHeight = AFrame->height;
  FInFormat = AFrame->format;
  FSws.reset();
  if (UsesGraph()) {
    DrainGraph(); // what the old graph holds is still the output's
    TVideoGraphInput in{AFrame->width, AFrame->height, AVPixelFormat(AFrame->format),
                        AFrame->sample_aspect_ratio};
    // A last scale to the encoder's size when it was asked, or when the
    // filters give another size (the input's size changed).
    const AVPixelFormat format[] = {FEnc->pix_fmt, AV_PIX_FMT_NONE};
    // Without an asked size the filters choose the size; if it differs from the encoder's, the
    // graph is rebuilt ending in a scale to it. Example: the input grows from 640x360 to 1280x720
    // under a 640x360 encoder, so scale=640:360 is appended.
    TVideoGraph g = FSet.SizeAsked ? BuildVideoGraph(in, FSet, FEnc->width, FEnc->height, format)
                                   : BuildVideoGraph(in, FSet, 0, 0, format);
    if (g.Width != FEnc->width || g.Height != FEnc->height)
      g = BuildVideoGraph(in, FSet, FEnc->width, FEnc->height, format);
    FGraph = std::move(g.Graph);
    FSrc = g.Src;
    FSink_ = g.Sink;
    FGraphTimeBase = g.TimeBase;
    return;
  }
  // Without filters, a picture already matching the encoder needs no scaler, and Scaled passes it
  // through.
  if (AFrame->width == FEnc->width && AFrame->height == FEnc->height && AFrame->format == FEnc->pix_fmt)
    return;
  FSws.reset(FF.sws_getContext(AFrame->width, AFrame->height, AVPixelFormat(AFrame->format), FEnc->width,
                               FEnc->height, FEnc->pix_fmt, FSet.SwsFlags, nullptr, nullptr, nullptr));
  if (!FSws) RaiseFFmpeg("Cannot get resampling context");
  if (!FScaled) {
    FScaled.reset(FF.av_frame_alloc());
    if (!FScaled) RaiseFFmpeg("Out of memory in do_video_out");
  }
}

void TVideoPipeline::Process(const AVFrame* AFrame, int64_t ATime) {
  CheckInput(AFrame);
  if (!FGraph) {
    Output(AFrame, ATime);
    return;
  }
  // A clone is fed with pts ATime, in the microsecond base the source was built with; KEEP_REF
  // makes the source take its own reference, so the clone is still freed here.
  TFramePtr in(FF.av_frame_clone(AFrame));
  if (!in) RaiseFFmpeg("Out of memory in do_video_out");
  in->pts = ATime;
  int ret = FF.av_buffersrc_add_frame_flags(FSrc, in.get(), AV_BUFFERSRC_FLAG_KEEP_REF);
  if (ret < 0) Fail("Error while feeding the video filters", ret);
  PullFiltered();
}

// The end of the pictures of the current graph: the pictures it still holds
// (a deinterlacer keeps one) come out, then the graph goes.
void TVideoPipeline::DrainGraph() {
  if (!FGraph) return;
  // A null frame ends the stream; the held pictures are pulled only if the source accepted it.
  if (FF.av_buffersrc_add_frame_flags(FSrc, nullptr, 0) >= 0) PullFiltered();
  FGraph.reset();
  FSrc = FSink_ = nullptr;
}

void TVideoPipeline::PullFiltered() {
  for (;;) {
    int ret = FF.av_buffersink_get_frame(FSink_, FFiltered.get());
    // EAGAIN (more input needed) and EOF (drained) both end the loop normally.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
    if (ret < 0) Fail("Error while filtering the video", ret);
    struct TUnref {
      AVFrame* F;
      ~TUnref() { FF.av_frame_unref(F); }
    } unref{FFiltered.get()};
    int64_t t = FFiltered->pts != AV_NOPTS_VALUE
                    ? FF.av_rescale_q(FFiltered->pts, FGraphTimeBase, AV_TIME_BASE_Q)
                    : FSyncOpts;
    Output(FFiltered.get(), t);
  }
}

// The number of encoder frames for a picture of input time ATime.
void TVideoPipeline::Output(const AVFrame* AFrame, int64_t ATime) {
  // syncIpts is the picture's position in encoder frames since the start. Example: 2,040,000 us,
  // start 0 and time base 1/25 give 51.0.
  double syncIpts = double(ATime - FSet.StartTime) / 1000000.0 / av_q2d(FEnc->time_base);
  int64_t n = 1;
  if (FSet.VideoSyncMethod == 0) {
    FSyncOpts = std::llround(syncIpts);
  } else {
    // vdelta is how far the picture lies ahead of the next output slot. Below -1.1 the picture is
    // dropped in every mode. At variable rate, a delta of -0.6 or less drops it, and a delta over
    // 0.6 moves the counter up to it. At constant rate, a delta over 1.1 repeats the picture.
    // Example: counter 50, syncIpts 53.0 at constant rate give vdelta 3.0 and n = 3, which is two
    // duplicates.
    double vdelta = syncIpts - double(FSyncOpts);
    // Variable rate means method 2, or method -1 when the container allows it.
    bool vfr = FSet.VideoSyncMethod == 2 || (FSet.VideoSyncMethod == -1 && FSet.VariableFrameRateAllowed);
    if (vdelta < -1.1)
      n = 0;
    else if (vfr) {
      if (vdelta <= -0.6)
        n = 0;
      else if (vdelta > 0.6)
        FSyncOpts = std::llround(syncIpts);
    } else if (vdelta > 1.1)
      n = std::llround(vdelta);
  }
  if (n == 0) {
    ++FDrop;
    if (FSet.Verbose > 2) Log(KVerbose, "*** drop!");
  } else if (n > 1) {
    FDup += n - 1;
    if (FSet.Verbose > 2) Log(KVerbose, fmt::sprintf("*** %d dup!", n - 1));
  }
  // MaxFrames caps the total; at the cap, or with n at 0, nothing is scaled or encoded.
  n = std::min(n, FSet.MaxFrames - FFrameNumber);
  if (n <= 0) return;
  const AVFrame* picture = Scaled(AFrame);
  for (int64_t i = 0; i < n; ++i) {
    // The first copy is always encoded; later copies stop once Broken reports true.
    if (i > 0 && Broken && Broken()) break;
    EncodeOne(picture, AFrame);
    ++FSyncOpts;
    ++FFrameNumber;
  }
}

const AVFrame* TVideoPipeline::Scaled(const AVFrame* AFrame) {
  if (!FSws) return AFrame;
  AVFrame* out = FScaled.get();
  // The old buffers go before new ones of the encoder's size and format are allocated.
  FF.av_frame_unref(out);
  out->width = FEnc->width;
  out->height = FEnc->height;
  out->format = FEnc->pix_fmt;
  int ret = FF.av_frame_get_buffer(out, 0);
  if (ret < 0) Fail("Cannot allocate the scaled picture", ret);
  FF.sws_scale(FSws.get(), AFrame->data, AFrame->linesize, 0, AFrame->height, out->data, out->linesize);
  return out;
}

void TVideoPipeline::EncodeOne(const AVFrame* APicture, const AVFrame* ASource) {
  AVFrame* f = FEncFrame.get();
  FF.av_frame_unref(f);
  if (FF.av_frame_ref(f, APicture) < 0) RaiseFFmpeg("Out of memory in do_video_out");
  struct TUnref {
    AVFrame* F;
    ~TUnref() { FF.av_frame_unref(F); }
  } unref{f};
  f->interlaced_frame = ASource->interlaced_frame;
  // A negative setting keeps the source's field order.
  f->top_field_first = FSet.TopFieldFirst >= 0 ? FSet.TopFieldFirst : ASource->top_field_first;
  f->pict_type = AV_PICTURE_TYPE_NONE;
  f->pts = FSyncOpts;
  f->sample_aspect_ratio = FEnc->sample_aspect_ratio;
  f->quality = FEnc->global_quality;
  // The frame's time in microseconds is checked against the forced times. Every forced time
  // already reached is passed at once, so several give one key frame: at 3 s, with 2.9 s and 3 s
  // pending, both are used up.
  int64_t time = FF.av_rescale_q(FSyncOpts, FEnc->time_base, AV_TIME_BASE_Q);
  if (FForcedIndex < FSet.ForcedKeyFrames.size() && time >= FSet.ForcedKeyFrames[FForcedIndex]) {
    f->pict_type = AV_PICTURE_TYPE_I;
    f->key_frame = 1;
    while (FForcedIndex < FSet.ForcedKeyFrames.size() && time >= FSet.ForcedKeyFrames[FForcedIndex])
      ++FForcedIndex;
  }
  if (OutputHook) OutputHook(f, int(FFrameNumber + 1), time);
  SendFrame(f);
}

void TVideoPipeline::SendFrame(AVFrame* AFrame) {
  int ret = FF.avcodec_send_frame(FEnc, AFrame);
  // A null frame flushes; EOF on a repeated flush is not an error.
  if (ret < 0 && !(ret == AVERROR_EOF && !AFrame)) Fail("Video encoding failed", ret);
  ReceivePackets();
}

void TVideoPipeline::ReceivePackets() {
  AVPacket* pkt = FPacket.get();
  for (;;) {
    int ret = FF.avcodec_receive_packet(FEnc, pkt);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
    if (ret < 0) Fail("Video encoding failed", ret);
    struct TUnref {
      AVPacket* P;
      ~TUnref() { FF.av_packet_unref(P); }
    } unref{pkt};
    ReadPacketInfo(pkt);
    FEncodedBytes += pkt->size;
    if (OnPacket) OnPacket(FLast);
    if (FSet.PassLog && FEnc->stats_out) FSet.PassLog(FEnc->stats_out);
    pkt->stream_index = FStream->index;
    FF.av_packet_rescale_ts(pkt, FEnc->time_base, FStream->time_base);
    FSink(pkt);
  }
}

// The quality side data: u32le quality, u8 picture type, u8 error count,
// u16 reserved, u64le errors.
void TVideoPipeline::ReadPacketInfo(const AVPacket* APacket) {
  // The previous packet's quality carries over when this one has no quality side data; the other
  // fields reset.
  const int quality = FLast.Quality;
  FLast = TVideoPacketInfo{};
  FLast.FrameNumber = ++FPackets;
  FLast.Pts = APacket->pts;
  FLast.Size = APacket->size;
  FLast.Quality = quality;
  FLast.PictType = APacket->flags & AV_PKT_FLAG_KEY ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  size_t size = 0;
  const uint8_t* q = FF.av_packet_get_side_data(APacket, AV_PKT_DATA_QUALITY_STATS, &size);
  // Under 4 bytes there is no quality; under 6 there is no picture type and no errors.
  if (!q || size < 4) return;
  auto le = [q](size_t AAt, int ABytes) {
    uint64_t v = 0;
    for (int i = ABytes - 1; i >= 0; --i) v = v << 8 | q[AAt + size_t(i)];
    return v;
  };
  FLast.Quality = int(le(0, 4));
  if (size < 6) return;
  if (q[4] != AV_PICTURE_TYPE_NONE) FLast.PictType = q[4];
  // At most 4 errors are kept, each read only when its 8 bytes at offset 8 + 8*i lie inside the
  // data.
  FLast.ErrorCount = std::min<int>(q[5], 4);
  for (int i = 0; i < FLast.ErrorCount && size >= 8 + size_t(i + 1) * 8; ++i)
    FLast.Error[i] = le(8 + size_t(i) * 8, 8);
}

void TVideoPipeline::Finish() {
  // Later calls do nothing. The graph's last pictures are encoded before the encoder is flushed.
  if (FFinished) return;
  FFinished = true;
  DrainGraph();
  SendFrame(nullptr);
}
