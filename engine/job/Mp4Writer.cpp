/*
 * Writes an m4a/m4b file with one AAC track, cover pictures and chapters, in place of the
 * library's muxer. WriteHeader writes ftyp, an empty free box, an mdat header of size 0 and the
 * chapter text samples. WritePacket appends each audio sample to mdat and records its time delta
 * and chunk, and writes its size to a temporary spill file. WriteTrailer patches the mdat size,
 * then WriteMoov builds moov as a tree of TBox values; the stsz table is copied from the spill
 * file while the tree is written. Suits decides beforehand whether an output fits. The calls must
 * come as header, packets, then trailer.
 */
#include "engine/job/Mp4Writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

extern "C" {
#include <libavformat/version.h>
#include <libavutil/opt.h>
}

namespace {

// A new chunk starts when a sample would bring the current one to 1 MiB or more, so a chunk only
// reaches it when one sample alone does.
constexpr uint64_t KMaxChunkBytes = 1 << 20; // samples are grouped into chunks below this size
// Turns creation_time (seconds since 1970) into the seconds-since-1904 form that mvhd, tkhd and
// mdhd store.
constexpr int64_t KMacEpochOffset = 2082844800; // seconds from 1904 to 1970

// ---------------------------------------------------------------------------
// Bytes and boxes.

void Put(std::string& AOut, uint64_t AValue, int ABytes) {
  // Most significant byte first: Put(s, 0x0102, 4) appends 00 00 01 02.
  for (int i = ABytes - 1; i >= 0; --i) AOut.push_back(char((AValue >> (8 * i)) & 0xff));
}
std::string BE(uint64_t AValue, int ABytes) {
  std::string s;
  Put(s, AValue, ABytes);
  return s;
}
std::string FullHeader(int AVersion, uint32_t AFlags) {
  // The version goes in the top byte and the flags in the low 24 bits, as a full box begins.
  return BE(uint64_t(AVersion) << 24 | AFlags, 4);
}
std::string Hex(const char* AHex) {
  std::string s;
  // Two hex digits make each byte; a trailing odd digit is ignored.
  for (size_t i = 0; AHex[i] && AHex[i + 1]; i += 2) s.push_back(char(std::stoi(std::string(AHex + i, 2), nullptr, 16)));
  return s;
}
std::string Atom(const std::string& AType, const std::string& ABody) {
  // The 32-bit size counts the 8-byte header as well as the body.
  return BE(ABody.size() + 8, 4) + AType + ABody;
}

// A box of moov; Streamed bytes of a table follow its payload, written from
// the spill file.
struct TBox {
  std::string Type;
  std::string Payload;
  std::vector<TBox> Children;
  uint64_t Streamed = 0;
  uint64_t Size() const {
    // This must match what WriteBox writes: the header, payload, the Streamed bytes copied from
    // the spill file and every child.
    uint64_t n = 8 + Payload.size() + Streamed;
    for (const TBox& c : Children) n += c.Size();
    return n;
  }
};
TBox Leaf(std::string AType, std::string APayload) { return TBox{std::move(AType), std::move(APayload), {}, 0}; }
TBox Node(std::string AType, std::vector<TBox> AChildren, std::string APrefix = {}) {
  // APrefix is written as the payload, before the children, as for a full box such as dref or meta
  // that has children.
  return TBox{std::move(AType), std::move(APrefix), std::move(AChildren), 0};
}

const std::string KMatrix = Hex("000100000000000000000000000000000001000000000000000000000000000040000000");

// Version 1 when a 32-bit field cannot hold the value.
int VersionFor(std::initializer_list<uint64_t> AValues) {
  // A duration of 5,000,000,000 gives version 1, and then every time and duration in that box
  // takes 8 bytes.
  for (uint64_t v : AValues)
    if (v > std::numeric_limits<uint32_t>::max()) return 1;
  return 0;
}
std::string Times(int AVersion, uint64_t ACreation) {
  // The creation and modification times are both set to ACreation.
  return BE(ACreation, AVersion ? 8 : 4) + BE(ACreation, AVersion ? 8 : 4);
}

TBox Mvhd(uint64_t ACreation, uint32_t ATimescale, uint64_t ADuration, uint32_t ANextTrack) {
  int v = VersionFor({ACreation, ADuration});
  std::string p = FullHeader(v, 0) + Times(v, ACreation) + BE(ATimescale, 4) + BE(ADuration, v ? 8 : 4);
  // Fixed fields follow: rate 1.0 and volume 1.0 in fixed point, reserved bytes, the matrix and
  // zeroed pre-defined fields; the next free track ID comes last.
  p += BE(0x00010000, 4) + BE(0x0100, 2) + std::string(10, '\0') + KMatrix + std::string(24, '\0');
  return Leaf("mvhd", p + BE(ANextTrack, 4));
}

TBox Tkhd(uint32_t AFlags, uint64_t ACreation, uint32_t ATrack, uint64_t ADuration, bool ASound) {
  int v = VersionFor({ACreation, ADuration});
  std::string p = FullHeader(v, AFlags) + Times(v, ACreation) + BE(ATrack, 4) + BE(0, 4) + BE(ADuration, v ? 8 : 4);
  // Reserved bytes and layer 0 come first. A sound track gets alternate group 1 and full volume;
  // other tracks get 0. Width and height after the matrix are 0.
  p += std::string(8, '\0') + BE(0, 2) + BE(ASound ? 1 : 0, 2) + BE(ASound ? 0x0100 : 0, 2) + BE(0, 2);
  return Leaf("tkhd", p + KMatrix + BE(0, 4) + BE(0, 4));
}

TBox Edts(uint64_t ASegment, int64_t AMediaTime) {
  int v = VersionFor({ASegment, uint64_t(AMediaTime)});
  // A single edit plays ASegment units of the movie timescale from media time AMediaTime at rate
  // 1.
  std::string p = FullHeader(v, 0) + BE(1, 4) + BE(ASegment, v ? 8 : 4) + BE(uint64_t(AMediaTime), v ? 8 : 4);
  return Node("edts", {Leaf("elst", p + BE(0x00010000, 4))});
}

TBox Mdhd(uint64_t ACreation, uint32_t ATimescale, uint64_t ADuration, uint16_t ALanguage) {
  int v = VersionFor({ACreation, ADuration});
  std::string p = FullHeader(v, 0) + Times(v, ACreation) + BE(ATimescale, 4) + BE(ADuration, v ? 8 : 4);
  return Leaf("mdhd", p + BE(ALanguage, 2) + BE(0, 2));
}

TBox Hdlr(const char* AType, const char* AName) {
  // The handler name ends with a NUL byte.
  return Leaf("hdlr", FullHeader(0, 0) + BE(0, 4) + AType + std::string(12, '\0') + AName + std::string(1, '\0'));
}

TBox Dinf() {
  // One data reference with flag 1, meaning the samples are in this same file.
  return Node("dinf", {Leaf("dref", FullHeader(0, 0) + BE(1, 4) + Atom("url ", FullHeader(0, 1)))});
}

// stts from runs of (count, delta).
TBox Stts(const std::vector<std::pair<uint32_t, uint32_t>>& ARuns) {
  std::string p = FullHeader(0, 0) + BE(ARuns.size(), 4);
  for (auto [count, delta] : ARuns) p += BE(count, 4) + BE(delta, 4);
  return Leaf("stts", p);
}

// stsc: a new entry wherever the samples per chunk change.
TBox Stsc(const std::vector<uint32_t>& AChunkSamples) {
  // Runs of equal samples per chunk share an entry, with chunks counted from 1. For chunk sizes
  // 50, 50, 30 this gives (1, 50) and (3, 30), each with description index 1.
  std::string entries;
  uint32_t n = 0;
  for (size_t i = 0; i < AChunkSamples.size(); ++i)
    if (i == 0 || AChunkSamples[i] != AChunkSamples[i - 1]) {
      entries += BE(i + 1, 4) + BE(AChunkSamples[i], 4) + BE(1, 4);
      ++n;
    }
  return Leaf("stsc", FullHeader(0, 0) + BE(n, 4) + entries);
}

TBox Stco(const std::vector<uint64_t>& AOffsets) {
  // Chunk offsets only grow, so the last decides whether 64-bit co64 entries are needed.
  const bool wide = !AOffsets.empty() && AOffsets.back() > std::numeric_limits<uint32_t>::max();
  std::string p = FullHeader(0, 0) + BE(AOffsets.size(), 4);
  for (uint64_t o : AOffsets) p += BE(o, wide ? 8 : 4);
  return Leaf(wide ? "co64" : "stco", p);
}

// The MPEG-4 descriptor form with a four-byte length, as the muxer writes it.
std::string Descriptor(int ATag, const std::string& ABody) {
  size_t n = ABody.size();
  // Each of the four length bytes carries 7 bits, the first three with the continuation bit set; a
  // length of 300 is written 80 80 82 2C.
  return std::string(1, char(ATag)) + char(0x80 | ((n >> 21) & 0x7f)) + char(0x80 | ((n >> 14) & 0x7f)) +
         char(0x80 | ((n >> 7) & 0x7f)) + char(n & 0x7f) + ABody;
}

std::string Esds(const AVCodecParameters* APar, uint32_t ATrack, uint32_t AAvgBitRate) {
  // The maximum bitrate is the larger of the measured average and the stream's own bit_rate; a
  // negative bit_rate counts as 0.
  const uint32_t maxRate = std::max<uint32_t>(AAvgBitRate, uint32_t(std::max<int64_t>(APar->bit_rate, 0)));
  std::string config = std::string(1, '\x40') + '\x15' + BE(0, 3) + BE(maxRate, 4) + BE(AAvgBitRate, 4);
  config += Descriptor(5, std::string(reinterpret_cast<const char*>(APar->extradata), size_t(APar->extradata_size)));
  // Descriptor 3 holds the track number, descriptor 4 (with the rates and descriptor 5 carrying
  // the codec's extradata) and descriptor 6.
  std::string es = BE(ATrack, 2) + std::string(1, '\0') + Descriptor(4, config) + Descriptor(6, std::string(1, '\x02'));
  return Atom("esds", FullHeader(0, 0) + Descriptor(3, es));
}

// "eng" -> packed ISO 639-2 code; "und" for anything else.
uint16_t LanguageCode(const char* AName) {
  // A null name, or one that is not three letters long, is packed as "und".
  const char* l = AName && std::strlen(AName) == 3 ? AName : "und";
  uint16_t code = 0;
  for (int i = 0; i < 3; ++i) {
    if (l[i] < 'a' || l[i] > 'z') return LanguageCode("und");
    // Each lowercase letter minus 0x60 fills 5 bits, so "eng" gives (5 << 10) | (14 << 5) | 7 =
    // 0x15C7. Any character outside a to z falls back to "und".
    code = uint16_t(code << 5 | (l[i] - 0x60));
  }
  return code;
}

// ---------------------------------------------------------------------------
// Tags: the iTunes item list the muxer writes for these keys, in its order.

enum TItemKind { ikText, ikInt8, ikInt32 };
struct TItemKey {
  const char* Atom;
  const char* Key;
  TItemKind Kind;
};
// Items are written in this order. The entry without a key is the encoding tool, which is filled
// from the library's identity rather than the metadata.
const TItemKey KItems[] = {
    {"\xa9nam", "title", ikText},         {"\xa9" "ART", "artist", ikText},
    {"aART", "album_artist", ikText},     {"\xa9wrt", "composer", ikText},
    {"\xa9" "alb", "album", ikText},      {"\xa9" "day", "date", ikText},
    {"\xa9too", nullptr, ikText},         {"\xa9" "cmt", "comment", ikText},
    {"\xa9gen", "genre", ikText},         {"cprt", "copyright", ikText},
    {"\xa9grp", "grouping", ikText},      {"\xa9lyr", "lyrics", ikText},
    {"desc", "description", ikText},      {"ldes", "synopsis", ikText},
    {"tvsh", "show", ikText},             {"tven", "episode_id", ikText},
    {"tvnn", "network", ikText},          {"keyw", "keywords", ikText},
    {"tves", "episode_sort", ikInt32},    {"tvsn", "season_number", ikInt32},
    {"stik", "media_type", ikInt8},       {"hdvd", "hd_video", ikInt8},
    {"pgap", "gapless_playback", ikInt8}, {"cpil", "compilation", ikInt8},
};

std::string Tag(const AVDictionary* ADict, const char* AKey) {
  const AVDictionaryEntry* e = FF.av_dict_get(ADict, AKey, nullptr, 0);
  return e && e->value ? e->value : "";
}

std::string DataItem(const std::string& AAtom, uint32_t AType, const std::string& AData) {
  // The data atom holds the type, 4 zero bytes, then the value.
  return Atom(AAtom, Atom("data", BE(AType, 4) + BE(0, 4) + AData));
}

// trkn and disk from "n" or "n/total".
std::string NumberItem(const char* AAtom, const std::string& AValue) {
  int number = 0, total = 0;
  // "7" gives track 7 of 0, and "7/12" gives 7 of 12. Text that does not start with a number, or a
  // number of 0 or less, writes no item.
  if (std::sscanf(AValue.c_str(), "%d/%d", &number, &total) < 1 || number <= 0) return {};
  return DataItem(AAtom, 0, BE(0, 2) + BE(uint16_t(number), 2) + BE(uint16_t(std::max(total, 0)), 2) + BE(0, 2));
}

std::string ItemList(const AVFormatContext* AOutput, const std::vector<std::pair<int, std::string>>& ACovers) {
  std::string items;
  for (const TItemKey& k : KItems) {
    std::string value;
    if (!k.Key)
      value = AOutput->flags & AVFMT_FLAG_BITEXACT ? "" : LIBAVFORMAT_IDENT;
    else
      value = Tag(AOutput->metadata, k.Key);
    if (value.empty()) continue;
    if (k.Kind == ikText)
      items += DataItem(k.Atom, 1, value);
    else
      items += DataItem(k.Atom, 21, BE(uint64_t(std::atoll(value.c_str())), k.Kind == ikInt8 ? 1 : 4));
  }
  std::string covr;
  for (const auto& [codec, bytes] : ACovers) {
    // The data type follows the picture's codec: 13 for MJPEG, 14 for PNG, 27 for any other.
    uint32_t type = codec == AV_CODEC_ID_MJPEG ? 13 : codec == AV_CODEC_ID_PNG ? 14 : 27;
    covr += Atom("data", BE(type, 4) + BE(0, 4) + bytes);
  }
  if (!covr.empty()) items += Atom("covr", covr);
  // trkn and disk come after covr, so their order in ilst is fixed.
  items += NumberItem("trkn", Tag(AOutput->metadata, "track"));
  items += NumberItem("disk", Tag(AOutput->metadata, "disc"));
  return items;
}

// chpl: the chapters with their final times (100 ns units) and titles.
std::string ChapterList(const AVFormatContext* AOutput) {
  // The count is a single byte, so at most 255 chapters are listed, and each title is cut to 255
  // bytes.
  const unsigned n = std::min(AOutput->nb_chapters, 255u);
  std::string p = FullHeader(1, 0) + BE(0, 4) + BE(n, 1);
  for (unsigned i = 0; i < n; ++i) {
    const AVChapter* c = AOutput->chapters[i];
    std::string title = Tag(c->metadata, "title").substr(0, 255);
    // A chapter starting at 90 in time base 1/1 is written as 900,000,000.
    p += BE(uint64_t(FF.av_rescale_q(c->start, c->time_base, AVRational{1, 10000000})), 8);
    p += BE(title.size(), 1) + title;
  }
  return Atom("chpl", p);
}

uint64_t CreationTime(const AVFormatContext* AOutput) {
  std::string text = Tag(AOutput->metadata, "creation_time");
  int64_t us = 0;
  // An empty or unparsable creation_time, or one before 1970, gives 0.
  if (text.empty() || FF.av_parse_time(&us, text.c_str(), 0) < 0 || us < 0) return 0;
  return uint64_t(us / 1000000 + KMacEpochOffset);
}

// The AVIO context's error code if it has one, else 0. Callers check it after writes, because
// avio_write reports nothing itself.
int IOError(AVIOContext* APb) { return APb->error < 0 ? APb->error : 0; }

} // namespace

