// Tags written into a finished output by TagLib, in each format's standard
// fields:
// - ID3v2.4 (or v2.3 where the output asks for it): TIT2 TPE1 TALB TPE2 TCOM
//   TRCK "n/N" TPOS "n/N" TDRC TCON COMM USLT TSRC TBPM TPUB TCMP, the other
//   tags as their own text frames or TXXX, a copied creation time as TDEN;
// - MP4 atoms: ©nam ©ART ©alb aART ©wrt trkn and disk with their totals, ©day
//   ©gen ©cmt ©lyr cpil tmpo, ISRC, LABEL and the loudness tags as freeform
//   atoms of com.apple.iTunes (the muxer keeps the others), in the item list
//   the muxers leave at the end of moov (a udta that TagLib had to make would
//   come before the tracks, where the media library reads no freeform atom);
// - Vorbis comments (FLAC, Ogg Vorbis, Opus): TRACKNUMBER + TRACKTOTAL,
//   DISCNUMBER + DISCTOTAL, COMMENT, LYRICS, ISRC, BPM, LABEL, COMPILATION and
//   every other tag by its name; a FLAC file also gets a SEEKTABLE.
// The pictures the muxer wrote (APIC, covr, PICTURE blocks,
// METADATA_BLOCK_PICTURE) and the MP3's chapter frames stay as they are.
// Nothing that changes from run to run is written: the same tags give the
// same bytes.
//
// TagLib is linked as a system library: it is a plain C++ library with a
// stable interface, used in one place, with nothing to choose at run time.
#pragma once

#include <cstdint>
#include <string>

#include "engine/job/OutputTags.h"

// Writes ATags into AFile, a finished file of format AFormat, in place of
// every text tag it had. AId3Version: 3 or 4 (ID3v2 only). "" or the reason
// it failed.
std::string WriteOutputTags(const std::string& AFile, TTagFormat AFormat, const TOutputTags& ATags,
                            int AId3Version = 4);

// The bytes the ID3v2 frames of ATags take (AId3Version 3 or 4): an MP3
// muxer that leaves that much padding (and a little more) in its tag lets
// the writer fill it in place instead of moving the whole file.
int64_t Id3FramesBytes(const TOutputTags& ATags, int AId3Version);

// Tags of a source file that the media library's demuxer does not read: an
// MP4 file's tempo (tmpo) as "bpm". The file is only read.
TTagList TagsTheDemuxerMisses(const std::string& AFile);
