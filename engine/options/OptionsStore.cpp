// The generic option store of a job.
#include "engine/options/OptionsStore.h"

#include <fmt/printf.h>

#include "log/FFLog.h"

namespace {

// Option flags that select the store context of each media type, in the
// library's media-type order (video, audio, data, subtitle, attachment).
constexpr int TypeFlags[AVMEDIA_TYPE_NB] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0,
                                            AV_OPT_FLAG_SUBTITLE_PARAM, 0};

// Options-enabled contexts of the libraries begin with their AVClass pointer, so this is false for
// null and for private data whose first pointer is unset; such data is never searched.
bool HasClass(const void* AObj) {
  return AObj && *static_cast<const AVClass* const*>(AObj);
}

// A null object, such as a context not created because its library is unbound, finds nothing;
// AFlags limits the search to options carrying all of those flags, and 0 accepts any option.
const AVOption* Find(void* AObj, const std::string& AName, int AFlags = 0) {
  if (!AObj) return nullptr;
  return FF.av_opt_find(AObj, AName.c_str(), nullptr, AFlags, 0);
}

// Sets a value of either kind on a context of the libraries.
int SetValue(void* AObj, const char* AName, const TStoreValue& AValue) {
  // Numbers use the integer setter, so they are never formatted and parsed back; the library's
  // result is returned, negative when the value is refused.
  if (const int64_t* n = std::get_if<int64_t>(&AValue)) return FF.av_opt_set_int(AObj, AName, *n, 0);
  return FF.av_opt_set(AObj, AName, std::get<std::string>(AValue).c_str(), 0);
}

std::string ValueText(const TStoreValue& AValue) {
  if (const int64_t* n = std::get_if<int64_t>(&AValue)) return fmt::format("{}", *n);
  return std::get<std::string>(AValue);
}

} // namespace

TFFOptions::~TFFOptions() {
  Free();
}

void TFFOptions::Free() {
  for (auto& c : avcodec_opts) c.reset();
  avformat_opts.reset();
  sws_opts.reset();
  swr_opts.reset();
  opt_names.clear();
  opt_values.clear();
}

// Each context exists only when its allocator is bound, so without the codec library Ready stays
// false and every offer is refused; the codec contexts get no codec, only codec_type set to their
// index.
void TFFOptions::Reset(int ASwsFlags) {
  Free();
  FLastError.clear();
  if (FF.avcodec_alloc_context3) {
    for (int t = 0; t < AVMEDIA_TYPE_NB; ++t) {
      avcodec_opts[t].reset(FF.avcodec_alloc_context3(nullptr));
      if (avcodec_opts[t]) avcodec_opts[t]->codec_type = static_cast<AVMediaType>(t);
    }
  }
  if (FF.avformat_alloc_context) avformat_opts.reset(FF.avformat_alloc_context());
  if (FF.sws_getContext)
    sws_opts.reset(FF.sws_getContext(16, 16, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_YUV420P, ASwsFlags,
                                     nullptr, nullptr, nullptr));
  if (FF.swr_alloc) swr_opts.reset(FF.swr_alloc());
}

void TFFOptions::Refuse(std::string AText) {
  FLastError = std::move(AText);
  if (FF.av_log) FF.av_log(nullptr, AV_LOG_ERROR, "%s\n", FLastError.c_str());
}

// Searches each codec's and then each muxer's private options class without an instance; the first
// class that knows AName ends the walk with true. It runs only for names that no store context
// knows.
bool TFFOptions::KnownAsPrivate(const std::string& AName) const {
  if (FF.av_codec_iterate) {
    void* it = nullptr;
    while (const AVCodec* c = FF.av_codec_iterate(&it))
      if (c->priv_class && FF.av_opt_find(const_cast<AVClass**>(&c->priv_class), AName.c_str(), nullptr, 0,
                                          AV_OPT_SEARCH_FAKE_OBJ))
        return true;
  }
  if (FF.av_muxer_iterate) {
    void* it = nullptr;
    while (const AVOutputFormat* f = FF.av_muxer_iterate(&it))
      if (f->priv_class && FF.av_opt_find(const_cast<AVClass**>(&f->priv_class), AName.c_str(), nullptr, 0,
                                          AV_OPT_SEARCH_FAKE_OBJ))
        return true;
  }
  return false;
}

bool TFFOptions::Offer(const std::string& AName, const std::string& AValue) {
  return OfferValue(AName, AValue);
}

bool TFFOptions::Offer(const std::string& AName, int64_t AValue) {
  return OfferValue(AName, AValue);
}