// ---------------------------------------------------------------------------

bool TMp4Writer::Suits(const AVFormatContext* AOutput, std::string* AWhyNot) {
  auto no = [&](const char* AWhy) {
    if (AWhyNot) *AWhyNot = AWhy;
    return false;
  };
  // Only the library's "ipod" format, used for m4a and m4b, is written this way.
  if (!AOutput || !AOutput->oformat || std::strcmp(AOutput->oformat->name, "ipod") != 0)
    return no("not an m4a/m4b output");
  // WriteTrailer seeks back to patch the mdat size, so the output must be seekable.
  if (!AOutput->pb || !(AOutput->pb->seekable & AVIO_SEEKABLE_NORMAL)) return no("the output cannot seek");
  int64_t flags = 0;
  // Any movflags at all send the output back to the library's muxer.
  if (AOutput->priv_data && FF.av_opt_get_int(AOutput->priv_data, "movflags", 0, &flags) >= 0 && flags != 0)
    return no("muxer flags are asked for");
  int audio = 0;
  for (unsigned i = 0; i < AOutput->nb_streams; ++i) {
    const AVStream* st = AOutput->streams[i];
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      // The extradata is needed for esds, and the sample rate becomes the track's timescale.
      if (par->codec_id != AV_CODEC_ID_AAC || par->extradata_size <= 0 || par->sample_rate <= 0)
        return no("the audio is not AAC");
      ++audio;
    } else if (par->codec_type != AVMEDIA_TYPE_VIDEO || !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      return no("a stream is neither audio nor a cover");
    }
  }
  // Exactly one audio stream is required; none, or two, fails.
  return audio == 1 ? true : no("not one audio stream");
}

