// The hooks of a job's pictures and sound: frame hook plug-ins, the input
// and output video hooks, the preview bitmap and the audio hook.
#include <dlfcn.h>

#include <cstring>
#include <map>
#include <mutex>

#include "engine/job/FFmpegJob.h"
#include "log/FFLog.h"

namespace {

// Plug-in libraries stay loaded for the life of the process: a picture a
// job still holds may point into one.
std::mutex GHookLibLock;
std::map<std::string, void*> GHookLibs;

// Guards the post-hook sets of every job.
std::mutex& PostHooksLock() {
  static std::mutex m;
  return m;
}

int64_t NowMicro() {
  return FF.av_gettime_relative ? FF.av_gettime_relative() : 0;
}

} // namespace

// AArgs[0] is the absolute path of the plug-in, the rest its arguments.
// Nothing here changes the working folder or the search path.
bool TFFmpegJob::AddFrameHook(const std::vector<std::string>& AArgs) {
  if (AArgs.empty()) return false;
  const std::string& path = AArgs[0];
  if (path.empty() || path[0] != '/') {
    Logger().Log(this, llError, "Frame hook %s: the plug-in must be named by its absolute path", path);
    return false;
  }
  void* lib = nullptr;
  {
    std::lock_guard lock(GHookLibLock);
    auto it = GHookLibs.find(path);
    if (it != GHookLibs.end()) {
      lib = it->second;
    } else {
      lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!lib) {
        const char* e = dlerror();
        Logger().Log(this, llError, "%s", e ? e : path.c_str());
        return false;
      }
      GHookLibs[path] = lib;
    }
  }
  TFrameHookEntry e;
  e.Configure = reinterpret_cast<TFrameHookEntry::TConfigure>(dlsym(lib, "Configure"));
  e.Process = reinterpret_cast<TFrameHookEntry::TProcess>(dlsym(lib, "Process"));
  e.Release = reinterpret_cast<TFrameHookEntry::TRelease>(dlsym(lib, "Release"));
  if (!e.Process) {
    Logger().Log(this, llError, "Failed to find Process entrypoint in %s\n", path);
    return false;
  }
  if (!e.Configure && AArgs.size() > 1) {
    Logger().Log(this, llError, "Failed to find Configure entrypoint in %s\n", path);
    return false;
  }
  if (e.Configure) {
    std::vector<std::string> copies(AArgs);
    std::vector<char*> argv;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (e.Configure(&e.ctx, int(AArgs.size()), argv.data()) != 0) {
      Logger().Log(this, llError, "Failed to Configure %s\n", path);
      return false;
    }
  }
  FFrameHooks.push_back(e);
  return true;
}

void TFFmpegJob::ReleaseFrameHooks() {
  for (auto& e : FFrameHooks)
    if (e.Release) e.Release(e.ctx);
  FFrameHooks.clear();
}

// The picture as a bitmap for AEvent; with the handler's update the bitmap
// goes back into the picture. False when the bitmap could not be made (the
// hook is then ended).
bool TFFmpegJob::CallVideoHook(TJobVideoHookEvent& AEvent, TFormatConverter& AConverter, AVFrame* AFrame,
                               int AFrameNumber, int64_t APTS) {
  TPicture pic = PictureOf(AFrame);
  AVPixelFormat fmt = AVPixelFormat(AFrame->format);
  if (!AConverter.PictureToRGB(pic, fmt, AFrame->width, AFrame->height)) {
    Logger().Log(this, llError, AConverter.LastErrMsg());
    AEvent = nullptr;
    return false;
  }
  bool update = true, stop = false;
  try {
    AEvent(this, AConverter.Bitmap(), AFrameNumber, APTS, update, stop);
  } catch (const std::exception& e) {
    Logger().Log(this, llError, std::string("Error occurs VideoHook event: ") + e.what());
    update = false;
  }
  if (update) {
    AConverter.BitmapToRGB();
    if (!AConverter.RGBToPicture(pic, fmt, AFrame->width, AFrame->height)) {
      Logger().Log(this, llError, AConverter.LastErrMsg());
      stop = true;
    }
  }
  if (stop) AEvent = nullptr;
  return update;
}

void TFFmpegJob::PreProcessVideoFrame(TAVInputStream* AIst, AVFrame* AFrame) {
  ++AIst->frame_number;
  if (!OnInputVideoHook && FFrameHooks.empty()) return;
  // The hooks work on the job's own copy of the picture.
  if (int ret = FF.av_frame_make_writable(AFrame); ret < 0) {
    Logger().Log(this, llError, "hook buf malloc error.");
    return;
  }
  if (OnInputVideoHook) {
    if (!FInputHookConverter) FInputHookConverter = std::make_unique<TFormatConverter>();
    FInputHookConverter->SetBitsPixel(VideoHookBitsPixel);
    CallVideoHook(OnInputVideoHook, *FInputHookConverter, AFrame, int(AIst->frame_number), AIst->pts);
  } else {
    TPicture pic = PictureOf(AFrame);
    for (auto& e : FFrameHooks)
      e.Process(e.ctx, &pic, AFrame->format, AFrame->width, AFrame->height, AIst->pts);
  }
}

