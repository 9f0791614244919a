/*
 * Picks a subtitle encoder for one source subtitle stream and the output container. The result is
 * empty when the container's default subtitle codec fits or when nothing can be judged; otherwise
 * it names another encoder of the same kind (text or bitmap) that the container takes, or it gives
 * a note on why the stream is left out. The container comes from the format name when one is
 * given, and from the output file's name otherwise.
 */
#include "cli/SubtitleChoice.h"

#include <iterator>
#include <vector>

#include <fmt/format.h>

namespace {

int SubtitleKind(AVCodecID ACodec) {
  const AVCodecDescriptor* d = FF.avcodec_descriptor_get(ACodec);
  // The kind is the descriptor's text-subtitle or bitmap-subtitle property bits, and 0 when the
  // codec has no descriptor.
  return d ? d->props & (AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB) : 0;
}

} // namespace

TSubtitleChoice ChooseSubtitleEncoder(const std::string& AFormat, const std::string& AOutputFile,
                                      const TSourceSubtitle& ASub) {
  // A negative index means there is no subtitle stream to place.
  if (ASub.Index < 0) return {};
  const AVOutputFormat* f =
      FF.av_guess_format(AFormat.empty() ? nullptr : AFormat.c_str(), AOutputFile.c_str(), nullptr);
  const int kind = SubtitleKind(ASub.Codec);
  // An unknown container or kind: the conversion says what it makes of it.
  if (!f || !kind) return {};
  auto takes = [&](AVCodecID ACodec) {
    // A codec fits when it is of the source's kind, has an encoder, and is either the container's
    // default or one that avformat_query_codec reports with 1.
    return SubtitleKind(ACodec) == kind && FF.avcodec_find_encoder(ACodec) &&
           (ACodec == f->subtitle_codec || FF.avformat_query_codec(f, ACodec, FF_COMPLIANCE_NORMAL) == 1);
  };
  // The default fits, so no other encoder needs to be named.
  if (f->subtitle_codec != AV_CODEC_ID_NONE && takes(f->subtitle_codec)) return {};
  const AVCodecID text[] = {AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_ASS, AV_CODEC_ID_SUBRIP, AV_CODEC_ID_WEBVTT};
  const AVCodecID bitmap[] = {AV_CODEC_ID_DVD_SUBTITLE, AV_CODEC_ID_DVB_SUBTITLE};
  const bool isText = kind == AV_CODEC_PROP_TEXT_SUB;
  // The candidates are tried in the order listed, and the first that fits is used.
  for (AVCodecID c : isText ? std::vector<AVCodecID>(std::begin(text), std::end(text))
                            : std::vector<AVCodecID>(std::begin(bitmap), std::end(bitmap)))
    if (takes(c)) return {FF.avcodec_find_encoder(c)->name, ""};
  // No candidate fits, so the stream is dropped with a note that names it, its codec, the
  // container and the kind.
  return {"", fmt::format("subtitle stream #{} ({}) is left out: the {} container holds no {} subtitles",
                          ASub.Index, FF.avcodec_get_name(ASub.Codec), f->name, isText ? "text" : "bitmap")};
}