TMp4Writer::TMp4Writer(AVFormatContext* AOutput) : FOutput(AOutput) {}

TMp4Writer::~TMp4Writer() = default;

int TMp4Writer::WriteHeader() {
  for (unsigned i = 0; i < FOutput->nb_streams; ++i)
    if (FOutput->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) FAudio = FOutput->streams[i];
  if (!FAudio) return AVERROR(EINVAL);
  // Packets rescaled to the stream's time base, as CopyPacket and WriteFrame do, then carry dts in
  // samples, which stts and the edit list use directly with the sample rate as timescale.
  FAudio->time_base = AVRational{1, FAudio->codecpar->sample_rate};
  FSizes.reset(std::tmpfile());
  // When errno gives no cause, EIO is reported.
  if (!FSizes) return AVERROR(errno ? errno : EIO);
  AVIOContext* pb = FOutput->pb;
  std::string head = Atom("ftyp", std::string("M4A ") + BE(0x200, 4) + "M4A isomiso2");
  // FMdatStart is where the free box begins, just after ftyp.
  FMdatStart = FF.avio_seek(pb, 0, SEEK_CUR) + int64_t(head.size());
  // An 8-byte empty free box is followed by an mdat header of size 0, to be patched later, so
  // mdat's payload starts at FMdatStart + 16.
  head += Atom("free", "") + BE(0, 4) + "mdat";
  FChapterOffset = FMdatStart + 16;
  for (unsigned i = 0; i < FOutput->nb_chapters; ++i) {
    const AVChapter* c = FOutput->chapters[i];
    TChapterText t;
    t.StartMs = FF.av_rescale_q(c->start, c->time_base, AVRational{1, 1000});
    t.EndMs = FF.av_rescale_q(c->end, c->time_base, AVRational{1, 1000});
    t.Title = Tag(c->metadata, "title");
    // A chapter sample is a 2-byte title length, the title and a 12-byte encd atom; "Intro" takes
    // 2 + 5 + 12 = 19 bytes.
    std::string sample = BE(t.Title.size(), 2) + t.Title + Atom("encd", BE(0x100, 4));
    FChapterSizes.push_back(uint32_t(sample.size()));
    head += sample;
    FChapters.push_back(std::move(t));
  }
  FF.avio_write(pb, reinterpret_cast<const unsigned char*>(head.data()), int(head.size()));
  FHeaderWritten = true;
  // The header is marked written before the error check, so a failed write still lets WriteTrailer
  // run and patch.
  return IOError(pb);
}

