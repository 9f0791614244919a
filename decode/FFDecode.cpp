/*
 * Opens a media file through the loaded media libraries and keeps a copy of what its format
 * context reports, so the queries read that copy and not the context. LoadFile or SetFileHandle
 * sets the context, and ScanStreams then rebuilds the copy, the file size, the stream counts per
 * type and the first index of each type. CloseFile, and ScanStreams with no context, reset all of
 * these to -1. Without a copy, every query logs a warning and returns an empty value.
 * FileStreamInfo maps container tags to common fields, and FileInfoText builds a CR LF text
 * describing the file, its chapters, its programs and its streams.
 */
#include "decode/FFDecode.h"
#include "decode/DictionaryTags.h"

#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "medialib/FFLoad.h"
#include "medialib/UnicodeProtocol.h"
#include "util/FFUtils.h"

// ---------------------------------------------------------------------------
// What the queries report, copied out of the format context.

struct TCustomDecoder::TStreamCopy {
  // Equals the stream's position in TFileCopy::Streams, because CopyContext copies the streams in
  // index order; FileInfoText relies on this when it marks streams as shown.
  int Index = 0;
  int Id = 0;
  AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
  AVRational TimeBase{0, 1};  // as stored
  AVRational ScaleBase{0, 1}; // the same, with a zero denominator repaired
  int64_t StartTime = AV_NOPTS_VALUE;
  int64_t Duration = AV_NOPTS_VALUE;
  AVRational StreamSAR{0, 1};
  AVRational CodecSAR{0, 1};
  // A zero numerator or denominator means unknown; readers test both parts before they use a rate.
  AVRational AvgFrameRate{0, 0};
  AVRational RealFrameRate{0, 0};
  AVRational CodecTimeBase{0, 1};
  int Width = 0;
  int Height = 0;
  // Holds the pixel format for video or the sample format for audio, as the readers cast it; it
  // stays -1 when unset.
  int Format = -1;
  int Channels = 0;
  // The mask exists only for native channel order; any other order leaves 0.
  uint64_t ChannelLayout = 0;
  int BitsPerRawSample = 0;
  AVCodecID CodecId = AV_CODEC_ID_NONE;
  int SampleRate = 0;
  int64_t BitRate = 0;
  std::string CodecName; // display name
  std::string CodecText; // the library's codec description
  TTagList Tags;
};

// Start and End are in TimeBase units; FileInfoText converts them to seconds.
struct TCustomDecoder::TChapterCopy {
  int64_t Start = 0;
  int64_t End = 0;
  AVRational TimeBase{0, 1};
  TTagList Tags;
};

struct TCustomDecoder::TProgramCopy {
  int Id = 0;
  TTagList Tags;
  // Indices as the program lists them; FileInfoText skips any that lie past the copied streams.
  std::vector<unsigned> Streams;
};

// Holds everything the queries need, so that after ScanStreams they read no format context.
struct TCustomDecoder::TFileCopy {
  std::string URL;
  std::string FormatName;
  std::string FormatLongName;
  int FormatFlags = 0;
  int64_t StartTime = AV_NOPTS_VALUE;
  int64_t Duration = AV_NOPTS_VALUE;
  int64_t BitRate = 0;
  TTagList Tags;
  std::vector<TStreamCopy> Streams;
  std::vector<TChapterCopy> Chapters;
  std::vector<TProgramCopy> Programs;
};

// An empty key with AV_DICT_IGNORE_SUFFIX matches every key, and passing the previous entry
// continues after it; a null key or value becomes an empty string.
TTagList DictionaryTags(const AVDictionary* ADict) {
  TTagList tags;
  const AVDictionaryEntry* e = nullptr;
  while ((e = FF.av_dict_get(ADict, "", e, AV_DICT_IGNORE_SUFFIX)))
    tags.emplace_back(e->key ? e->key : "", e->value ? e->value : "");
  return tags;
}

