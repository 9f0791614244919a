// MP3 frames at a seam between two encoder instances.
//
// An MP3 frame's audio data may begin before the frame, in the unused tail
// of the frames before it (the bit reservoir); main_data_begin says how many
// bytes back. When the packets of one instance give way to another's, the
// later instance's first frame looks for those bytes in the earlier
// instance's frames. The seam is put at a frame whose reservoir bytes fit
// into the room the earlier instance left unused before that frame (its own
// next frame started its data at least that far back), and the later
// instance's reservoir bytes are copied into that room: both instances'
// frames then decode as they were encoded.
#pragma once

#include <cstdint>
#include <vector>

#include "util/FFPtr.h"

// How many frames past the grid seam a seam frame is looked for.
constexpr int Mp3SeamSearchFrames = 16;

struct TMp3FrameInfo {
  int MainDataBegin = 0;  // bytes of the reservoir its data starts in
  int MainDataOffset = 0; // where the frame's own room for data starts
};

// The side information of one frame (one packet); false when it is no
// layer III frame.
bool ParseMp3Frame(const uint8_t* AData, int ASize, TMp3FrameInfo* AInfo);

struct TMp3Seam {
  int64_t Pts = 0;    // the first packet of ALater kept
  bool Clean = false; // the reservoir bytes fitted into unused room
};

// Chooses the seam between the packets of AEarlier (kept before it) and
// ALater (kept from it) at the grid seam ANominal or up to ASearchFrames
// frames after it, and copies ALater's reservoir bytes into AEarlier's frames
// before it. Without a frame that fits, the grid seam is used and the copy
// overwrites the end of the earlier instance's data (not Clean).
TMp3Seam Mp3Seam(std::vector<TPacketPtr>& AEarlier, const std::vector<TPacketPtr>& ALater, int64_t ANominal,
                 int ASearchFrames);

// The MP3 muxer writes in its gapless header the padding that the last
// packet names (in its skip-samples side data). LAME's last packets hold no
// sample at all: each names one frame, less than the padding really is, and
// the header would state up to a frame more than was encoded. Once the
// encoder AEncoder is drained the total is known: a packet of an MP3 encoder
// that names a padding is made to name the one the stream has if this packet
// is its last, after APackets packets (this one included) for ASamples
// samples encoded (frames x frame size - priming - samples; the muxer adds
// the decoder's delay to both). Other packets are left as they are.
void StateMp3Padding(AVPacket* APacket, const AVCodecContext* AEncoder, int64_t APackets, int64_t ASamples);