int TMp4Writer::WritePacket(const AVPacket* APacket) {
  if (!FHeaderWritten || APacket->stream_index < 0 || unsigned(APacket->stream_index) >= FOutput->nb_streams)
    return AVERROR(EINVAL);
  const AVStream* st = FOutput->streams[APacket->stream_index];
  // Cover packets are kept whole for covr in moov. Packets of any other non-audio stream are
  // dropped without an error.
  if (st != FAudio) {
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC && APacket->size > 0)
      FCovers.emplace_back(st->codecpar->codec_id,
                           std::string(reinterpret_cast<const char*>(APacket->data), size_t(APacket->size)));
    return 0;
  }
  // Empty audio packets add no sample.
  if (APacket->size <= 0) return 0;
  AVIOContext* pb = FOutput->pb;
  const int64_t dts = APacket->dts != AV_NOPTS_VALUE ? APacket->dts : APacket->pts;
  if (dts == AV_NOPTS_VALUE) return AVERROR(EINVAL);
  // The first sample has no delta yet; its dts is kept for the edit list and its size for the
  // same-size test.
  if (FSamples == 0) {
    FFirstDts = dts;
    FFirstSize = uint32_t(APacket->size);
  } else {
    // A dts that goes backwards fails the packet instead of giving a negative delta.
    if (dts < FLastDts) return AVERROR(EINVAL);
    AddDelta(dts - FLastDts);
  }
  FLastDts = dts;
  FLastDuration = APacket->duration;
  const uint64_t offset = uint64_t(FF.avio_seek(pb, 0, SEEK_CUR));
  // The offset is the file position where this sample begins, which becomes the chunk's stco entry
  // when a chunk starts here.
  if (FChunkOffsets.empty() || FChunkBytes + uint64_t(APacket->size) >= KMaxChunkBytes) {
    FChunkOffsets.push_back(offset);
    FChunkSamples.push_back(0);
    FChunkBytes = 0;
  }
  ++FChunkSamples.back();
  FChunkBytes += uint64_t(APacket->size);
  FF.avio_write(pb, APacket->data, APacket->size);
  const std::string size = BE(uint32_t(APacket->size), 4);
  // Sizes go to the spill file in the 4-byte big-endian form stsz uses, so WriteBox can copy them
  // unchanged.
  if (std::fwrite(size.data(), 1, 4, FSizes.get()) != 4) return AVERROR(errno ? errno : EIO);
  FSameSize = FSameSize && uint32_t(APacket->size) == FFirstSize;
  FAudioBytes += uint64_t(APacket->size);
  ++FSamples;
  return IOError(pb);
}

