// The player's clocks and the arithmetic of audio/video synchronisation.
//
// All times are seconds as doubles. The audio clock is the time stamp of the
// end of the last decoded audio buffer, less what SDL has not played yet; the
// video clock is the time stamp of the picture on display, moving with the
// wall clock between pictures; the external clock runs from a base set at a
// seek. The master clock is the one the others follow (by default the audio
// clock).
#pragma once

#include <cstdint>

#include "player/PlayerTypes.h"

struct TVideoState;
struct TAudioSync;

// The monotonic wall clock in seconds.
double NowSeconds();

double GetAudioClock(TVideoState& AState, int* ASerial = nullptr);
double GetVideoClock(const TVideoState& AState);
double GetExternalClock(const TVideoState& AState);
double GetMasterClock(TVideoState& AState, Tav_sync_type ASyncType);

// The audio length correction when another clock is the master: ADiff is
// the audio clock minus the master clock, ASize the buffer's size in bytes,
// AFrameBytes the bytes of one sample frame. Returns the wanted size (the
// caller shortens the buffer, or lengthens it by repeating its last frame).
int AudioLengthCorrection(TAudioSync& ASync, double ADiff, int ASize, int AFrameBytes, int ASampleRate);

// Shortens or lengthens ABuffer (ASize bytes, room for AWanted) to AWanted
// bytes, repeating the last AFrameBytes bytes to lengthen it.
void ResizeAudioBuffer(uint8_t* ABuffer, int ASize, int AWanted, int AFrameBytes);

// The delay before the next picture: ADelay is the picture's own duration,
// ADiff the video clock minus the master clock (ignored when AFollowMaster is
// false). A picture late by more than the threshold is shown at once, one
// early is held twice as long.
double SyncedFrameDelay(double ADelay, double ADiff, bool AFollowMaster);

// The bounds of a seek to ATarget: a positive relative distance ARel (a seek
// forward) allows landing anywhere after target - ARel, a negative one
// anywhere before it.
void SeekBounds(int64_t ATarget, int64_t ARel, int64_t& AMin, int64_t& AMax);