// Order: the codec contexts by media-type flag, then the format, scaler and resampler contexts,
// then the name minus a leading a/v/s on that type's codec context, and last any codec or muxer
// private class; the first step that finds the name decides.
bool TFFOptions::OfferValue(const std::string& AName, const TStoreValue& AValue) {
  size_t b = AName.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) {
    // An empty name gets its own text instead of leaving an older one.
    Refuse(fmt::sprintf("Unrecognized option \"%s\"", AName));
    return false;
  }
  if (!Ready()) {
    Refuse(fmt::sprintf("Unrecognized option \"%s\"", AName));
    return false;
  }
  const char* name = AName.c_str();
  const AVOption* o = nullptr;
  int ret = 0;
  // All codec contexts share one options class, so the lookup always runs on the first one and
  // only the flag changes, while the value goes to context t. Data and attachment have flag 0, so
  // any codec option found is set on them too. A failed set ends the loop, and contexts set before
  // it keep the value.
  for (int t = 0; t < AVMEDIA_TYPE_NB && ret >= 0; ++t) {
    // "b" carries the audio flag as well on these libraries; it stays the
    // video bit rate ("ab" is the audio one).
    if (AName == "b" && t != AVMEDIA_TYPE_VIDEO) continue;
    const AVOption* o2 = Find(avcodec_opts[0].get(), AName, TypeFlags[t]);
    if (o2) {
      o = o2;
      ret = SetValue(avcodec_opts[t].get(), name, AValue);
    }
  }
  if (!o && (o = Find(avformat_opts.get(), AName))) ret = SetValue(avformat_opts.get(), name, AValue);
  if (!o && (o = Find(sws_opts.get(), AName))) ret = SetValue(sws_opts.get(), name, AValue);
  if (!o && (o = Find(swr_opts.get(), AName))) ret = SetValue(swr_opts.get(), name, AValue);
  // Example: "vb", when no context knows it as such, becomes "b" on the video codec context; name
  // + 1 skips the prefix in the same string. One-letter names are never split.
  if (!o && AName.size() > 1) {
    int t = AName[0] == 'a'   ? AVMEDIA_TYPE_AUDIO
            : AName[0] == 'v' ? AVMEDIA_TYPE_VIDEO
            : AName[0] == 's' ? AVMEDIA_TYPE_SUBTITLE
                              : -1;
    if (t >= 0 && (o = Find(avcodec_opts[t].get(), AName.substr(1))))
      ret = SetValue(avcodec_opts[t].get(), name + 1, AValue);
  }
  if (o && ret < 0) {
    Refuse(fmt::sprintf("Invalid value \"%s\" for option \"%s\"", ValueText(AValue), AName));
    return false;
  }
  // Private options keep their value because no store context holds it; the others are remembered
  // by the option's own name (for "vb" that is "b") without a value, which Apply reads back from
  // the context. A name offered twice is listed twice.
  if (!o) {
    if (!KnownAsPrivate(AName)) {
      Refuse(fmt::sprintf("Unrecognized option \"%s\"", AName));
      return false;
    }
    opt_names.push_back(AName);
    opt_values.emplace_back(AValue);
  } else {
    opt_names.emplace_back(o->name);
    opt_values.emplace_back(std::nullopt);
  }
  // After any accepted option, a nonzero "debug" on the first codec context or "fdebug" on the
  // format context switches Logger() to llDebug; nothing here switches it back.
  int64_t debug = 0, fdebug = 0;
  FF.av_opt_get_int(avcodec_opts[0].get(), "debug", 0, &debug);
  if (avformat_opts) FF.av_opt_get_int(avformat_opts.get(), "fdebug", 0, &fdebug);
  if (debug || fdebug) Logger().SetLogLevel(llDebug);
  return true;
}

// Entries without a value must be found in AStoreCtx with all of AFlags; their value is read from
// it as text and set as text on ATarget, and a refusal there is ignored. Entries with a value
// reach APrivate only when it knows the name. Anything else, such as a format option during
// ApplyCodec, is skipped.
void TFFOptions::Apply(void* ATarget, void* AStoreCtx, void* APrivate, int AFlags) const {
  if (!ATarget || !AStoreCtx) return;
  for (size_t i = 0; i < opt_names.size(); ++i) {
    const std::string& name = opt_names[i];
    const AVOption* o = opt_values[i] ? nullptr : Find(AStoreCtx, name);
    if (o) {
      if ((o->flags & AFlags) != AFlags) continue;
      uint8_t* text = nullptr;
      if (FF.av_opt_get(AStoreCtx, name.c_str(), 0, &text) >= 0 && text)
        FF.av_opt_set(ATarget, name.c_str(), reinterpret_cast<const char*>(text), 0);
      FF.av_free(text);
    } else if (opt_values[i] && HasClass(APrivate) && Find(APrivate, name)) {
      SetValue(APrivate, name.c_str(), *opt_values[i]);
    }
  }
}

void TFFOptions::ApplyCodec(AVCodecContext* ATarget, AVMediaType AType, int AFlags) const {
  // Out-of-range types do nothing; the private data is passed only when the context's codec has a
  // private options class.
  if (!ATarget || AType < 0 || AType >= AVMEDIA_TYPE_NB) return;
  Apply(ATarget, avcodec_opts[AType].get(),
        ATarget->codec && ATarget->codec->priv_class ? ATarget->priv_data : nullptr, AFlags);
}

void TFFOptions::ApplyFormat(AVFormatContext* ATarget, int AFlags) const {
  if (!ATarget) return;
  bool priv = (ATarget->oformat && ATarget->oformat->priv_class) ||
              (ATarget->iformat && ATarget->iformat->priv_class);
  Apply(ATarget, avformat_opts.get(), priv ? ATarget->priv_data : nullptr, AFlags);
}

void TFFOptions::ApplyScaler(SwsContext* ATarget) const {
  Apply(ATarget, sws_opts.get(), nullptr, 0);
}

void TFFOptions::ApplyResampler(SwrContext* ATarget) const {
  Apply(ATarget, swr_opts.get(), nullptr, 0);
}