void TMp4Writer::AddDelta(int64_t ADelta) {
  // Negative deltas count as 0. Equal deltas extend the last run, so 1024, 1024, 1024, 512 give
  // (3, 1024) and (1, 512).
  const uint32_t d = uint32_t(std::max<int64_t>(ADelta, 0));
  if (!FTimeRuns.empty() && FTimeRuns.back().second == d)
    ++FTimeRuns.back().first;
  else
    FTimeRuns.emplace_back(1, d);
}

int TMp4Writer::WriteTrailer() {
  if (!FHeaderWritten) return AVERROR(EINVAL);
  AVIOContext* pb = FOutput->pb;
  // The last sample's delta is its own duration, or else the previous delta, or 0, so stts covers
  // every sample.
  if (FSamples > 0) AddDelta(FLastDuration > 0 ? FLastDuration : FTimeRuns.empty() ? 0 : FTimeRuns.back().second);
  // mdat's size: a 32-bit header after the free box, or a 64-bit one over both.
  const int64_t end = FF.avio_seek(pb, 0, SEEK_CUR);
  // mdat is counted from its own header at FMdatStart + 8 to the end of the samples.
  const uint64_t mdat = uint64_t(end - FMdatStart - 8);
  std::string header = mdat <= std::numeric_limits<uint32_t>::max() ? BE(mdat, 4) + "mdat"
                                                                     : BE(1, 4) + "mdat" + BE(mdat + 8, 8);
  FF.avio_seek(pb, mdat <= std::numeric_limits<uint32_t>::max() ? FMdatStart + 8 : FMdatStart, SEEK_SET);
  FF.avio_write(pb, reinterpret_cast<const unsigned char*>(header.data()), int(header.size()));
  // Returns to the end so moov follows mdat.
  FF.avio_seek(pb, end, SEEK_SET);
  if (int err = IOError(pb); err < 0) return err;
  return WriteMoov();
}

