// The option vocabulary of a job: state, dispatch table and handlers.
#include "engine/options/Options.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <unordered_map>

#include "engine/options/Presets.h"

namespace {

using O = TFFmpegOptions;
using St = TOptionState;
using S = const std::string&;

// Every rejection in this file goes through here, so callers see a single exception type,
// FFmpegException, carrying the message.
[[noreturn]] void Fail(const std::string& AMsg) {
  throw FFmpegException(AMsg);
}

// An option whose facility the bound libraries no longer have.
[[noreturn]] void Unsupported(S AName) {
  Fail(fmt::sprintf("Option \"%s\" is not supported by the bound media libraries", AName));
}

bool BoolOf(S AValue) {
  // Only the exact text "0" is false; "", "false" or "no" all count as true.
  return AValue != "0";
}

// --- typed rows ------------------------------------------------------------

void Ignore(O& o, S n, S) {
  o.Log(llInfo, "Do nothing: option - " + n);
}

template <bool St::*F> void Bool(O& o, S, S v) {
  // F is a member of TOptionState; o.*F reaches it because TFFmpegOptions derives from that state,
  // so one template serves every flag row of the table.
  o.*F = BoolOf(v);
}
template <int St::*F> void Int(O& o, S, S v) {
  o.*F = StrToIntStrict(v);
}
template <int64_t St::*F> void Int64(O& o, S, S v) {
  o.*F = StrToInt64Strict(v);
}
template <float St::*F> void Float(O& o, S, S v) {
  o.*F = static_cast<float>(StrToFloatStrict(v));
}
template <std::string St::*F> void Text(O& o, S, S v) {
  o.*F = v;
}
template <int64_t St::*F> void Duration(O& o, S n, S v) {
  o.*F = ParseTimeOrFail(n, v, true);
}
template <int T> void MaxFrames(O& o, S, S v) {
  // T picks the media type's slot, so "vframes", "aframes" and "dframes" keep separate limits.
  o.Fmax_frames[T] = StrToIntStrict(v);
}

// Accepted while they leave the default; the facility behind any other
// value is gone from the bound libraries.
template <bool St::*F> void GoneBool(O& o, S n, S v) {
  // Only "0" passes, and the field is then kept false; any other value throws through Unsupported.
  if (BoolOf(v)) Unsupported(n);
  o.*F = false;
}
template <int St::*F, int Default> void GoneInt(O& o, S n, S v) {
  int i = StrToIntStrict(v);
  // Default is the row's own value, -1 for "loop_output" and 0 for "me_threshold"; any other
  // number throws.
  if (i != Default) Unsupported(n);
  o.*F = i;
}

// --- rows with a rule ------------------------------------------------------

void AudioRate(O& o, S, S v) {
  int i = StrToIntStrict(v);
  // Zero or negative rates leave the current rate, the same rule SetAudioSampleRate keeps.
  if (i > 0) o.Faudio_sample_rate = i;
}
void AudioGain(O& o, S, S v) {
  double db = StrToFloatStrict(v);
  // Written as a negation so that a NaN, which fails both comparisons, is rejected too; 6 passes,
  // 150 throws.
  if (!(db >= -100 && db <= 100)) Fail(fmt::sprintf("Audio gain %s dB is out of range (-100 to 100)", v));
  o.Faudio_gain = db;
}
void AudioChannels(O& o, S, S v) {
  int i = StrToIntStrict(v);
  if (i > 0) o.Faudio_channels = i;
}
void Threads(O& o, S, S v) {
  o.Fthread_count = StrToIntStrict(v);
  // Records that a count was given, separately from the count itself.
  o.Fthread_count_set = true;
  if (o.Fverbose >= 0)
    o.Log(llVerbose, "Warning: if the ffmpeg libraries were not compiled with thread support, it would be "
                     "using thread emulation.");
}
void Chunks(O& o, S, S v) {
  int i = StrToIntStrict(v);
  // 0 and 64 are both accepted; 65 or -1 throws.
  if (i < 0 || i > 64) Fail("chunks must be between 0 and 64");
  o.Fchunks = i;
}
void Pass(O& o, S, S v) {
  int i = StrToIntStrict(v);
  if (i != 1 && i != 2) Fail("pass number can be only 1 or 2");
  o.Fdo_pass = i;
}
void QScale(O& o, S, S v) {
  double q = StrToFloatStrict(v);
  // 255 is accepted; 0 and negatives throw.
  if (q <= 0 || q > 255) Fail("qscale must be > 0.0 and <= 255");
  o.Fvideo_qscale = static_cast<float>(q);
}
void PassLogFile(O& o, S, S v) {
  o.Fpass_logfilename_prefix = v;
}
void VFilters(O& o, S, S v) {
  // An empty value keeps filters set earlier; SetVideoFilters relies on this to leave the state
  // alone for an empty record field.
  if (!v.empty()) o.Fvfilters = v;
}
void RecordingTime(O& o, S n, S v) {
  o.Frecording_time = ParseTimeOrFail(n, v, true);
  // The host, when there is one, learns the new total duration at once; SetRecordingTime does the
  // same for records.
  if (o.Host()) o.Host()->SetTotalOutputDuration(o.Frecording_time);
}
void Timestamp(O& o, S n, S v) {
  // The parsed time is divided by 1000000 and rounded to a whole number, so 2600000 becomes 3.
  o.Frecording_timestamp = static_cast<int64_t>(std::nearbyint(ParseTimeOrFail(n, v, false) / 1000000.0));
}
void LogLevel(O&, S, S v) {
  try {
    // An FFmpegException from the logger passes through unchanged; any other standard exception is
    // rethrown through Fail with its text, so callers catch one type.
    Logger().OptLogLevel(v);
  } catch (const FFmpegException&) {
    throw;
  } catch (const std::exception& e) {
    Fail(e.what());
  }
}
void Format(O& o, S, S v) {
  // Empty keeps the last format asked for; SetForceFormat passes record text here and relies on
  // that.
  if (!v.empty()) o.Flast_asked_format = v;
}

void Map(O& o, S, S v) {
  const char* p = v.c_str();
  char* e = nullptr;
  TAVStreamMap m;
  // Parses "file:stream[:syncfile:syncstream]"; each number is read by strtol with base 0 (so
  // "0x10" is 16) and the one character after it is skipped, whatever it is. "0:1" gives file 0,
  // stream 1; "0:1:2:3" adds sync file 2, sync stream 3.
  m.file_index = static_cast<int>(std::strtol(p, &e, 0));
  p = e;
  if (*p) ++p;
  m.stream_index = static_cast<int>(std::strtol(p, &e, 0));
  p = e;
  // Text left after the stream index means sync indices follow; otherwise the sync point is the
  // mapped stream itself.
  if (*p) {
    ++p;
    m.sync_file_index = static_cast<int>(std::strtol(p, &e, 0));
    p = e;
    if (*p) ++p;
    m.sync_stream_index = static_cast<int>(std::strtol(p, &e, 0));
  } else {
    m.sync_file_index = m.file_index;
    m.sync_stream_index = m.stream_index;
  }
  o.Fstream_maps.push_back(m);
}

// "file[,type[index]]"; returns the text after that part.
const char* MetaSpec(const char* p, TAVMetaDataMap& m) {
  char* e = nullptr;
  // "0" alone yields file 0, type 'g', index 0; "1,s2" yields file 1, type 's', index 2; "1,g"
  // yields type 'g' with index 0.
  m.file_idx = static_cast<int>(std::strtol(p, &e, 0));
  p = e;
  m.type_ = 'g';
  m.index = 0;
  if (*p == ',') {
    ++p;
    m.type_ = *p;
    switch (*p) {
    case 'g':
      ++p;
      break;
    case 's':
    case 'c':
    case 'p':
      m.index = static_cast<int>(std::strtol(p + 1, &e, 0));
      p = e;
      break;
    default:
      // A type other than g, s, c or p throws; when the comma ends the text the message shows an
      // empty type.
      Fail(fmt::sprintf("Invalid metadata type %s.", std::string(*p ? 1 : 0, *p)));
    }
  }
  return p;
}

void MapMetaData(O& o, S, S v) {
  std::array<TAVMetaDataMap, 2> pair;
  // Two specs separated by one character, e.g. "0,s1:1": the first from "0,s1", the second from
  // "1". A missing second spec parses from empty text and becomes file 0, type 'g'.
  const char* p = MetaSpec(v.c_str(), pair[0]);
  if (*p) ++p;
  MetaSpec(p, pair[1]);
  o.Fmeta_data_maps.push_back(pair);
  for (const auto& m : pair) {
    // Each mapped level turns off automatic copying of that level; in the "0,s1:1" example both
    // the stream and the global copies are turned off, while a 'p' spec turns off none.
    if (m.type_ == 'g') o.Fmetadata_global_autocopy = 0;
    if (m.type_ == 's') o.Fmetadata_streams_autocopy = 0;
    if (m.type_ == 'c') o.Fmetadata_chapters_autocopy = 0;
  }
}

void MapChapters(O& o, S, S v) {
  const char* p = v.c_str();
  char* e = nullptr;
  TAVChapterMap c;
  // "out:in" is read the same way as Map, each number by strtol with base 0 and one skipped
  // separator; "1:0" gives out_file 1, in_file 0.
  c.out_file = static_cast<int>(std::strtol(p, &e, 0));
  p = e;
  if (*p) ++p;
  c.in_file = static_cast<int>(std::strtol(p, &e, 0));
  o.Fchapter_maps.push_back(c);
}

void Metadata(O& o, S, S v) {
  // Splits at the first '=', so "comment=a=b" sets key "comment" to "a=b"; "=x" reaches
  // SetMetadata with an empty key and throws there.
  size_t eq = v.find('=');
  if (eq == std::string::npos) Fail("Missing =");
  o.SetMetadata(v.substr(0, eq), v.substr(eq + 1));
}

void ItsScale(O& o, S, S v) {
  size_t colon = v.find(':');
  // "index:scale", e.g. "1:0.5"; without a colon the whole text is the index and the scale is
  // parsed from empty text.
  int index = StrToIntStrict(v.substr(0, colon));
  double scale = StrToFloatStrict(colon == std::string::npos ? std::string() : v.substr(colon + 1));
  // A negative index would lie before the list.
  if (index < 0 || index >= MAX_STREAMS) Fail(fmt::sprintf("stream index over MAX_STREAMS(%d)", MAX_STREAMS));
  // The list grows to index+1 with 0.0 in new slots: "1:0.5" on an empty list gives {0.0, 0.5}.
  if (o.Fnext_input_ts_scale.size() < static_cast<size_t>(index) + 1)
    o.Fnext_input_ts_scale.resize(static_cast<size_t>(index) + 1, 0.0);
  o.Fnext_input_ts_scale[static_cast<size_t>(index)] = scale;
}

void TimeLimit(O& o, S, S) {
  o.Log(llWarning, "Warning: -timelimit not implemented on Windows");
}

void Target(O& o, S, S v) {
  // A "pal-", "ntsc-" or "film-" prefix is split off as the norm: "pal-dvd" gives target "dvd"
  // with norm "pal", while "dvd" keeps norm "auto". Only the first matching prefix is taken.
  std::string value = TrimText(v);
  std::string norm = "auto";
  for (const char* prefix : {"pal-", "ntsc-", "film-"}) {
    std::string p(prefix);
    if (value.rfind(p, 0) == 0) {
      norm = p.substr(0, p.size() - 1);
      value = value.substr(p.size());
      break;
    }
  }
  o.SetTarget(value, norm, "ntsc");
}

void BitRate(O& o, S n, S v) {
  // The value goes to the generic store first; when the store refuses it and HaltOnInvalidOption
  // is off, the check below is skipped.
  if (!o.OfferGeneric(n, v)) return;
  // "ab" starts with 'a' and reads the audio context, "b" and "vb" the video one; the check reads
  // back the stored "b", so a value below 1000, such as "128" meant as kbit/s, warns.
  AVCodecContext* ctx = o.Store().avcodec_opts[n[0] == 'a' ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO].get();
  int64_t b = 0;
  if (ctx && FF.av_opt_get_int(ctx, "b", 0, &b) >= 0 && b < 1000)
    o.Log(llWarning,
          "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
}

void FrameRate(O& o, S, S v) {
  AVRational r{0, 0};
  // av_parse_video_rate accepts numbers, fractions such as "30000/1001" and abbreviations; the
  // state changes only on success.
  if (FF.av_parse_video_rate(&r, v.c_str()) < 0) Fail("Incorrect frame rate");
  o.Fframe_rate = r;
}

void FrameSize(O& o, S, S v) {
  int w = 0, h = 0;
  if (FF.av_parse_video_size(&w, &h, v.c_str()) < 0) Fail("Incorrect frame size");
  o.Fframe_width = w;
  o.Fframe_height = h;
  // Marks that a size was asked for, apart from the width and height values.
  o.Fframe_size_asked = true;
}

void Aspect(O& o, S, S v) {
  double ar = 0;
  size_t colon = v.find(':');
  // "x:y" gives x/y with an unparsable side taken as 0, so "16:9" gives about 1.778 and "4:0"
  // gives 0; otherwise the text is a plain number. Any result not above zero, NaN included, ends
  // in the one aspect error.
  if (colon != std::string::npos) {
    int x = 0, y = 0;
    if (!TryStrToInt(v.substr(0, colon), x)) x = 0;
    if (!TryStrToInt(v.substr(colon + 1), y)) y = 0;
    ar = y > 0 ? static_cast<double>(x) / y : 0;
  } else {
    // A parse failure becomes 0 here so it reaches that same error instead of a message of its
    // own.
    try {
      ar = StrToFloatStrict(v);
    } catch (const FFmpegException&) {
      ar = 0;
    }
  }
  // A negative ratio is as meaningless as 0.
  if (!(ar > 0)) Fail("Incorrect aspect ratio specification.");
  o.Fframe_aspect_ratio = static_cast<float>(ar);
  o.Fframe_aspect_asked = true;
}

void PixFmt(O& o, S, S v) {
  // "list" only logs the known formats and changes no state.
  if (v == "list") {
    char buf[256];
    // Given AV_PIX_FMT_NONE, av_get_pix_fmt_string writes the header row of the list.
    o.Log(llInfo, FF.av_get_pix_fmt_string(buf, sizeof buf, AV_PIX_FMT_NONE));
    for (const AVPixFmtDescriptor* d = FF.av_pix_fmt_desc_next(nullptr); d; d = FF.av_pix_fmt_desc_next(d))
      o.Log(llInfo, FF.av_get_pix_fmt_string(buf, sizeof buf, FF.av_pix_fmt_desc_get_id(d)));
    return;
  }
  AVPixelFormat f = FF.av_get_pix_fmt(v.c_str());
  if (f == AV_PIX_FMT_NONE) Fail(fmt::sprintf("Unknown pixel format requested: %s", v));
  o.Fframe_pix_fmt = f;
  o.Fframe_pix_fmt_asked = true;
}

void SampleFmt(O& o, S, S v) {
  if (v == "list") {
    char buf[128];
    // Starting at -1 makes av_get_sample_fmt_string write the header row first, then one row per
    // format below AV_SAMPLE_FMT_NB.
    for (int i = -1; i < AV_SAMPLE_FMT_NB; ++i)
      o.Log(llInfo, FF.av_get_sample_fmt_string(buf, sizeof buf, static_cast<AVSampleFormat>(i)));
    return;
  }
  AVSampleFormat f = FF.av_get_sample_fmt(v.c_str());
  if (f == AV_SAMPLE_FMT_NONE) Fail(fmt::sprintf("Invalid sample format \"%s\"", v));
  o.Faudio_sample_fmt = f;
}

// Because these names have rows, they throw here with a hint instead of being offered to the
// generic store.
void Crop(O&, S, S) {
  Fail("Removed, use the crop filter instead");
}
void Pad(O&, S, S) {
  Fail("Removed, use the pad filter instead");
}

template <AVMediaType T> void Codec(O& o, S, S v) {
  o.SetCodecName(T, v);
}

void VStats(O& o, S, S v) {
  // "0" clears the name; any other value only switches statistics on with a generated name.
  if (v == "0") {
    o.Fvstats_filename.clear();
    return;
  }
  // Written into the current folder: the program's own folder is not
  // writable on this system.
  std::error_code ec;
  // The error_code overload does not throw; on failure the folder is empty and the name then
  // carries no folder.
  std::string folder = std::filesystem::current_path(ec).string();
  // The empty check keeps a failed lookup from producing a name that starts with "/".
  if (!folder.empty() && folder.back() != '/') folder += '/';
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // Hour, minute and second of local time, two digits each: at 09:05:07 the file is the folder
  // followed by "vstats_090507.log".
  o.Fvstats_filename =
      fmt::sprintf("%svstats_%s.log", folder, fmt::sprintf("%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec));
}

void VHook(O& o, S, S v) {
  std::vector<std::string> args;
  // With a '|' anywhere, '|' splits and empty pieces are kept; otherwise spaces split and repeated
  // spaces give no empty pieces. "a|b|" gives "a", "b", ""; "a  b" gives "a", "b".
  const char sep = v.find('|') != std::string::npos ? '|' : ' ';
  size_t start = 0;
  // start <= size lets a trailing separator produce its final empty piece; at most 255 arguments
  // are collected and the rest is ignored.
  while (start <= v.size() && args.size() < 255) {
    size_t end = v.find(sep, start);
    if (end == std::string::npos) end = v.size();
    std::string arg = v.substr(start, end - start);
    if (!arg.empty() || sep == '|') args.push_back(arg);
    start = end + 1;
  }
  // Empty text, a missing host or a hook the host refuses all throw; only success marks the job as
  // using hooks.
  if (args.empty() || !o.Host() || !o.Host()->AddFrameHook(args))
    Fail("Failed to add video hook function: " + v);
  o.Fusing_vhook = true;
}

template <std::optional<std::array<uint16_t, 64>> St::*F> void Matrix(O& o, S, S v) {
  auto& m = o.*F;
  // Each call replaces the whole matrix, starting from 64 zeros.
  m.emplace();
  m->fill(0);
  const char* p = v.c_str();
  for (int i = 0; i < 64; ++i) {
    (*m)[static_cast<size_t>(i)] = static_cast<uint16_t>(std::strtol(p, nullptr, 10));
    const char* comma = std::strchr(p, ',');
    if (!comma) {
      // Fewer than 64 values throw, naming the index of the last value read: "1,2,3" fails at
      // coeff 2. Text after the 64th value is never read.
      if (i != 63) Fail(fmt::sprintf("Syntax error in matrix \"%s\" at coeff %d", v, i));
      break;
    }
    p = comma + 1;
  }
}

template <uint32_t St::*F> void Tag(O& o, S, S v) {
  int64_t i = 0;
  // A text that parses as an integer is used as that number, so "1234" is the value 1234, not four
  // characters.
  if (TryStrToInt64(v, i)) {
    o.*F = static_cast<uint32_t>(i);
    return;
  }
  if (v.size() != 4) Fail("tag parameter must be 4 chars or int value");
  const auto* b = reinterpret_cast<const unsigned char*>(v.data());
  // Otherwise exactly four characters are packed with the first in the lowest byte: "abcd" gives
  // 0x64636261.
  o.*F = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

template <AVMediaType T> void NewStream(O& o, S, S) {
  // Needs a host with at least one output file; ApplyNewStreams gives these lines only after the
  // output is opened.
  if (!o.Host() || o.Host()->OutputFileCount() <= 0) Fail("At least one output file must be specified");
  o.Host()->NewOutputStream(T);
}

// Output streams a job can have at most; a larger index is a typing error.
constexpr int MaxStreamId = 1024;

void StreamId(O& o, S n, S v) {
  size_t colon = v.find(':');
  int index = 0, id = 0;
  // Both halves must be integers and the index within [0, MaxStreamId): "2:301" is accepted, while
  // "2", "x:1" and "1024:5" throw.
  if (colon == std::string::npos || !TryStrToInt(v.substr(0, colon), index) ||
      !TryStrToInt(v.substr(colon + 1), id) || index < 0 || index >= MaxStreamId)
    Fail(fmt::sprintf("Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"", v, n));
  // Grows with zeros: "2:301" on an empty map gives {0, 0, 301}.
  if (o.Fstreamid_map.size() < static_cast<size_t>(index) + 1)
    o.Fstreamid_map.resize(static_cast<size_t>(index) + 1, 0);
  o.Fstreamid_map[static_cast<size_t>(index)] = id;
}

// Bitstream filters renamed since the old names were current.
std::string BsfName(const std::string& AName) {
  // Old name on the left, current name on the right; any name not listed is returned as given.
  static const std::pair<const char*, const char*> renamed[] = {
      {"imx_dump_header", "imxdump"},         {"mjpega_dump_header", "mjpegadump"},
      {"mp3_header_decompress", "mp3decomp"}, {"dump_extradata", "dump_extra"},
      {"remove_extradata", "remove_extra"},
  };
  for (const auto& [from, to] : renamed)
    if (AName == from) return to;
  return AName;
}

template <std::vector<std::string> St::*F> void Bsf(O& o, S, S v) {
  // An empty value, or one starting with '=' and so without a name, is ignored without error.
  if (v.empty() || v[0] == '=') return;
  std::string value = TrimText(v);
  size_t eq = value.find('=');
  // Only the part before the first '=' is renamed and checked; the rest, '=' included, is appended
  // to the stored text, so "dump_extradata=a" is stored as "dump_extra=a".
  std::string name = BsfName(TrimText(value.substr(0, eq)));
  // The error shows the value as written, not the renamed name.
  if (!FF.av_bsf_get_by_name(name.c_str())) Fail(fmt::sprintf("Unknown bitstream filter %s", value));
  (o.*F).push_back(eq == std::string::npos ? name : name + value.substr(eq));
}

void Preset(O& o, S n, S v) {
  o.ApplyPreset(n, v);
}

// Short aliases of TOptionType for the second column of Table.
constexpr TOptionType I = TOptionType::otIgnore, B = TOptionType::otBool, N = TOptionType::otInt,
                      N64 = TOptionType::otInt64, F = TOptionType::otFloat, T = TOptionType::otText,
                      D = TOptionType::otTime, X = TOptionType::otSpecial;

// One row per option: name, type and handler. SetExtOption finds rows through FindOptionDef; names
// without a row go to the generic store.
const std::vector<TOptionDef> Table = {
    // Informational options of the command line: nothing to do here.
    {"L", I, Ignore},
    {"h", I, Ignore},
    {"version", I, Ignore},
    {"formats", I, Ignore},
    {"codecs", I, Ignore},
    {"bsfs", I, Ignore},
    {"protocols", I, Ignore},
    {"filters", I, Ignore},
    {"i", I, Ignore},
    {"y", I, Ignore},
    {"benchmark", I, Ignore},
    // Flags.
    {"dump", B, Bool<&St::Fdo_pkt_dump>},
    {"hex", B, Bool<&St::Fdo_hex_dump>},
    {"re", B, Bool<&St::Frate_emu>},
    {"loop_input", B, GoneBool<&St::Floop_input>},
    {"copyts", B, Bool<&St::Fcopy_ts>},
    {"copytb", B, Bool<&St::Fcopy_tb>},
    {"shortest", B, Bool<&St::Fopt_shortest>},
    {"xerror", B, Bool<&St::Fexit_on_error>},
    {"intra", B, Bool<&St::Fintra_only>},
    {"vn", B, Bool<&St::Fvideo_disable>},
    {"sameq", B, GoneBool<&St::Fsame_quality>},
    {"deinterlace", B, Bool<&St::Fdo_deinterlace>},
    {"psnr", B, Bool<&St::Fdo_psnr>},
    {"qphist", B, Bool<&St::Fqp_hist>},
    {"force_fps", B, Bool<&St::Fforce_fps>},
    {"an", B, Bool<&St::Faudio_disable>},
    {"sn", B, Bool<&St::Fsubtitle_disable>},
    {"isync", B, Bool<&St::Finput_sync>},
    // Integers.
    {"dframes", N, MaxFrames<AVMEDIA_TYPE_DATA>},
    {"loop_output", N, GoneInt<&St::Floop_output, -1>},
    {"v", N, Int<&St::Fverbose>},
    {"vsync", N, Int<&St::Fvideo_sync_method>},
    {"async", N, Int<&St::Faudio_sync_method>},
    {"vglobal", N, Int<&St::Fvideo_global_header>},
    {"programid", N, Int<&St::Fopt_programid>},
    {"copyinkf", N, Int<&St::Fcopy_initial_nonkeyframes>},
    {"vframes", N, MaxFrames<AVMEDIA_TYPE_VIDEO>},
    {"vdt", N, Int<&St::Fvideo_discard>},
    {"me_threshold", N, GoneInt<&St::Fme_threshold, 0>},
    {"top", N, Int<&St::Ftop_field_first>},
    {"dc", N, Int<&St::Fintra_dc_precision>},
    {"aframes", N, MaxFrames<AVMEDIA_TYPE_AUDIO>},
    {"vol", N, Int<&St::Faudio_volume>},
    {"vc", N, Int<&St::Fvideo_channel>},
    {"ar", N, AudioRate},
    {"ac", N, AudioChannels},
    {"threads", N, Threads},
    {"chunks", N, Chunks},
    {"pass", N, Pass},
    {"fs", N64, Int64<&St::Flimit_filesize>},
    // Floats.
    {"again", F, AudioGain},
    {"adrift_threshold", F, Float<&St::Faudio_drift_threshold>},
    {"dts_delta_threshold", F, Float<&St::Fdts_delta_threshold>},
    {"aq", F, Float<&St::Faudio_qscale>},
    {"muxdelay", F, Float<&St::Fmux_max_delay>},
    {"muxpreload", F, Float<&St::Fmux_preload>},
    {"qscale", F, QScale},
    // Texts.
    {"passlogfile", T, PassLogFile},
    {"vlang", T, Text<&St::Fvideo_language>},
    {"alang", T, Text<&St::Faudio_language>},
    {"slang", T, Text<&St::Fsubtitle_language>},
    {"force_key_frames", T, Text<&St::Fforced_key_frames>},
    {"vfilters", T, VFilters},
    {"vf", T, VFilters},
    {"tvstd", T, Text<&St::Fvideo_standard>},
    {"rc_override", T, Text<&St::Fvideo_rc_override_string>},
    {"vstats_file", T, Text<&St::Fvstats_filename>},
    {"protocol_whitelist", T, Text<&St::Fprotocol_whitelist>},
    // Times.
    {"t", D, RecordingTime},
    {"ss", D, Duration<&St::Fstart_time>},
    {"itsoffset", D, Duration<&St::Finput_ts_offset>},
    {"timestamp", D, Timestamp},
    // Options with their own rules.
    {"loglevel", X, LogLevel},
    {"f", X, Format},
    {"map", X, Map},
    {"map_meta_data", X, MapMetaData},
    {"map_chapters", X, MapChapters},
    {"metadata", X, Metadata},
    {"itsscale", X, ItsScale},
    {"timelimit", X, TimeLimit},
    {"target", X, Target},
    {"b", X, BitRate},
    {"vb", X, BitRate},
    {"ab", X, BitRate},
    {"r", X, FrameRate},
    {"s", X, FrameSize},
    {"aspect", X, Aspect},
    {"pix_fmt", X, PixFmt},
    {"sample_fmt", X, SampleFmt},
    {"croptop", X, Crop},
    {"cropbottom", X, Crop},
    {"cropleft", X, Crop},
    {"cropright", X, Crop},
    {"padtop", X, Pad},
    {"padbottom", X, Pad},
    {"padleft", X, Pad},
    {"padright", X, Pad},
    {"padcolor", X, Pad},
    {"vcodec", X, Codec<AVMEDIA_TYPE_VIDEO>},
    {"acodec", X, Codec<AVMEDIA_TYPE_AUDIO>},
    {"scodec", X, Codec<AVMEDIA_TYPE_SUBTITLE>},
    {"vstats", X, VStats},
    {"vhook", X, VHook},
    {"intra_matrix", X, Matrix<&St::Fintra_matrix>},
    {"inter_matrix", X, Matrix<&St::Finter_matrix>},
    {"vtag", X, Tag<&St::Fvideo_codec_tag>},
    {"atag", X, Tag<&St::Faudio_codec_tag>},
    {"stag", X, Tag<&St::Fsubtitle_codec_tag>},
    {"newvideo", X, NewStream<AVMEDIA_TYPE_VIDEO>},
    {"newaudio", X, NewStream<AVMEDIA_TYPE_AUDIO>},
    {"newsubtitle", X, NewStream<AVMEDIA_TYPE_SUBTITLE>},
    {"streamid", X, StreamId},
    {"absf", X, Bsf<&St::Faudio_bitstream_filters>},
    {"vbsf", X, Bsf<&St::Fvideo_bitstream_filters>},
    {"sbsf", X, Bsf<&St::Fsubtitle_bitstream_filters>},
    {"apre", X, Preset},
    {"vpre", X, Preset},
    {"spre", X, Preset},
    {"fpre", X, Preset},
};

} // namespace

const std::vector<TOptionDef>& OptionTable() {
  return Table;
}

const TOptionDef* FindOptionDef(const std::string& AName) {
  // Built on the first call and kept; it holds pointers into Table, which lives for the whole
  // program. Should a name repeat, emplace keeps the first row.
  static const std::unordered_map<std::string, const TOptionDef*> index = [] {
    std::unordered_map<std::string, const TOptionDef*> m;
    for (const auto& d : Table) m.emplace(d.Name, &d);
    return m;
  }();
  auto it = index.find(AName);
  return it == index.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------

TFFmpegOptions::TFFmpegOptions(IOptionHost* AHost, void* ALogSender)
    : FHost(AHost), FLogSender(ALogSender ? ALogSender : AHost) {
  // With no sender given the host is the sender, and the store logs with that same sender.
  FStore.LogSender = FLogSender;
  InitOptionDefaults();
}

TFFmpegOptions::~TFFmpegOptions() = default;

void TFFmpegOptions::ResetState() {
  // Everything but the host, the sender, the halt flag and the store.
  static_cast<TOptionState&>(*this) = TOptionState();
}

void TFFmpegOptions::InitOptionDefaults() {
  // The store is reset after the state so it receives the default Fsws_flags, not an earlier
  // value.
  ResetState();
  FStore.Reset(Fsws_flags);
}

void TFFmpegOptions::Log(TLogLevel ALevel, const std::string& AMsg) const {
  Logger().Log(FLogSender, ALevel, AMsg);
}

void TFFmpegOptions::SetExtOption(const std::string& AName, const std::string& AValue) {
  // A table row wins over the generic store; only names without a row are offered to it.
  if (const TOptionDef* d = FindOptionDef(AName))
    d->Handler(*this, AName, AValue);
  else
    OfferGeneric(AName, AValue);
}

void TFFmpegOptions::SetExtOptions(const std::string& AText) {
  // Lines are applied in their order, so a later line for the same option overrides an earlier
  // one.
  for (const auto& l : SplitOptionText(AText)) SetExtOption(l.Name, l.Value);
}

bool TFFmpegOptions::OfferGeneric(const std::string& AName, const std::string& AValue) {
  // True when the store takes the option; a refusal throws the store's last error when
  // HaltOnInvalidOption is set, and otherwise returns false.
  if (FStore.Offer(AName, AValue)) return true;
  if (HaltOnInvalidOption) throw FFmpegException(FStore.LastError());
  return false;
}

void TFFmpegOptions::SetCodecName(AVMediaType AType, const std::string& AName) {
  // Empty leaves both the name and the copy flag as they are.
  if (AName.empty()) return;
  // Any type other than video or audio uses the subtitle fields.
  std::optional<std::string>* name = AType == AVMEDIA_TYPE_VIDEO   ? &Fvideo_codec_name
                                     : AType == AVMEDIA_TYPE_AUDIO ? &Faudio_codec_name
                                                                   : &Fsubtitle_codec_name;
  int* copy = AType == AVMEDIA_TYPE_VIDEO   ? &Fvideo_stream_copy
              : AType == AVMEDIA_TYPE_AUDIO ? &Faudio_stream_copy
                                            : &Fsubtitle_stream_copy;
  // The name is cleared first, so "copy" leaves no name behind and sets only the copy flag.
  name->reset();
  if (AName == "copy")
    *copy = 1;
  else
    *name = AName;
}

// --- direct setters ----------------------------------------------------------

void TFFmpegOptions::SetForceFormat(const std::string& AFormat) {
  // An empty format is ignored inside Format, so an unset record field keeps the last format asked
  // for.
  Format(*this, "f", AFormat);
}
void TFFmpegOptions::SetStartTime(int64_t AStart) {
  // INT64_MIN is the records' TimeNotSet; only that value is skipped, so a start of 0 is kept.
  if (AStart != INT64_MIN) Fstart_time = AStart;
}
void TFFmpegOptions::SetProgramID(int AID) {
  if (AID >= 0) Fopt_programid = AID;
}
void TFFmpegOptions::SetRecordingTime(int64_t ATime) {
  if (ATime == INT64_MIN) return;
  Frecording_time = ATime;
  if (FHost) FHost->SetTotalOutputDuration(ATime);
}
void TFFmpegOptions::SetInputLength(int64_t ATime) {
  // Zero and negative lengths are skipped as well as INT64_MIN.
  if (ATime != INT64_MIN && ATime > 0) Finput_length = ATime;
}
void TFFmpegOptions::SetAudioVolume(int AVolume) {
  // 0 is accepted here and only negatives mean not set, while channels and sample rate below need
  // at least 1.
  if (AVolume >= 0) Faudio_volume = AVolume;
}
void TFFmpegOptions::SetAudioChannels(int AChannels) {
  if (AChannels > 0) Faudio_channels = AChannels;
}
void TFFmpegOptions::SetAudioSampleRate(int ARate) {
  if (ARate > 0) Faudio_sample_rate = ARate;
}
void TFFmpegOptions::SetMuxDelay(float ASeconds) {
  // A delay or preload of 0 is skipped like a negative one.
  if (ASeconds > 0) Fmux_max_delay = ASeconds;
}
void TFFmpegOptions::SetMuxPreload(float ASeconds) {
  if (ASeconds > 0) Fmux_preload = ASeconds;
}
void TFFmpegOptions::SetAudioCodec(const std::string& AName) {
  SetCodecName(AVMEDIA_TYPE_AUDIO, AName);
}
void TFFmpegOptions::SetVideoCodec(const std::string& AName) {
  SetCodecName(AVMEDIA_TYPE_VIDEO, AName);
}
void TFFmpegOptions::SetSubtitleCodec(const std::string& AName) {
  SetCodecName(AVMEDIA_TYPE_SUBTITLE, AName);
}
void TFFmpegOptions::SetPreset(const std::string& AOption, const std::string& AName) {
  if (!AName.empty()) ApplyPreset(AOption, AName);
}
void TFFmpegOptions::SetFrameRate(const std::string& ARate) {
  if (!ARate.empty()) FrameRate(*this, "r", ARate);
}
void TFFmpegOptions::SetFrameSize(const std::string& ASize) {
  if (!ASize.empty()) FrameSize(*this, "s", ASize);
}
void TFFmpegOptions::SetAspectRatio(const std::string& AAspect) {
  if (!AAspect.empty()) Aspect(*this, "aspect", AAspect);
}
void TFFmpegOptions::SetVideoFilters(const std::string& AFilters) {
  VFilters(*this, "vf", AFilters);
}
void TFFmpegOptions::SetCodecTag(const std::string& AOption, const std::string& ATag) {
  // Goes through SetExtOption with the option name, e.g. "vtag", so the tag is parsed by that
  // option's row.
  if (!ATag.empty()) SetExtOption(AOption, ATag);
}
void TFFmpegOptions::SetMetadata(const std::string& AKey, const std::string& AValue) {
  // Keys stay unique: a repeated key replaces its value in place and keeps its position, a new key
  // is appended.
  if (AKey.empty()) Fail("wrong parameter of metadata");
  for (auto& kv : Fmetadata)
    if (kv.first == AKey) {
      kv.second = AValue;
      return;
    }
  Fmetadata.emplace_back(AKey, AValue);
}
void TFFmpegOptions::SetGenericOption(const std::string& AName, int64_t AValue) {
  // Numbers reach the store as numbers here; the result of Offer is not checked, so
  // HaltOnInvalidOption plays no part.
  FStore.Offer(AName, AValue);
}

// --- consumption by the job ----------------------------------------------------

namespace {
// A default-constructed state; the Consume methods copy fields back from it.
const TOptionState KDefaults;
} // namespace

void TFFmpegOptions::ConsumeInputOptions() {
  // Returns the fields listed here, those of one input, to their defaults so the next input starts
  // from them; all other fields keep their values.
  const TOptionState& d = KDefaults;
  Flast_asked_format = d.Flast_asked_format;
  Fstart_time = d.Fstart_time;
  Finput_length = d.Finput_length;
  Fopt_programid = d.Fopt_programid;
  Fvideo_channel = d.Fvideo_channel;
  Fvideo_codec_name = d.Fvideo_codec_name;
  Faudio_codec_name = d.Faudio_codec_name;
  Fsubtitle_codec_name = d.Fsubtitle_codec_name;
  Fnext_input_ts_scale = d.Fnext_input_ts_scale;
  Fprotocol_whitelist = d.Fprotocol_whitelist;
}

void TFFmpegOptions::ConsumeStreamOptions(AVMediaType AType) {
  const TOptionState& d = KDefaults;
  // Only the fields of the given type return to their defaults; any other type leaves everything
  // as it is.
  switch (AType) {
  case AVMEDIA_TYPE_VIDEO:
    Fvideo_language = d.Fvideo_language;
    Fvideo_codec_name = d.Fvideo_codec_name;
    Fvideo_stream_copy = d.Fvideo_stream_copy;
    Fvideo_disable = d.Fvideo_disable;
    Fframe_pix_fmt = d.Fframe_pix_fmt;
    Fforced_key_frames = d.Fforced_key_frames;
    Fvideo_bitstream_filters = d.Fvideo_bitstream_filters;
    break;
  case AVMEDIA_TYPE_AUDIO:
    Faudio_language = d.Faudio_language;
    Faudio_codec_name = d.Faudio_codec_name;
    Faudio_stream_copy = d.Faudio_stream_copy;
    Faudio_disable = d.Faudio_disable;
    Faudio_bitstream_filters = d.Faudio_bitstream_filters;
    break;
  case AVMEDIA_TYPE_SUBTITLE:
    Fsubtitle_language = d.Fsubtitle_language;
    Fsubtitle_codec_name = d.Fsubtitle_codec_name;
    Fsubtitle_stream_copy = d.Fsubtitle_stream_copy;
    Fsubtitle_disable = d.Fsubtitle_disable;
    Fsubtitle_bitstream_filters = d.Fsubtitle_bitstream_filters;
    break;
  default:
    break;
  }
}

void TFFmpegOptions::ConsumeOutputOptions() {
  const TOptionState& d = KDefaults;
  // Fforced_key_frames is reset here as well as by the video case of ConsumeStreamOptions.
  Flast_asked_format = d.Flast_asked_format;
  Fmetadata = d.Fmetadata;
  Fcover_file = d.Fcover_file;
  Fcover_fallback = d.Fcover_fallback;
  Fno_cover = d.Fno_cover;
  Fstreamid_map = d.Fstreamid_map;
  Fforced_key_frames = d.Fforced_key_frames;
  Fprotocol_whitelist = d.Fprotocol_whitelist;
}
