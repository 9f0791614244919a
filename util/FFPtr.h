// Owning handles for the media libraries' objects.
//
// Each deleter calls the library's own free function through FF, so the
// handles are usable only while the libraries are loaded (every owner in the
// media layer is destroyed before the loader unloads). A null handle is
// fine to destroy whatever the state of the libraries.
//
//   TPacketPtr pkt = MakePacket();           // av_packet_alloc, throws on OOM
//   TCodecContextPtr dec(FF.avcodec_alloc_context3(codec));
//   AVCodecContext* raw = dec.get();         // borrowed, never freed by hand
#pragma once

#include <memory>
#include <new>

#include "util/FFApi.h"

namespace ffptr_detail {
struct TPacketFree {
  void operator()(AVPacket* P) const {
    if (P && FF.av_packet_free) FF.av_packet_free(&P);
  }
};
struct TFrameFree {
  void operator()(AVFrame* P) const {
    if (P && FF.av_frame_free) FF.av_frame_free(&P);
  }
};
struct TCodecContextFree {
  void operator()(AVCodecContext* P) const {
    if (P && FF.avcodec_free_context) FF.avcodec_free_context(&P);
  }
};
// A demuxer's context (opened with avformat_open_input).
struct TInputFormatFree {
  void operator()(AVFormatContext* P) const {
    if (P && FF.avformat_close_input) FF.avformat_close_input(&P);
  }
};
// A muxer's context, or one allocated and never opened. Its AVIOContext is
// not touched: whoever opened the I/O closes it first.
struct TOutputFormatFree {
  void operator()(AVFormatContext* P) const {
    if (P && FF.avformat_free_context) FF.avformat_free_context(P);
  }
};
struct TSwrFree {
  void operator()(SwrContext* P) const {
    if (P && FF.swr_free) FF.swr_free(&P);
  }
};
struct TSwsFree {
  void operator()(SwsContext* P) const {
    if (P && FF.sws_freeContext) FF.sws_freeContext(P);
  }
};
struct TAudioFifoFree {
  void operator()(AVAudioFifo* P) const {
    if (P && FF.av_audio_fifo_free) FF.av_audio_fifo_free(P);
  }
};
struct TBSFFree {
  void operator()(AVBSFContext* P) const {
    if (P && FF.av_bsf_free) FF.av_bsf_free(&P);
  }
};
struct TFilterGraphFree {
  void operator()(AVFilterGraph* P) const {
    if (P && FF.avfilter_graph_free) FF.avfilter_graph_free(&P);
  }
};
struct TDictFree {
  void operator()(AVDictionary* P) const {
    if (P && FF.av_dict_free) FF.av_dict_free(&P);
  }
};
struct TRDFTFree {
  void operator()(RDFTContext* P) const {
    if (P && FF.av_rdft_end) FF.av_rdft_end(P);
  }
};
struct TAvFree {
  void operator()(void* P) const {
    if (P && FF.av_free) FF.av_free(P);
  }
};
} // namespace ffptr_detail

using TPacketPtr = std::unique_ptr<AVPacket, ffptr_detail::TPacketFree>;
using TFramePtr = std::unique_ptr<AVFrame, ffptr_detail::TFrameFree>;
using TCodecContextPtr = std::unique_ptr<AVCodecContext, ffptr_detail::TCodecContextFree>;
using TInputFormatPtr = std::unique_ptr<AVFormatContext, ffptr_detail::TInputFormatFree>;
using TOutputFormatPtr = std::unique_ptr<AVFormatContext, ffptr_detail::TOutputFormatFree>;
using TSwrPtr = std::unique_ptr<SwrContext, ffptr_detail::TSwrFree>;
using TSwsPtr = std::unique_ptr<SwsContext, ffptr_detail::TSwsFree>;
using TAudioFifoPtr = std::unique_ptr<AVAudioFifo, ffptr_detail::TAudioFifoFree>;
using TBSFPtr = std::unique_ptr<AVBSFContext, ffptr_detail::TBSFFree>;
using TFilterGraphPtr = std::unique_ptr<AVFilterGraph, ffptr_detail::TFilterGraphFree>;
using TDictPtr = std::unique_ptr<AVDictionary, ffptr_detail::TDictFree>;
using TRDFTPtr = std::unique_ptr<RDFTContext, ffptr_detail::TRDFTFree>;
using TAvBufferPtr = std::unique_ptr<void, ffptr_detail::TAvFree>;

// Allocating forms that never hand out null: they throw std::bad_alloc.
inline TPacketPtr MakePacket() {
  TPacketPtr p(FF.av_packet_alloc());
  if (!p) throw std::bad_alloc();
  return p;
}

inline TFramePtr MakeFrame() {
  TFramePtr f(FF.av_frame_alloc());
  if (!f) throw std::bad_alloc();
  return f;
}