namespace {

// A box and its children; a streamed table is copied from ASpill.
int WriteBox(AVIOContext* pb, std::FILE* ASpill, const TBox& ABox) {
  // The size written is the box's whole size, including streamed bytes and children.
  const std::string head = BE(ABox.Size(), 4) + ABox.Type + ABox.Payload;
  FF.avio_write(pb, reinterpret_cast<const unsigned char*>(head.data()), int(head.size()));
  if (ABox.Streamed > 0) {
    // Buffered fwrite calls must be flushed before the spill file is read back, and reading always
    // starts at its beginning, where the sound track's sample sizes are.
    if (std::fflush(ASpill) != 0 || std::fseek(ASpill, 0, SEEK_SET) != 0) return AVERROR(EIO);
    unsigned char buffer[65536];
    uint64_t left = ABox.Streamed;
    while (left > 0) {
      size_t n = std::fread(buffer, 1, size_t(std::min<uint64_t>(left, sizeof buffer)), ASpill);
      // A spill file shorter than Streamed ends the write with EIO.
      if (n == 0) return AVERROR(EIO);
      FF.avio_write(pb, buffer, int(n));
      left -= n;
    }
  }
  for (const TBox& c : ABox.Children)
    if (int err = WriteBox(pb, ASpill, c); err < 0) return err;
  return IOError(pb);
}

} // namespace