// The output video hook and the post hooks, on the picture about to be
// encoded.
void TFFmpegJob::OutputPictureHooks(AVFrame* AFrame, int AFrameNumber, int64_t APTS) {
  if (OnOutputVideoHook) {
    // The hook draws on the job's own copy of the picture.
    if (FF.av_frame_make_writable(AFrame) < 0) {
      Logger().Log(this, llError, "hook buf malloc error.");
    } else {
      if (!FOutputHookConverter) FOutputHookConverter = std::make_unique<TFormatConverter>();
      FOutputHookConverter->SetBitsPixel(VideoHookBitsPixel);
      CallVideoHook(OnOutputVideoHook, *FOutputHookConverter, AFrame, AFrameNumber, APTS);
    }
  }
  RunPostHooks(AFrame, AFrameNumber, APTS);
}

void TFFmpegJob::SetPostHook(TPostHook AHook, bool AOn) {
  std::lock_guard lock(PostHooksLock());
  FPostHooks = AOn ? FPostHooks | AHook : FPostHooks & ~unsigned(AHook);
}

unsigned TFFmpegJob::PostHooks() const {
  std::lock_guard lock(PostHooksLock());
  return FPostHooks;
}

// Only this flag goes: a change made from outside meanwhile stays.
void TFFmpegJob::RemovePostHook(TPostHook AHook) {
  SetPostHook(AHook, false);
}

// The preview bitmap event, or else the preview window, at most every
// PreviewInterval. The post-hook lock is held only to read and change the
// set, never while a handler or the window runs: those may be on the main
// thread, which may itself be changing the set.
void TFFmpegJob::RunPostHooks(AVFrame* AFrame, int AFrameNumber, int64_t APTS) {
  const unsigned hooks = PostHooks();
  if (!(hooks & phPreview)) FPreviewer.reset();
  const bool bitmap = (hooks & phBitmap) && OnPreviewBitmap;
  const bool preview = !bitmap && (hooks & phPreview);
  if (!bitmap && !preview) return;
  if (preview && !FPreviewer && !PreviewWindowAvailable()) {
    if (!FPreviewWarned)
      Logger().Log(this, llWarning,
                   "no preview window is available in this program: the conversion goes on without one");
    FPreviewWarned = true;
    RemovePostHook(phPreview);
    return;
  }
  int64_t now = NowMicro();
  if (FPreviewLastTime != INT64_MIN && now - FPreviewLastTime <= PreviewInterval) return;
  FPreviewLastTime = now;
  if (!FOutputHookConverter) FOutputHookConverter = std::make_unique<TFormatConverter>();
  FOutputHookConverter->SetBitsPixel(VideoHookBitsPixel);
  if (!FOutputHookConverter->PictureToRGB(PictureOf(AFrame), AVPixelFormat(AFrame->format), AFrame->width,
                                          AFrame->height)) {
    Logger().Log(this, llError, FOutputHookConverter->LastErrMsg());
    RemovePostHook(bitmap ? phBitmap : phPreview); // no bitmap can be made
    return;
  }
  if (bitmap) {
    RunEvent([&] { OnPreviewBitmap(this, FOutputHookConverter->Bitmap(), AFrameNumber, APTS); });
    return;
  }
  if (!FPreviewer) FPreviewer = std::make_unique<TPreviewer>();
  if (!FPreviewer->PaintFrame(FOutputHookConverter->Bitmap(), AFrameNumber, APTS)) {
    // Closed by the user: the conversion goes on without it.
    RemovePostHook(phPreview);
    FPreviewer.reset();
  }
}

// The decoded sound, packed, to the audio hook; a planar frame is
// interleaved for it and its changes taken back.
void TFFmpegJob::CallAudioHook(TAVInputStream* AIst, AVFrame* AFrame) {
  if (FF.av_frame_make_writable(AFrame) < 0) return;
  AVSampleFormat fmt = AVSampleFormat(AFrame->format);
  AVSampleFormat packed = FF.av_get_packed_sample_fmt(fmt);
  int channels = AFrame->ch_layout.nb_channels;
  int bytes = FF.av_get_bytes_per_sample(fmt);
  int n = AFrame->nb_samples;
  if (channels <= 0 || bytes <= 0 || n <= 0) return;
  size_t size = size_t(n) * size_t(channels) * size_t(bytes);
  bool planar = FF.av_sample_fmt_is_planar(fmt) && channels > 1;
  uint8_t* data = AFrame->extended_data[0];
  if (planar) {
    FHookSamples.resize(size);
    for (int s = 0; s < n; ++s)
      for (int c = 0; c < channels; ++c)
        memcpy(&FHookSamples[(size_t(s) * channels + c) * bytes],
               AFrame->extended_data[c] + size_t(s) * bytes, size_t(bytes));
    data = FHookSamples.data();
  }
  RunEvent(
      [&] { OnAudioHook(this, AIst->pts, data, int(size), AFrame->sample_rate, channels, int(packed)); });
  if (planar)
    for (int s = 0; s < n; ++s)
      for (int c = 0; c < channels; ++c)
        memcpy(AFrame->extended_data[c] + size_t(s) * bytes,
               &FHookSamples[(size_t(s) * channels + c) * bytes], size_t(bytes));
}
