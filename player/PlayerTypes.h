// Types shared by the player's units: its enumerations, its events and the
// limits of its queues.
#pragma once

#include <cstdint>
#include <functional>

#include "util/FFApi.h"
#include "util/BitmapFile.h"
#include "util/FFUtils.h"

class TCustomPlayer;

enum TPlayState { psPlay, psPause, psResume, psStep, psStop, psEnd };
enum TRepeatType { rtNone, rtStop, rtLoop };
enum TShowAudio { saNone, saWave, saRDFT };
enum TAudioDriver { adDefault, adDirectSound, adWaveOut };
enum TVideoDriver { vdDefault, vdDirectDraw, vdGDI };
enum Tav_sync_type { AV_SYNC_AUDIO_MASTER, AV_SYNC_VIDEO_MASTER, AV_SYNC_EXTERNAL_CLOCK };

// 0 (silent) .. 128 (the decoded level).
using TAudioVolume = int;
constexpr TAudioVolume MaxAudioVolume = 128;

// AScreenWidth/AScreenHeight may be changed by the handler.
using TFileOpenEvent = std::function<void(TCustomPlayer* ASender, int64_t ADuration, int AFrameWidth,
                                          int AFrameHeight, int& AScreenWidth, int& AScreenHeight)>;
using TPositionEvent = std::function<void(TCustomPlayer* ASender, int64_t APTS)>;
using TPlayStateEvent = std::function<void(TCustomPlayer* ASender, TPlayState APlayState)>;
// ASample holds ASize bytes of signed 16-bit interleaved samples; the handler
// may change them in place.
using TAudioHookEvent = std::function<void(TCustomPlayer* ASender, int64_t APTS, uint8_t* ASample, int ASize,
                                           int ASampleRate, int AChannels)>;
// Leaving AUpdate true writes the (changed) bitmap back into the picture.
using TVideoHookEvent =
    std::function<void(TCustomPlayer* ASender, TBitmap& ABitmap, int64_t APTS, bool& AUpdate)>;
// AKey is the SDL key symbol (SDLK_...) of a key pressed in the video window.
using TKeyEvent = std::function<void(TCustomPlayer* ASender, int AKey)>;
using TBeforeFindStreamInfoEvent =
    std::function<void(TCustomPlayer* ASender, AVFormatContext* AFormatContext)>;

namespace playerlimits {
// Bytes a queued packet counts beyond its data (the size of a list node).
constexpr int PacketOverhead = 72;
constexpr int MaxQueueSize = 15 * 1024 * 1024;
constexpr int MinAudioQueueSize = 20 * 16 * 1024;
constexpr int MinFrames = 5;
constexpr int PictureQueueSize = 2;
// One slot more than the queue holds: the picture on display keeps its slot
// (and overlay) while the next two are decoded.
constexpr int PictureSlots = PictureQueueSize + 1;
constexpr int SubPictureQueueSize = 4;
constexpr double NoSyncThreshold = 10.0;
constexpr double SyncThreshold = 0.01;
constexpr int SampleArraySize = 2 * 65536;
constexpr int AudioDiffAvgCount = 20;
constexpr int SilenceBlockSize = 1024;
// Samples per channel SDL is asked to fetch per callback.
constexpr int AudioDeviceSamples = 1024;
constexpr int RefreshIntervalMs = 5;
// An exact seek starts from a key frame at least this much (µs) before its
// target.
constexpr int64_t ExactSeekMargin = 300000;
} // namespace playerlimits

// SDL's event numbers the player's event loop handles.
namespace playerevents {
constexpr int Quit = 12;   // SDL's own quit
constexpr int Resize = 16; // the screen window changed size
constexpr int Expose = 17; // the screen window needs a redraw
constexpr int Alloc = 24;  // a picture slot needs its overlay
constexpr int Refresh = 25;
constexpr int QuitPlayer = 26;
constexpr int Aspect = 27;
constexpr int ToggleDisplay = 28; // redraw after the visualisation mode changed
} // namespace playerevents