// moov: the sound track, the chapter track, the tags and the chapter list.
int TMp4Writer::WriteMoov() {
  const uint32_t rate = uint32_t(FAudio->codecpar->sample_rate);
  const uint64_t creation = CreationTime(FOutput);
  uint64_t media = 0;
  // Media duration in samples: the sum of count times delta over all runs, with the last sample's
  // delta included.
  for (auto [count, delta] : FTimeRuns) media += uint64_t(count) * delta;
  // Samples before time zero are skipped by the edit list. A first dts of -1024 gives an edit that
  // starts at media time 1024 and lasts media - 1024.
  const uint64_t skip = FFirstDts < 0 ? uint64_t(-FFirstDts) : 0;
  const uint64_t shown = media > skip ? media - skip : 0;
  // The sound track's ID is its stream index + 1; the chapter track takes the ID after every
  // stream's.
  const uint32_t soundId = uint32_t(FAudio->index + 1), chapterId = FOutput->nb_streams + 1;
  const bool chapters = !FChapters.empty();

  // If every sample has the same size, that size alone is written. Otherwise the size field is 0
  // and 4 bytes per sample are streamed from the spill file.
  TBox stsz = Leaf("stsz", FullHeader(0, 0) + BE(FSameSize && FSamples > 0 ? FFirstSize : 0, 4) + BE(uint64_t(FSamples), 4));
  if (!FSameSize) stsz.Streamed = 4 * uint64_t(FSamples);
  // 1,000,000 bytes over 441,000 samples at 44100 Hz give 8,000,000 * 44100 / 441,000 = 800,000
  // bits per second.
  const uint32_t avgRate = media ? uint32_t(FAudioBytes * 8 * rate / media) : 0;
  // The sample entry holds data reference 1, a channel count of 2, a sample size of 16 and the
  // rate in 16.16 fixed point, followed by esds.
  std::string mp4a = std::string(6, '\0') + BE(1, 2) + std::string(8, '\0') + BE(2, 2) + BE(16, 2) + BE(0, 4) +
                     BE(uint64_t(rate) << 16, 4) + Esds(FAudio->codecpar, soundId, avgRate);
  TBox soundTable = Node("stbl", {Leaf("stsd", FullHeader(0, 0) + BE(1, 4) + Atom("mp4a", mp4a)), Stts(FTimeRuns),
                                  Stsc(FChunkSamples), std::move(stsz), Stco(FChunkOffsets),
                                  Leaf("sgpd", FullHeader(1, 0) + "roll" + BE(2, 4) + BE(1, 4) + BE(0xffff, 2)),
                                  Leaf("sbgp", FullHeader(0, 0) + "roll" + BE(1, 4) + BE(uint64_t(FSamples), 4) + BE(1, 4))});
  const char* language = nullptr;
  if (const AVDictionaryEntry* e = FF.av_dict_get(FAudio->metadata, "language", nullptr, 0)) language = e->value;
  // Flags 3 mark the sound track as enabled and in the movie; its duration is only the part the
  // edit list shows.
  std::vector<TBox> sound{Tkhd(3, creation, soundId, shown, true), Edts(shown, int64_t(skip))};
  // tref chap points the sound track at the chapter track.
  if (chapters) sound.push_back(Node("tref", {Leaf("chap", BE(chapterId, 4))}));
  sound.push_back(Node("mdia", {Mdhd(creation, rate, media, LanguageCode(language)), Hdlr("soun", "SoundHandler"),
                                Node("minf", {Leaf("smhd", FullHeader(0, 0) + BE(0, 4)), Dinf(), std::move(soundTable)})}));
  // An empty first box holds mvhd's place until the movie duration is known.
  std::vector<TBox> moov{TBox{}, Node("trak", std::move(sound))};
  uint64_t movie = shown;
  if (chapters) {
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    uint64_t total = 0;
    for (size_t i = 0; i < FChapters.size(); ++i) {
      // Each chapter lasts until the next one starts, and the first is counted from 0. Starts of 0
      // and 60,000 ms with a last end of 180,000 give 60,000 and 120,000, for a total of 180,000.
      int64_t d = i + 1 < FChapters.size() ? FChapters[i + 1].StartMs - (i ? FChapters[i].StartMs : 0)
                                           : FChapters[i].EndMs - (i ? FChapters[i].StartMs : 0);
      d = std::max<int64_t>(d, 0);
      total += uint64_t(d);
      if (!runs.empty() && runs.back().second == uint32_t(d))
        ++runs.back().first;
      else
        runs.emplace_back(1, uint32_t(d));
    }
    // The movie is as long as its sound: the chapters' end, counted in
    // milliseconds before the samples were, does not stretch it.
    const uint64_t inMovie = uint64_t(FF.av_rescale(int64_t(total), rate, 1000));
    // The chapter length sets the movie only when there is no sound.
    if (FSamples == 0) movie = inMovie;
    // One size for all when they are equal, as for the sound.
    const bool same = std::all_of(FChapterSizes.begin(), FChapterSizes.end(),
                                  [&](uint32_t ASize) { return ASize == FChapterSizes[0]; });
    std::string sizes = BE(same ? FChapterSizes[0] : 0, 4) + BE(FChapterSizes.size(), 4);
    for (uint32_t s : FChapterSizes)
      if (!same) sizes += BE(s, 4);
    // All chapter samples are one chunk at FChapterOffset, since WriteHeader wrote them one after
    // another at the start of mdat.
    TBox table = Node("stbl", {Leaf("stsd", FullHeader(0, 0) + BE(1, 4) + Atom("text", Hex("00000000000000010000000100000000000000000000000000000000000000010000000000000000000d667461620001000100"))),
                               Stts(runs), Stsc({uint32_t(FChapters.size())}),
                               Leaf("stsz", FullHeader(0, 0) + sizes),
                               Stco({uint64_t(FChapterOffset)})});
    TBox gmhd = Node("gmhd", {Leaf("gmin", Hex("00000000004080008000800000000000")),
                              Leaf("text", Hex("000100000000000000000000000000000001000000000000000000000000000040000000"))});
    // Flags 2 put the chapter track in the movie without enabling it; its media timescale is 1000,
    // for milliseconds.
    moov.push_back(Node("trak", {Tkhd(2, creation, chapterId, inMovie, false), Edts(inMovie, 0),
                                 Node("mdia", {Mdhd(creation, 1000, total, 0), Hdlr("text", "SubtitleHandler"),
                                               Node("minf", {std::move(gmhd), Dinf(), std::move(table)})})}));
  }
  // The next free track ID comes after the chapter track when there is one.
  moov[0] = Mvhd(creation, rate, movie, chapters ? chapterId + 1 : chapterId);
  // meta carries its own hdlr of type mdir, then the ilst item list.
  std::string meta = FullHeader(0, 0) + Atom("hdlr", FullHeader(0, 0) + BE(0, 4) + "mdirappl" + std::string(9, '\0')) +
                     Atom("ilst", ItemList(FOutput, FCovers));
  std::string udta = Atom("meta", meta);
  // chpl is written only when chapters exist.
  if (FOutput->nb_chapters > 0) udta += ChapterList(FOutput);
  moov.push_back(Leaf("udta", udta));
  // The whole tree is written at the end of the file, with stsz copied from the spill file on the
  // way.
  return WriteBox(FOutput->pb, FSizes.get(), Node("moov", std::move(moov)));
}