namespace {

const char* const cFileNotLoaded = "file not loaded.";

// The library's metadata lookup: the first key equal without regard to case.
const std::string* FindTag(const TTagList& ATags, const char* AKey) {
  for (auto& t : ATags)
    if (strcasecmp(t.first.c_str(), AKey) == 0) return &t.second;
  return nullptr;
}

// Returns AKey's value, else the fallback key's value, else an empty string; an empty value found
// under AKey is returned as it is, without trying the fallback.
std::string TagValue(const TTagList& ATags, const char* AKey, const char* AFallbackKey = nullptr) {
  if (auto v = FindTag(ATags, AKey)) return *v;
  if (AFallbackKey)
    if (auto v = FindTag(ATags, AFallbackKey)) return *v;
  return std::string();
}

// The leading decimal number of a text ("3/12" -> 3, "2001-02-03" -> 2001),
// at most AMaxDigits digits; 0 when it does not start with a digit.
int LeadingNumber(const std::string& AText, size_t AMaxDigits) {
  // Leading whitespace is skipped, and digits past AMaxDigits are ignored, so "20011" read with 4
  // digits gives 2001.
  size_t i = 0;
  while (i < AText.size() && std::isspace(static_cast<unsigned char>(AText[i]))) ++i;
  int v = 0;
  for (size_t n = 0; i < AText.size() && n < AMaxDigits && std::isdigit(static_cast<unsigned char>(AText[i]));
       ++i, ++n)
    v = v * 10 + (AText[i] - '0');
  return v;
}

AVRational RepairedTimeBase(AVRational ATimeBase) {
  // Only the denominator is repaired, so that rescaling never divides by zero: {1,0} becomes
  // {1,1}, {0,0} becomes {0,1} and {25,0} becomes {25,25}.
  if (ATimeBase.den == 0) ATimeBase.den = ATimeBase.num != 0 ? ATimeBase.num : 1;
  return ATimeBase;
}

int64_t ToMicroSeconds(int64_t AValue, AVRational ATimeBase) {
  // AV_TIME_BASE units are microseconds.
  return FF.av_rescale_q(AValue, ATimeBase, AVRational{1, AV_TIME_BASE});
}

// "%d.%.6d" of a time in µs; negative times keep their sign in front.
std::string SecondsText(int64_t AMicroSeconds) {
  const char* sign = AMicroSeconds < 0 ? "-" : "";
  // Negating in unsigned arithmetic keeps the most negative value from overflowing; -1500000 gives
  // "-1.500000".
  uint64_t a =
      AMicroSeconds < 0 ? 0 - static_cast<uint64_t>(AMicroSeconds) : static_cast<uint64_t>(AMicroSeconds);
  return fmt::sprintf("%s%d.%.6d", sign, a / 1000000, a % 1000000);
}

std::string SizeText(int64_t ASize) {
  // The thresholds are inclusive: 1024 gives "1024 Byte", while 1536 gives "1.50 KB".
  if (ASize <= 1024) return fmt::sprintf("%d Byte", ASize);
  if (ASize <= 1048576) return fmt::sprintf("%.2f KB", ASize / 1024.0);
  if (ASize <= 1073741824) return fmt::sprintf("%.2f MB", ASize / 1048576.0);
  return fmt::sprintf("%.2f GB", ASize / 1073741824.0);
}

// A frame rate or time base token of a stream line: "29.97 fps", "25 fps",
// "90k tbn".
std::string RateText(double ARate, const char* ALabel) {
  // The rate in hundredths picks the form: 29.97 gives 2997, which is not whole, so "29.97"; 25
  // gives 2500, whole but not a multiple of 1000, so "25"; 90000 gives 9000000, so "90k".
  int64_t v = std::llround(ARate * 100);
  if (v % 100 != 0) return fmt::sprintf(", %3.2f %s", ARate, ALabel);
  if (v % 100000 != 0) return fmt::sprintf(", %1.0f %s", ARate, ALabel);
  return fmt::sprintf(", %1.0fk %s", ARate / 1000, ALabel);
}

void AddLine(std::string& AText, const std::string& ALine) {
  AText += ALine;
  // Every line ends in CR LF.
  AText += "\r\n";
}

void MetadataDump(std::string& AText, const TTagList& ATags, const char* AIndent) {
  // A list that holds only a language prints nothing, because StreamLine already shows the
  // language in parentheses; language is left out of longer lists too.
  if (ATags.empty() || (ATags.size() == 1 && ATags[0].first == "language")) return;
  AddLine(AText, fmt::sprintf("%sMetadata:", AIndent));
  for (auto& t : ATags) {
    if (t.first == "language") continue;
    // Each key is shown under its common name from cKeyNames, padded to 16 characters.
    AddLine(AText, fmt::sprintf("%s  %-16s: %s", AIndent, MetadataDisplayKey(t.first), t.second));
  }
}

std::string LocalTimeText(int64_t ASeconds) {
  time_t t = static_cast<time_t>(ASeconds);
  struct tm tm {};
  // A time that localtime_r cannot convert yields an empty text.
  if (!localtime_r(&t, &tm)) return std::string();
  return fmt::sprintf("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec);
}

struct TKeyName {
  const char* Key;
  const char* Display;
};

// Tag keys of the various containers and their common names.
const TKeyName cKeyNames[] = {
    {"LEAD_PERFORMER", "performer"},
    {"PART_NUMBER", "track"},
    {"ALBUMARTIST", "album_artist"},
    {"TRACKNUMBER", "track"},
    {"DISCNUMBER", "disc"},
    {"Author", "artist"},
    {"X-CreationTime", "date"},
    {"CreationTime", "date"},
    {"SourceFilename", "filename"},
    {"X-Language", "language"},
    {"X-Disposition", "disposition"},
    {"X-Replaces", "replaces"},
    {"X-Depends", "depends"},
    {"X-Uses", "uses"},
    {"X-UsesFont", "usesfont"},
    {"WM/AlbumArtist", "album_artist"},
    {"WM/AlbumTitle", "album"},
    {"Author", "artist"},
    {"Description", "comment"},
    {"WM/Composer", "composer"},
    {"WM/EncodedBy", "encoded_by"},
    {"WM/EncodingSettings", "encoder"},
    {"WM/Genre", "genre"},
    {"WM/Language", "language"},
    {"WM/OriginalFilename", "filename"},
    {"WM/PartOfSet", "disc"},
    {"WM/Publisher", "publisher"},
    {"WM/Tool", "encoder"},
    {"WM/TrackNumber", "track"},
    {"WM/Track", "track"},
    {"WM/MediaStationCallSign", "service_provider"},
    {"WM/MediaStationName", "service_name"},
    {"IART", "artist"},
    {"ICMT", "comment"},
    {"ICOP", "copyright"},
    {"ICRD", "date"},
    {"IGNR", "genre"},
    {"ILNG", "language"},
    {"INAM", "title"},
    {"IPRD", "album"},
    {"IPRT", "track"},
    {"ISFT", "encoder"},
    {"ITCH", "encoded_by"},
    {"strn", "title"},
    {"TALB", "album"},
    {"TCOM", "composer"},
    {"TCON", "genre"},
    {"TCOP", "copyright"},
    {"TENC", "encoded_by"},
    {"TIT2", "title"},
    {"TLAN", "language"},
    {"TPE1", "artist"},
    {"TPE2", "album_artist"},
    {"TPE3", "performer"},
    {"TPOS", "disc"},
    {"TPUB", "publisher"},
    {"TRCK", "track"},
    {"TSSE", "encoder"},
    {"TDRL", "date"},
    {"TDRC", "date"},
    {"TDEN", "creation_time"},
    {"TSOA", "album-sort"},
    {"TSOP", "artist-sort"},
    {"TSOT", "title-sort"},
    {"TAL", "album"},
    {"TCO", "genre"},
    {"TT2", "title"},
    {"TEN", "encoded_by"},
    {"TP1", "artist"},
    {"TP2", "album_artist"},
    {"TP3", "performer"},
    {"TRK", "track"},
};
// Keeps the table at 72 entries; adding or removing an entry must change this count.
static_assert(sizeof(cKeyNames) / sizeof(cKeyNames[0]) == 72);

// The size of an opened file: the byte stream's own, else the file on
// disk, else what the byte stream says (0 or less).
int64_t FileSizeOf(const AVFormatContext* ACtx, const std::string& AURL) {
  // avio_size may return 0 or a negative error code, so only a positive size is taken.
  int64_t size = ACtx->pb ? FF.avio_size(ACtx->pb) : 0;
  if (size > 0) return size;
  std::string path = FromLibraryName(AURL);
  struct stat sb {};
  // If the path is empty or stat fails, the byte stream's value is returned as it is.
  if (!path.empty() && stat(path.c_str(), &sb) == 0)
    return S_ISREG(sb.st_mode) ? static_cast<int64_t>(sb.st_size) : -1;
  return size;
}

} // namespace

std::string MetadataDisplayKey(const std::string& AKey) {
  // The first matching entry wins, and an unknown key is shown as it stands; unlike FindTag, this
  // match is case-sensitive.
  for (auto& k : cKeyNames)
    if (AKey == k.Key) return k.Display;
  return AKey;
}

// ---------------------------------------------------------------------------

TCustomDecoder::TCustomDecoder(TFFBaseComponent* AOwner) : TFFBaseComponent(AOwner) {
  // With no handle yet, this sets the counts and the first indices to -1 and leaves no copy.
  ScanStreams();
}

TCustomDecoder::~TCustomDecoder() {
  // Derived classes close their own state in their destructors first.
  CloseContext();
  FCopy.reset();
  // Unloads once for each successful LoadAVLib this object still holds.
  for (; FLibLoads > 0; --FLibLoads) FFLoader().Unload(ProbeLibraries);
}

bool TCustomDecoder::AVLibLoaded() const {
  return FFLoader().Loaded(ProbeLibraries);
}

bool TCustomDecoder::LoadAVLib(const std::string& APath) {
  FFLoader().SetLibraryPath(APath);
  // On failure FLibLoads stays unchanged, so the destructor unloads only what was loaded.
  if (!FFLoader().Load(ProbeLibraries)) {
    SetLastErrMsg(FFLoader().LastErrMsg());
    return false;
  }
  ++FLibLoads;
  return true;
}

void TCustomDecoder::UnloadAVLib() {
  // Nothing is released when this object holds no load.
  if (FLibLoads <= 0) return;
  // An open file must be closed while the libraries are still there.
  if (FFLoader().LoadCount(avFormat) <= 1 || FFLoader().LoadCount(avCodec) <= 1 ||
      FFLoader().LoadCount(avUtil) <= 1)
    CloseFile();
  --FLibLoads;
  FFLoader().Unload(ProbeLibraries);
}

void TCustomDecoder::CheckLibraries() const {
  // Throws std::runtime_error naming the first missing library, in this order; LoadFile lets it
  // propagate.
  static const std::pair<TLibrary, const char*> libs[] = {{avCodec, "LibAVCodec not loaded."},
                                                          {avFormat, "LibAVFormat not loaded."},
                                                          {avUtil, "LibAVUtil not loaded."},
                                                          {swScale, "LibSwScale not loaded."}};
  for (auto& l : libs)
    if (!FFLoader().Loaded(l.first)) throw std::runtime_error(l.second);
}

void TCustomDecoder::ReportError(TLogLevel ALevel, const std::string& AText) {
  // Keeps the text for LastErrMsg and passes it to the logger with this object as the sender.
  SetLastErrMsg(AText);
  Logger().Log(this, ALevel, AText);
}

bool TCustomDecoder::LoadFile(const std::string& AFileName, const std::string& AFormatName) {
  // Throws before anything changes if a library is missing; the old file is closed only after that
  // check.
  CheckLibraries();
  CloseFile();

  const AVInputFormat* format = nullptr;
  if (!AFormatName.empty()) {
    // An empty AFormatName lets the library probe the format itself.
    format = FF.av_find_input_format(AFormatName.c_str());
    if (!format) {
      SetLastErrMsgF("Unknown input format: %s", AFormatName);
      return false;
    }
  }

  AVFormatContext* ctx = nullptr;
  // On failure the context is already freed and ctx is null.
  int ret = FFOpenInput(&ctx, ToLibraryName(AFileName), format, nullptr);
  if (ret < 0) {
    ReportError(llError, MediaErrorText(AFileName, ret));
    CloseFile();
    return false;
  }
  // Handle and ownership are stored before stream probing, so a failure below closes and frees the
  // context through CloseFile.
  FFileHandle = ctx;
  FOwnHandle = true;
  // Reads must not block (there is no option for this flag).
  ctx->flags |= AVFMT_FLAG_NONBLOCK;

  // Fills the codec parameters of each stream; the copy that ScanStreams takes afterwards depends
  // on them.
  ret = FF.avformat_find_stream_info(ctx, nullptr);
  if (ret < 0) {
    SetLastErrMsgF("%s: could not find codec parameters", AFileName);
    CloseFile();
    return false;
  }
  ScanStreams();
  // Set last, because CloseFile clears it.
  FForceFormat = AFormatName;
  return true;
}

void TCustomDecoder::CloseContext() {
  // Without the library (unloaded by its last user) the context cannot be
  // closed any more; calling through the empty table would crash.
  if (FFileHandle && FOwnHandle && FF.avformat_close_input) FFCloseInput(&FFileHandle);
  // Cleared even when the context could not be closed, so later calls do not reach it.
  FFileHandle = nullptr;
  FOwnHandle = false;
}

void TCustomDecoder::CloseFile() {
  FForceFormat.clear();
  CloseContext();
  // The handle is now null, so every count and index goes back to -1 and the copy is dropped.
  ScanStreams();
}

void TCustomDecoder::SetFileHandle(AVFormatContext* AValue) {
  // Setting the same context again keeps the copy as it is.
  if (AValue == FFileHandle) return;
  // Libraries are needed to read a new context or to close an owned one; setting null over a
  // context this object does not own works without them.
  if (AValue || FOwnHandle) CheckLibraries();
  CloseFile();
  // A context handed in here is not owned, so CloseContext leaves it open.
  FOwnHandle = false;
  FFileHandle = AValue;
  ScanStreams();
}

TCustomDecoder::TStreamCopy TCustomDecoder::CopyStream(const AVStream* ASt, AVCodecContext* ACodec) {
  const AVCodecParameters* par = ASt->codecpar;
  TStreamCopy s;
  s.Index = ASt->index;
  s.Id = ASt->id;
  s.Type = par->codec_type;
  s.TimeBase = ASt->time_base;
  s.ScaleBase = RepairedTimeBase(ASt->time_base);
  s.StartTime = ASt->start_time;
  s.Duration = ASt->duration;
  s.StreamSAR = ASt->sample_aspect_ratio;
  s.CodecSAR = par->sample_aspect_ratio;
  s.AvgFrameRate = ASt->avg_frame_rate;
  s.RealFrameRate = ASt->r_frame_rate;
  s.Width = par->width;
  s.Height = par->height;
  s.Format = par->format;
  s.Channels = par->ch_layout.nb_channels;
  // The channel mask exists only in native order.
  if (par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) s.ChannelLayout = par->ch_layout.u.mask;
  s.BitsPerRawSample = par->bits_per_raw_sample;
  s.CodecId = par->codec_id;
  s.SampleRate = par->sample_rate;
  s.BitRate = par->bit_rate;
  s.Tags = DictionaryTags(ASt->metadata);
  // CopyContext shares one codec context across all streams, so each call overwrites it; a failed
  // fill leaves the codec name, text and time base empty.
  if (ACodec && FF.avcodec_parameters_to_context(ACodec, par) >= 0) {
    s.CodecName = CodecDisplayName(ACodec, false);
    char buf[256] = {0};
    FF.avcodec_string(buf, sizeof buf, ACodec, 0);
    s.CodecText = buf;
    s.CodecTimeBase = ACodec->time_base;
  }
  return s;
}

std::unique_ptr<TCustomDecoder::TFileCopy> TCustomDecoder::CopyContext(const AVFormatContext* ACtx) {
  auto copy = std::make_unique<TFileCopy>();
  copy->URL = ACtx->url ? ACtx->url : "";
  if (ACtx->iformat) {
    copy->FormatName = ACtx->iformat->name ? ACtx->iformat->name : "";
    copy->FormatLongName = ACtx->iformat->long_name ? ACtx->iformat->long_name : "";
    copy->FormatFlags = ACtx->iformat->flags;
  }
  copy->StartTime = ACtx->start_time;
  copy->Duration = ACtx->duration;
  copy->BitRate = ACtx->bit_rate;
  copy->Tags = DictionaryTags(ACtx->metadata);

  // One codec context serves every stream; if allocation fails, CopyStream gets null and skips the
  // codec fields.
  TCodecContextPtr codec(FF.avcodec_alloc_context3(nullptr));
  for (unsigned i = 0; i < ACtx->nb_streams; ++i)
    copy->Streams.push_back(CopyStream(ACtx->streams[i], codec.get()));
  for (unsigned i = 0; i < ACtx->nb_chapters; ++i) {
    const AVChapter* ch = ACtx->chapters[i];
    copy->Chapters.push_back(TChapterCopy{ch->start, ch->end, ch->time_base, DictionaryTags(ch->metadata)});
  }
  for (unsigned i = 0; i < ACtx->nb_programs; ++i) {
    const AVProgram* p = ACtx->programs[i];
    TProgramCopy pc;
    pc.Id = p->id;
    pc.Tags = DictionaryTags(p->metadata);
    // A program without a stream index array gets an empty list.
    if (p->stream_index) pc.Streams.assign(p->stream_index, p->stream_index + p->nb_stream_indexes);
    copy->Programs.push_back(std::move(pc));
  }
  return copy;
}

// Requires the first indices to be -1 beforehand, as ScanStreams sets them; this loop only fills
// them, so the lowest index of each type wins.
void TCustomDecoder::CountStreams(const TFileCopy& ACopy) {
  FStreamCount = static_cast<int>(ACopy.Streams.size());
  FProgramCount = static_cast<int>(ACopy.Programs.size());
  FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = 0;
  for (auto& s : ACopy.Streams) {
    if (s.Type == AVMEDIA_TYPE_VIDEO) {
      ++FVideoStreamCount;
      if (FFirstVideoStreamIndex < 0) FFirstVideoStreamIndex = s.Index;
    } else if (s.Type == AVMEDIA_TYPE_AUDIO) {
      ++FAudioStreamCount;
      if (FFirstAudioStreamIndex < 0) FFirstAudioStreamIndex = s.Index;
    } else if (s.Type == AVMEDIA_TYPE_SUBTITLE) {
      ++FSubtitleStreamCount;
      if (FFirstSubtitleStreamIndex < 0) FFirstSubtitleStreamIndex = s.Index;
    }
  }
}

// -1 marks that no file is loaded, which is distinct from a file with zero streams of a type.
void TCustomDecoder::ScanStreams() {
  FFileSize = -1;
  FStreamCount = FProgramCount = -1;
  FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = -1;
  FFirstAudioStreamIndex = FFirstVideoStreamIndex = FFirstSubtitleStreamIndex = -1;
  FCopy.reset();
  AVFormatContext* ctx = FFileHandle;
  if (!ctx) return;
  auto copy = CopyContext(ctx);
  FFileSize = FileSizeOf(ctx, copy->URL);
  CountStreams(*copy);
  // Stored last; the queries test FCopy to tell whether a file is loaded.
  FCopy = std::move(copy);
}

// ---------------------------------------------------------------------------
// Queries

std::string TCustomDecoder::FileName() {
  if (!FCopy) {
    ReportError(llWarning, cFileNotLoaded);
    return std::string();
  }
  // The URL is turned back from the library's name form into the caller's file name.
  return FromLibraryName(FCopy->URL);
}

std::string TCustomDecoder::FormatName() {
  if (!FCopy) {
    ReportError(llWarning, cFileNotLoaded);
    return std::string();
  }
  return FCopy->FormatName;
}

std::string TCustomDecoder::FormatLongName() {
  if (!FCopy) {
    ReportError(llWarning, cFileNotLoaded);
    return std::string();
  }
  return FCopy->FormatLongName;
}

bool TCustomDecoder::IsStreamOfType(int AStreamIndex, AVMediaType AType) {
  if (!FCopy) {
    ReportError(llWarning, cFileNotLoaded);
    return false;
  }
  // The index must lie within the copied streams.
  if (AStreamIndex < 0 || AStreamIndex >= FStreamCount) {
    ReportErrorF(llError, "stream index #%d is invalid.", AStreamIndex);
    return false;
  }
  return FCopy->Streams[AStreamIndex].Type == AType;
}

bool TCustomDecoder::IsAudioStream(int AStreamIndex) {
  return IsStreamOfType(AStreamIndex, AVMEDIA_TYPE_AUDIO);
}
bool TCustomDecoder::IsVideoStream(int AStreamIndex) {
  return IsStreamOfType(AStreamIndex, AVMEDIA_TYPE_VIDEO);
}
bool TCustomDecoder::IsSubtitleStream(int AStreamIndex) {
  return IsStreamOfType(AStreamIndex, AVMEDIA_TYPE_SUBTITLE);
}

const TCustomDecoder::TStreamCopy* TCustomDecoder::StreamForInfo(int AStreamIndex, AVMediaType AType,
                                                                 int AFirst, const char* AKind) {
  if (!FCopy) {
    ReportError(llWarning, cFileNotLoaded);
    return nullptr;
  }
  // A negative index selects AFirst, the first stream of the kind; an explicit index must exist
  // and be of AType, or an error is logged and null is returned.
  if (AStreamIndex < 0) {
    AStreamIndex = AFirst;
    if (AStreamIndex < 0) {
      ReportErrorF(llError, "no %s stream.", AKind);
      return nullptr;
    }
  } else if (AStreamIndex >= FStreamCount) {
    ReportErrorF(llError, "stream index #%d is invalid.", AStreamIndex);
    return nullptr;
  }
  const TStreamCopy& s = FCopy->Streams[AStreamIndex];
  if (s.Type != AType) {
    ReportErrorF(llError, "stream #%d is not %s stream.", AStreamIndex, AKind);
    return nullptr;
  }
  return &s;
}

namespace {
// Raw values stay in the stream's own time base. The microsecond values are set only when the raw
// value is known, and they use ScaleBase, so a zero denominator cannot break the rescale.
template <typename TInfo, typename TStream> void FillTimes(TInfo& AInfo, const TStream& AStream) {
  AInfo.StartTime = AStream.StartTime;
  if (AStream.StartTime != AV_NOPTS_VALUE)
    AInfo.StartTimeScaled = ToMicroSeconds(AStream.StartTime, AStream.ScaleBase);
  AInfo.Duration = AStream.Duration;
  if (AStream.Duration != AV_NOPTS_VALUE)
    AInfo.DurationScaled = ToMicroSeconds(AStream.Duration, AStream.ScaleBase);
  AInfo.BitRate = AStream.BitRate;
}
} // namespace

bool TCustomDecoder::GetAudioStreamInfo(int AStreamIndex, TAudioStreamInfo& AInfo) {
  // The info is reset first, so a failed lookup leaves the defaults.
  AInfo = TAudioStreamInfo();
  auto s = StreamForInfo(AStreamIndex, AVMEDIA_TYPE_AUDIO, FFirstAudioStreamIndex, "audio");
  if (!s) return false;
  AInfo.Language = TagValue(s->Tags, "language");
  AInfo.CodecName = s->CodecName;
  FillTimes(AInfo, *s);
  AInfo.Channels = s->Channels;
  AInfo.SampleRate = s->SampleRate;
  AInfo.SampleFormat = static_cast<AVSampleFormat>(s->Format);
  AInfo.ChannelLayout = s->ChannelLayout;
  AInfo.BitsPerRawSample = s->BitsPerRawSample;
  AInfo.CodecId = s->CodecId;
  return true;
}

bool TCustomDecoder::GetVideoStreamInfo(int AStreamIndex, TVideoStreamInfo& AInfo) {
  AInfo = TVideoStreamInfo();
  auto s = StreamForInfo(AStreamIndex, AVMEDIA_TYPE_VIDEO, FFirstVideoStreamIndex, "video");
  if (!s) return false;
  AInfo.Language = TagValue(s->Tags, "language");
  AInfo.CodecName = s->CodecName;
  FillTimes(AInfo, *s);
  AInfo.Height = s->Height;
  // AspectRatio below is width times the codec's SAR over height: for example, 720×576 with SAR
  // 16:15 gives 720×1.0667/576 ≈ 1.333.
  AInfo.Width = s->Width;
  // Unset or undefined ratios (0:1, n:0, no height) read 0.
  if (s->CodecSAR.num == 0 || s->CodecSAR.den == 0 || s->Height == 0)
    AInfo.AspectRatio = 0;
  else
    AInfo.AspectRatio =
        static_cast<float>(s->Width * (static_cast<double>(s->CodecSAR.num) / s->CodecSAR.den) / s->Height);
  AInfo.PixFmt = static_cast<AVPixelFormat>(s->Format);
  // The average rate is preferred; if either part is zero, r_frame_rate is used, which may itself
  // be 0/0.
  AInfo.FrameRate =
      (s->AvgFrameRate.num != 0 && s->AvgFrameRate.den != 0) ? s->AvgFrameRate : s->RealFrameRate;
  return true;
}

bool TCustomDecoder::GetSubtitleStreamInfo(int AStreamIndex, TSubtitleStreamInfo& AInfo) {
  AInfo = TSubtitleStreamInfo();
  auto s = StreamForInfo(AStreamIndex, AVMEDIA_TYPE_SUBTITLE, FFirstSubtitleStreamIndex, "subtitle");
  if (!s) return false;
  AInfo.Language = TagValue(s->Tags, "language");
  AInfo.CodecName = s->CodecName;
  return true;
}

TAudioStreamInfo TCustomDecoder::FirstAudioStreamInfo() {
  TAudioStreamInfo info;
  // Index -1 asks for the first stream of the kind; on failure the error is logged and the default
  // info is returned.
  GetAudioStreamInfo(-1, info);
  return info;
}

TVideoStreamInfo TCustomDecoder::FirstVideoStreamInfo() {
  TVideoStreamInfo info;
  GetVideoStreamInfo(-1, info);
  return info;
}

TSubtitleStreamInfo TCustomDecoder::FirstSubtitleStreamInfo() {
  TSubtitleStreamInfo info;
  GetSubtitleStreamInfo(-1, info);
  return info;
}

TFileStreamInfo TCustomDecoder::FileStreamInfo() {
  TFileStreamInfo info;
  if (!FCopy) {
    ReportError(llWarning, cFileNotLoaded);
    return info;
  }
  // An unset start or duration reads -1; set values are already in microseconds, the format
  // context's unit.
  info.StartTime = FCopy->StartTime != AV_NOPTS_VALUE ? FCopy->StartTime : -1;
  info.Duration = FCopy->Duration != AV_NOPTS_VALUE ? FCopy->Duration : -1;
  info.BitRate = FCopy->BitRate;

  // Ogg keeps its comments on the streams: without container tags the first
  // audio stream's tags stand for the file's.
  const TTagList* tags = &FCopy->Tags;
  if (tags->empty() && FFirstAudioStreamIndex >= 0) tags = &FCopy->Streams[FFirstAudioStreamIndex].Tags;

  info.TimeStamp = 0;
  if (auto ct = FindTag(*tags, "creation_time")) {
    int64_t us = 0;
    // av_parse_time yields microseconds, kept here as whole seconds; an unparsable time leaves
    // TimeStamp at 0.
    if (FF.av_parse_time(&us, ct->c_str(), 0) == 0) info.TimeStamp = us / 1000000;
  }
  const std::string* date = FindTag(*tags, "date");
  if (!date) date = FindTag(*tags, "year");
  // At most four digits are read, so "2001-02-03" gives 2001, and a missing date gives 0.
  info.Year = date ? LeadingNumber(*date, 4) : 0;
  const std::string* track = FindTag(*tags, "track");
  // Track and disc read up to nine digits, so "3/12" gives 3.
  info.Track = track ? LeadingNumber(*track, 9) : 0;

  info.Title = TagValue(*tags, "title");
  // author wins over artist when both are present.
  info.Author = TagValue(*tags, "author", "artist");
  info.Copyright = TagValue(*tags, "copyright");
  info.Comment = TagValue(*tags, "comment");
  info.Album = TagValue(*tags, "album");
  info.Genre = TagValue(*tags, "genre");
  // The first of these spellings present wins; FindTag ignores case, so ALBUMARTIST matches too.
  for (const char* key : {"album_artist", "albumartist", "album artist"})
    if (auto v = FindTag(*tags, key)) {
      info.AlbumArtist = *v;
      break;
    }
  const std::string* disc = FindTag(*tags, "disc");
  if (!disc) disc = FindTag(*tags, "discnumber");
  info.Disc = disc ? LeadingNumber(*disc, 9) : 0;
  return info;
}

// ---------------------------------------------------------------------------
// The information text

std::string TCustomDecoder::StreamLine(const TStreamCopy& AStream) const {
  // Dereferences FCopy; FileInfoText calls this only after checking that a file is loaded.
  std::string line = fmt::sprintf("Stream #%d", AStream.Index);
  // Container stream ids are shown in hex only for formats that set AVFMT_SHOW_IDS.
  if (FCopy->FormatFlags & AVFMT_SHOW_IDS) line += fmt::sprintf("[0x%x]", AStream.Id);
  if (auto lang = FindTag(AStream.Tags, "language")) line += fmt::sprintf("(%s)", *lang);
  // The time base is reduced, so 2/180000 shows as 1/90000; a 0/0 base gives a gcd of 0, replaced
  // by 1 to avoid dividing by zero.
  int64_t g = FF.av_gcd(AStream.TimeBase.num, AStream.TimeBase.den);
  if (g == 0) g = 1;
  line += fmt::sprintf(", %d/%d", AStream.TimeBase.num / g, AStream.TimeBase.den / g);
  line += ": " + AStream.CodecText;

  // PAR and DAR appear only when the stream's SAR is set and differs from the codec's; DAR reduces
  // width×num to height×den, so 720×576 with 16:15 gives 11520:8640, shown as 4:3.
  if (AStream.StreamSAR.num != 0 && av_cmp_q(AStream.StreamSAR, AStream.CodecSAR) != 0) {
    int dn = 0, dd = 0;
    FF.av_reduce(&dn, &dd, static_cast<int64_t>(AStream.Width) * AStream.StreamSAR.num,
                 static_cast<int64_t>(AStream.Height) * AStream.StreamSAR.den, 1024 * 1024);
    line =
        fmt::sprintf("%s, PAR %d:%d DAR %d:%d", line, AStream.StreamSAR.num, AStream.StreamSAR.den, dn, dd);
  }

  // Video streams only: average rate, r_frame_rate, and the reciprocals of the stream and codec
  // time bases, each skipped when one of its parts is zero.
  if (AStream.Type == AVMEDIA_TYPE_VIDEO) {
    auto both = [](AVRational r) { return r.num != 0 && r.den != 0; };
    if (both(AStream.AvgFrameRate)) line += RateText(av_q2d(AStream.AvgFrameRate), "fps");
    if (both(AStream.RealFrameRate)) line += RateText(av_q2d(AStream.RealFrameRate), "tbr");
    if (both(AStream.TimeBase)) line += RateText(1 / av_q2d(AStream.TimeBase), "tbn");
    if (both(AStream.CodecTimeBase)) line += RateText(1 / av_q2d(AStream.CodecTimeBase), "tbc");
  }

  // Start and duration are rescaled to microseconds through ScaleBase before formatting.
  if (AStream.StartTime != AV_NOPTS_VALUE)
    line += ", StartTime: " + SecondsText(ToMicroSeconds(AStream.StartTime, AStream.ScaleBase));
  if (AStream.Duration == AV_NOPTS_VALUE)
    line += ", Duration: N/A";
  else
    line += ", Duration: " + FormatMediaTime(ToMicroSeconds(AStream.Duration, AStream.ScaleBase));
  return line;
}

std::string TCustomDecoder::FileInfoText() {
  if (!FCopy) {
    ReportError(llWarning, cFileNotLoaded);
    return std::string();
  }
  std::string text;
  // FileName is called after the FCopy check, so it logs nothing here.
  AddLine(text, fmt::sprintf("File Name: %s", FileName()));
  AddLine(text, fmt::sprintf("Format Name: %s", FCopy->FormatName));
  if (!FCopy->FormatLongName.empty())
    AddLine(text, fmt::sprintf("Format Long Name: %s", FCopy->FormatLongName));
  AddLine(text, fmt::sprintf("File Size: %s", SizeText(FFileSize)));

  // Supplies the bit rate and time stamp; its tags may come from the first audio stream when the
  // container has none.
  TFileStreamInfo info = FileStreamInfo();
  // Container duration and start are already in microseconds, so there is no rescale; negative
  // values count as unknown.
  if (FCopy->Duration == AV_NOPTS_VALUE || FCopy->Duration < 0)
    AddLine(text, "Duration: N/A");
  else
    AddLine(text, fmt::sprintf("Duration: %s", FormatMediaTime(FCopy->Duration)));
  if (FCopy->StartTime != AV_NOPTS_VALUE && FCopy->StartTime >= 0)
    AddLine(text, "StartTime: " + SecondsText(FCopy->StartTime));
  // The rate is shown in whole kb/s, so 128000 prints 128.
  if (info.BitRate < 1)
    AddLine(text, "Bit Rate: N/A");
  else
    AddLine(text, fmt::sprintf("Bit Rate: %d kb/s", info.BitRate / 1000));
  if (info.TimeStamp > 0) AddLine(text, fmt::sprintf("Time Stamp: %s", LocalTimeText(info.TimeStamp)));
  // Dumps only the container's own tags; the audio-stream fallback that FileStreamInfo uses is not
  // dumped here.
  MetadataDump(text, FCopy->Tags, "");

  for (size_t i = 0; i < FCopy->Chapters.size(); ++i) {
    const TChapterCopy& ch = FCopy->Chapters[i];
    // Chapter bounds are shown in seconds: start 90000 with time base 1/90000 prints 1.00, and a
    // zero denominator prints 0.00.
    double unit = ch.TimeBase.den != 0 ? static_cast<double>(ch.TimeBase.num) / ch.TimeBase.den : 0.0;
    AddLine(text, fmt::sprintf("Chapter #%d: start %.2f, end %.2f", i, ch.Start * unit, ch.End * unit));
    MetadataDump(text, ch.Tags, "  ");
  }

  // Marks the streams printed under a program, so the final loop prints each remaining stream
  // once.
  std::vector<bool> shown(FCopy->Streams.size(), false);
  for (auto& p : FCopy->Programs) {
    // Current demuxers name the service "service_provider"/"service_name".
    auto tag = [&](const char* AKey, const char* AFallbackKey) {
      const std::string* v = FindTag(p.Tags, AKey);
      if (!v) v = FindTag(p.Tags, AFallbackKey);
      return v ? *v : std::string("N/A");
    };
    std::string provider = tag("provider_name", "service_provider");
    std::string name = tag("name", "service_name");
    AddLine(text, fmt::sprintf("Program %d %s@%s", p.Id, provider, name));
    MetadataDump(text, p.Tags, "  ");
    for (unsigned idx : p.Streams) {
      // Program stream indices past the copied streams are skipped.
      if (idx >= FCopy->Streams.size()) continue;
      AddLine(text, StreamLine(FCopy->Streams[idx]));
      MetadataDump(text, FCopy->Streams[idx].Tags, "  ");
      shown[idx] = true;
    }
  }
  for (auto& s : FCopy->Streams) {
    // Streams listed in no program follow the programs, in index order.
    if (shown[s.Index]) continue;
    AddLine(text, StreamLine(s));
    MetadataDump(text, s.Tags, "  ");
  }
  return text;
}
