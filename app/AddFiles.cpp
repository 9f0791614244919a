/*
 * Builds the open dialog's format tables and filters, decides which file names count as media when
 * folders are walked, and probes single files with the decoder. The pattern tables feed both the
 * dialog's filter text and the name checks. The extension sets merge a built-in demuxer list,
 * common extensions and the dialog's patterns, then drop pictures and text. ExpandMediaPaths and
 * UnprobeableReason run before ProbeMediaFile, which, when the libraries are loaded, opens the
 * file through OpenForRow and hands that context to the decoder.
 */
#include "app/AddFiles.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "app/AlbumImage.h"
#include "app/OutputNames.h"
#include "decode/FFDecode.h"
#include "medialib/UnicodeProtocol.h"
#include "util/AudioUtils.h"
#include "util/FFApi.h"
#include "util/TextUtils.h"

namespace fs = std::filesystem;

// Built once on first call as a function-local static, so its initialisation is thread-safe, and
// returned by reference so entries stay valid for the whole run. A Pattern field may hold several
// patterns joined by "; ".
const std::vector<TMediaFormat>& AudioFormats() {
  static const std::vector<TMediaFormat> formats = {
      {"Advanced Audio Coding", "*.aac"},
      {"Dolby-digital AC-3", "*.ac3"},
      {"Monkey's Audio", "*.ape"},
      {"Digital Theater System", "*.dts"},
      {"Free Lossless Audio", "*.flac"},
      {"Matroska Audio", "*.mka"},
      {"MPEG Audio", "*.mpa"},
      {"MP2 MPEG-1 layer 2 audio", "*.mp2"},
      {"MP3 MPEG-1 layer 3 audio", "*.mp3"},
      {"MPEG-4 Audio", "*.m4a"},
      {"Musepack", "*.mpc"},
      {"OptimFROG Audio", "*.ofr"},
      {"OGG Vorbis Audio", "*.ogg"},
      {"RealAudio files", "*.ra"},
      {"The True Audio", "*.tta"},
      {"Waveform files", "*.wav"},
      {"Windows Media Audio", "*.wma"},
  };
  return formats;
}

// Several entries here carry more than one pattern, which AllPatterns and QtOpenDialogFilter split
// on ';'.
const std::vector<TMediaFormat>& VideoFormats() {
  static const std::vector<TMediaFormat> formats = {
      {"MOD files", "*.mod"},
      {"High-definition files", "*.mts; *.ts; *m2ts; *.tp"},
      {"AVI files", "*.avi"},
      {"MPEG-4 files", "*.mp4; *.m4v"},
      {"MPEG files", "*.mpg; *.mpeg"},
      {"3GP files", "*.3gp; *.3g2"},
      {"Windows Media Video", "*.wmv; *.asf"},
      {"Real Media files", "*.rm; *.rmvb"},
      {"Video CD files", "*.dat"},
      {"Quick Time files", "*.mov"},
      {"Flash Video files", "*.flv; *.f4v"},
      {"Matroska files", "*.mkv"},
      {"Digital Video files", "*.dv"},
      {"NUT files", "*.nut"},
      {"Raw h.264 video files", "*.h.264"},
      {"Nullsoft Stream Video", "*.nsv"},
      {"Video Object files", "*.vob"},
  };
  return formats;
}

// Pairs are description|patterns: first every pattern together, then audio only, then video only,
// then one pair per format such as "Monkey's Audio (*.ape)|*.ape;". Each list keeps a trailing ';'
// and no '|' ends the text, so splitting on '|' gives an even number of parts.
std::string OpenDialogFilterText() {
  std::string f = "All Supported Formats|";
  for (auto& a : AudioFormats()) f += std::string(a.Pattern) + ";";
  for (auto& v : VideoFormats()) f += std::string(v.Pattern) + ";";
  f += "|Audio Formats|";
  for (auto& a : AudioFormats()) f += std::string(a.Pattern) + ";";
  f += "|Video Formats|";
  for (auto& v : VideoFormats()) f += std::string(v.Pattern) + ";";
  // One pair per format, audio before video, each in table order.
  for (const auto* table : {&AudioFormats(), &VideoFormats()})
    for (auto& m : *table) f += "|" + std::string(m.Name) + " (" + m.Pattern + ")|" + m.Pattern + ";";
  return f;
}

namespace {

// Keeps empty fields: "a;;b" gives {"a", "", "b"}, "a;" gives {"a", ""}, and an empty text gives
// one empty part. Callers therefore trim and skip empties themselves.
std::vector<std::string> Split(const std::string& AText, char ASep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = AText.find(ASep, start);
    parts.push_back(AText.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

std::string Upper(std::string AText) {
  // Only ASCII a-z change, so UTF-8 bytes are left alone and the result never depends on the
  // locale.
  for (auto& c : AText) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return AText;
}

// Flattens both tables into single trimmed patterns: "*.mts; *.ts" yields "*.mts" and "*.ts".
std::vector<std::string> AllPatterns() {
  std::vector<std::string> patterns;
  for (const auto* table : {&AudioFormats(), &VideoFormats()})
    for (auto& m : *table)
      for (auto& p : Split(m.Pattern, ';'))
        if (!TrimText(p).empty()) patterns.push_back(TrimText(p));
  return patterns;
}

} // namespace

std::string QtOpenDialogFilter(const std::string& AFilterText) {
  std::vector<std::string> parts = Split(AFilterText, '|');
  std::string out;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::vector<std::string> patterns;
    for (auto& p : Split(parts[i + 1], ';')) {
      std::string t = TrimText(p);
      if (t.empty()) continue;
      patterns.push_back(t);
      // A pattern with no lower-case letter, such as "*.264", is not doubled.
      if (Upper(t) != t) patterns.push_back(Upper(t));
    }
    // Qt reads the patterns from the last parentheses of an entry.
    std::string desc = parts[i];
    // A description already ending in " (...)", like "Monkey's Audio (*.ape)", loses that part, so
    // the rebuilt list is the only parenthesised one.
    size_t open = desc.rfind(" (");
    if (open != std::string::npos && !desc.empty() && desc.back() == ')') desc.erase(open);
    std::string list;
    for (auto& p : patterns) list += (list.empty() ? "" : " ") + p;
    if (!out.empty()) out += ";;";
    out += desc + " (" + list + ")";
  }
  return out;
}

bool IsSupportedMediaName(const std::string& AFileName) {
  // Only the last name component is matched, so points in folder names do not count; the patterns
  // are built once and kept in a static.
  std::string name = fs::path(AFileName).filename().string();
  static const std::vector<std::string> patterns = AllPatterns();
  for (auto& p : patterns)
    if (fnmatch(p.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
  return false;
}

namespace {

// Media the demuxers do not name (or name under another demuxer's list).
const char* const CommonMediaExtensions[] = {
    "3g2",  "3gp",  "aac", "ac3", "aif",  "aifc", "aiff", "amr", "ape",  "asf",  "au",  "avi",  "caf", "dts",
    "dv",   "eac3", "f4a", "f4v", "flac", "flv",  "m2ts", "m4a", "m4b",  "m4v",  "mka", "mkv",  "mov", "mp2",
    "mp3",  "mp4",  "mpa", "mpc", "mpeg", "mpg",  "mts",  "nut", "oga",  "ogg",  "ogv", "opus", "ra",  "rm",
    "rmvb", "spx",  "tak", "ts",  "tta",  "vob",  "w64",  "wav", "weba", "webm", "wma", "wmv",  "wv"};

// The extensions the demuxers of the FFmpeg 5.1 we build against name, so
// that folders are walked without loading the libraries (a run with nothing
// to convert never loads them); the tests hold it to the loaded libraries'.
const char* const DemuxerExtensions[] = {
    "264", "265", "302", "3g2", "3gp", "669", "722", "aa", "aa3", "aac", "aax", "ac3", "acm", "adf", "adp",
    "ads", "adx", "aea", "afc", "aix", "al", "amf", "ams", "ans", "ape", "apl", "aptx", "aptxhd", "aqt", "art",
    "asc", "ast", "avc", "avi", "avif", "avr", "avs", "avs2", "avs3", "bcstm", "bfstm", "binka", "bit",
    "bitpacked", "bmv", "brstm", "c2", "cdata", "cdg", "cdxl", "cgi", "cif", "dat", "daud", "dav", "dbm",
    "dfpwm", "dif", "digi", "diz", "dmf", "dsm", "dss", "dtk", "dtm", "dts", "dtshd", "dv", "eac3", "f4v",
    "fap", "far", "flac", "flm", "flv", "fsb", "fwse", "g722", "g723_1", "g729", "gdm", "genh", "gsm", "h261",
    "h264", "h265", "h26l", "hca", "hevc", "ice", "idf", "idx", "ifv", "imf", "imx", "ipu", "ircam", "ism",
    "isma", "ismv", "it", "ivr", "j2b", "j2k", "kux", "lvf", "m15", "m2a", "m4a", "m4b", "m4v", "mac", "mca",
    "mcc", "mdl", "med", "mj2", "mjpeg", "mjpg", "mk3d", "mka", "mks", "mkv", "mlp", "mmcmp", "mms", "mo3",
    "mod", "mods", "moflex", "mov", "mp2", "mp3", "mp4", "mpa", "mpc", "mpl2", "mpo", "mptm", "msbc", "msf",
    "mt2", "mtaf", "mtm", "musx", "mvi", "mxg", "nfo", "nist", "nsp", "nst", "nut", "obu", "ogg", "okt", "oma",
    "omg", "paf", "pjs", "plm", "ppm", "psm", "psp", "pt36", "ptm", "pvf", "qcif", "rco", "rcv", "rgb", "rsd",
    "rso", "rt", "s3m", "sami", "sb", "sbc", "sbg", "scc", "sdr2", "sds", "sdx", "ser", "sf", "sfx", "sfx2",
    "sga", "shn", "sln", "smi", "son", "sph", "ss2", "st26", "stk", "stl", "stm", "stp", "str", "sub", "sup",
    "svag", "svs", "sw", "tak", "tco", "thd", "tta", "txt", "ty", "ty+", "ub", "ul", "ult", "umx", "uw", "v",
    "v210", "vag", "vb", "vc1", "viv", "vpk", "vqe", "vqf", "vql", "vt", "vtt", "webm", "wow", "wsd", "xl",
    "xm", "xmv", "xpk", "xvag", "y4m", "yop", "yuv", "yuv10",
};

// Files the libraries open that are no sound or video: pictures, subtitles,
// text, playlists.
const std::set<std::string>& NotMediaExtensions() {
  // Applied last in KnownMediaExtensions and as a filter in MediaExtensions, so an extension
  // listed here is left out even when a demuxer names it.
  static const std::set<std::string> none = {
      "apng", "art",    "ans",    "asc",  "ass",  "avif", "bmp", "cri",   "dds",  "diz",  "dpx",  "exr",
      "gif",  "hdr",    "ice",    "ico",  "idx",  "j2c",  "j2k", "jls",   "jp2",  "jpeg", "jpg",  "jps",
      "jss",  "jxl",    "lrc",    "m3u",  "m3u8", "mpl2", "mpo", "mpsub", "nfo",  "pam",  "pbm",  "pcx",
      "pfm",  "pgm",    "pgmyuv", "pgx",  "phm",  "pic",  "pix", "pjs",   "png",  "ppm",  "psd",  "qoi",
      "ras",  "rs",     "rt",     "sami", "sbv",  "scc",  "sgi", "smi",   "srt",  "ssa",  "stl",  "sub",
      "sun",  "sunras", "sup",    "svg",  "svgz", "tga",  "tif", "tiff",  "ttml", "txt",  "vt",   "vtt",
      "webp", "xbm",    "xml",    "xpm",  "xwd",  "y",    "yuv", "im1",   "im8",  "im24", "im32", "rgb",
      "pal",  "pcd",    "xface",  "ptx",  "mcc",  "aqt"};
  return none;
}

} // namespace

// Returns an empty set while av_demuxer_iterate is unresolved, that is while the libraries are not
// loaded. Each demuxer's extensions field is a comma list such as "mkv,mk3d". Its parts are
// trimmed and lower-cased, the set removes duplicates, and demuxers with no list are skipped.
TExtensionSet LoadedDemuxerExtensions() {
  TExtensionSet exts;
  if (!FF.av_demuxer_iterate) return exts;
  void* it = nullptr;
  while (const AVInputFormat* f = FF.av_demuxer_iterate(&it)) {
    if (!f->extensions) continue;
    for (const std::string& e : Split(f->extensions, ','))
      if (!TrimText(e).empty()) exts.insert(LowerCase(TrimText(e)));
  }
  return exts;
}

const TExtensionSet& KnownMediaExtensions() {
  // Computed once in a static initialiser, without calling into the libraries, so it is the same
  // for the whole run.
  static const TExtensionSet known = [] {
    TExtensionSet exts(std::begin(DemuxerExtensions), std::end(DemuxerExtensions));
    exts.insert(std::begin(CommonMediaExtensions), std::end(CommonMediaExtensions));
    for (const std::string& p : AllPatterns()) {
      // Only patterns starting with '*' give an extension, the text after the last point:
      // "*.h.264" gives "264" and "*.flac" gives "flac".
      size_t dot = p.rfind('.');
      if (dot != std::string::npos && p.find('*') == 0) exts.insert(LowerCase(p.substr(dot + 1)));
    }
    // Erasing comes after every insert, so no source can put a picture or text extension back.
    for (const std::string& e : NotMediaExtensions()) exts.erase(e);
    return exts;
  }();
  return known;
}

TExtensionSet MediaExtensions() {
  // A copy, so the loaded demuxers' names can be added without touching the cached set; with no
  // libraries loaded the result equals KnownMediaExtensions.
  TExtensionSet exts = KnownMediaExtensions();
  // Libraries of another build (a LibAV folder) may name more.
  for (const std::string& e : LoadedDemuxerExtensions())
    if (!NotMediaExtensions().count(e)) exts.insert(e);
  return exts;
}

// Looks only at the text after the last point of the file name. A leading point (".mp3"), a
// trailing point ("song.") or no point gives false, while "Live.Set.MP3" checks "mp3".
bool HasMediaExtension(const std::string& AFileName, const TExtensionSet& AExtensions) {
  std::string name = fs::path(AFileName).filename().string();
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return false;
  return AExtensions.count(LowerCase(name.substr(dot + 1))) != 0;
}

// The set is ordered, so the list comes out sorted. Each extension with letters is followed by its
// capital form, as in "*.264 *.aac *.AAC ...".
std::string AllMediaFilter(const TExtensionSet& AExtensions) {
  std::string list;
  for (const std::string& e : AExtensions) {
    list += (list.empty() ? "*." : " *.") + e;
    if (Upper(e) != e) list += " *." + Upper(e);
  }
  return "All supported media (" + list + ")";
}

// Anything that is not a folder is passed on untouched, including paths that do not exist or whose
// status fails. Each folder is walked recursively and its matches are sorted and appended, so the
// input order is kept between folders. A walk error ends that folder's walk but keeps what it
// found.
std::vector<std::string> ExpandMediaPaths(const std::vector<std::string>& APaths,
                                          const TExtensionSet& AExtensions,
                                          const std::function<bool()>& ACancelled) {
  std::vector<std::string> out;
  auto cancelled = [&ACancelled] { return ACancelled && ACancelled(); };
  for (const std::string& path : APaths) {
    std::error_code ec;
    // Checked before each path and between directory entries. After a cancel, files already found
    // in the current folder are still sorted and appended.
    if (cancelled()) break;
    if (!fs::is_directory(path, ec)) {
      out.push_back(path);
      continue;
    }
    std::vector<std::string> found;
    // Unreadable subfolders are skipped instead of ending the walk with an error.
    auto options = fs::directory_options::skip_permission_denied;
    for (auto it = fs::recursive_directory_iterator(path, options, ec);
         !ec && it != fs::recursive_directory_iterator() && !cancelled(); it.increment(ec)) {
      std::error_code fe;
      // Regular files only: a FIFO or a device in a folder is no media file.
      if (it->is_regular_file(fe) && HasMediaExtension(it->path().string(), AExtensions))
        found.push_back(it->path().string());
    }
    std::sort(found.begin(), found.end());
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

// Empty means the path may be probed; otherwise a readable reason comes back. A path that cannot
// be opened gives the system's message for errno, as for a missing file.
std::string UnprobeableReason(const std::string& APath) {
  // Addresses for the libraries' protocols are theirs to open.
  if (APath.find("://") != std::string::npos || APath.rfind("unicode:", 0) == 0) return {};
  // Opening without waiting: a FIFO without a writer would block here.
  int fd = ::open(APath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::strerror(errno);
  struct stat st {};
  int r = ::fstat(fd, &st);
  // errno is saved before close, which may overwrite it.
  int err = errno;
  ::close(fd);
  if (r != 0) return std::strerror(err);
  // Regular files pass; the other kinds are tested in turn, and anything unmatched gets the
  // generic message.
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return "It is a folder";
  if (S_ISFIFO(st.st_mode)) return "It is a named pipe (FIFO), not a file: reading it could wait for ever";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "It is a device, not a file";
  if (S_ISSOCK(st.st_mode)) return "It is a socket, not a file";
  return "It is not a regular file";
}

std::string RefusalMessage(const std::string& AFileName) {
  // Only the file name is shown, not its folder.
  return "File " + fs::path(AFileName).filename().string() +
         " is not a valid media file or its format is not supported.";
}

namespace {

// Bytes a PCM file in a RIFF container is probed by: some frames of any
// codec such a file may carry in place of PCM, enough to tell it by.
constexpr int64_t RiffPcmProbeBytes = 8192;

// A WAV or W64 file whose one stream is PCM, as its header says.
bool IsRiffPcm(const AVFormatContext* ACtx) {
  // The container must be wav or w64 with exactly one stream, and the codec id must lie in the PCM
  // block, from AV_CODEC_ID_FIRST_AUDIO up to the first ADPCM id.
  if (!ACtx->iformat || ACtx->nb_streams != 1) return false;
  const std::string name = ACtx->iformat->name;
  if (name != "wav" && name != "w64") return false;
  const AVCodecID id = ACtx->streams[0]->codecpar->codec_id;
  return id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT;
}

// Every value a row is made of is known.
bool RiffPcmValuesKnown(const AVFormatContext* ACtx) {
  const AVCodecParameters* p = ACtx->streams[0]->codecpar;
  // Duration must be known and positive, and rate, channel count and sample format must be set, or
  // the short probe is not trusted.
  return ACtx->duration != AV_NOPTS_VALUE && ACtx->duration > 0 && p->sample_rate > 0 &&
         p->ch_layout.nb_channels > 0 && p->format >= 0;
}

// Opens and probes AFileName as the probe does, but reads only the start of
// a PCM file in a RIFF container: its header tells everything, and reading
// on (up to megabytes, to find another codec in it) is what makes probing
// such files slow. Null when the file does not open or its streams are not
// found: the probe then opens it itself, with its message.
AVFormatContext* OpenForRow(const std::string& AFileName) {
  // An empty library name means the path could not be turned into one; returning null sends the
  // caller to the decoder's own LoadFile.
  const std::string url = ToLibraryName(AFileName);
  AVFormatContext* ctx = nullptr;
  if (url.empty() || FFOpenInput(&ctx, url, nullptr, nullptr) < 0) return nullptr;
  // Asks the libraries not to block while reading packets.
  ctx->flags |= AVFMT_FLAG_NONBLOCK;
  const bool riffPcm = IsRiffPcm(ctx);
  // Set between open and stream search, so only the stream search is cut to 8192 bytes; the open
  // already named the demuxer and codec that IsRiffPcm checked.
  if (riffPcm) ctx->probesize = RiffPcmProbeBytes;
  bool ok = FF.avformat_find_stream_info(ctx, nullptr) >= 0;
  // Checked again after the short probe, since the stream search can change the codec or fill in
  // values; a file that is not RIFF PCM is probed once, with the default probe size.
  if (ok && riffPcm && !(IsRiffPcm(ctx) && RiffPcmValuesKnown(ctx))) {
    // The start told too little, or another codec: read as any file.
    FFCloseInput(&ctx);
    // Reopened so the full probe starts from the beginning with default settings.
    if (FFOpenInput(&ctx, url, nullptr, nullptr) < 0) return nullptr;
    ctx->flags |= AVFMT_FLAG_NONBLOCK;
    ok = FF.avformat_find_stream_info(ctx, nullptr) >= 0;
  }
  if (!ok) FFCloseInput(&ctx);
  return ctx;
}

} // namespace

bool ProbeMediaFile(TFFDecoder& ADecoder, const std::string& AFileName, int64_t& ADuration,
                    std::string& AError, TMediaTags* ATags, TSourceAudio* AAudio, std::string* AEmbeddedSheet) {
  // Outputs are reset first, so a failure leaves ADuration at -1 and a default TSourceAudio.
  ADuration = -1;
  if (AAudio) *AAudio = TSourceAudio();
  // The probe is given the file opened here (without the libraries it
  // raises as it does when it opens a file itself).
  AVFormatContext* opened = ADecoder.AVLibLoaded() ? OpenForRow(AFileName) : nullptr;
  // When OpenForRow gives a context, the decoder is handed it; otherwise LoadFile opens the file
  // and supplies LastErrMsg on failure.
  if (opened)
    ADecoder.SetFileHandle(opened);
  else if (!ADecoder.LoadFile(AFileName)) {
    AError = ADecoder.LastErrMsg();
    ADecoder.CloseFile();
    return false;
  }
  // Tags, audio and the embedded sheet are all read from the same open decoder before it is
  // closed.
  ADuration = ADecoder.FileStreamInfo().Duration;
  if (ATags) *ATags = MediaTagsOf(ADecoder.FileStreamInfo());
  if (AAudio) *AAudio = ProbedSourceAudio(ADecoder);
  if (AEmbeddedSheet) *AEmbeddedSheet = EmbeddedCueSheet(ADecoder.FileHandle());
  ADecoder.CloseFile();
  // The context opened here is closed only after the decoder's CloseFile, so the decoder is done
  // with it first.
  if (opened) FFCloseInput(&opened);
  return true;
}

// With no audio stream, or when its info cannot be read, the default record is returned. Negative
// values are clamped to 0, which callers read as unknown.
TSourceAudio ProbedSourceAudio(TFFDecoder& ADecoder) {
  TSourceAudio a;
  TAudioStreamInfo info;
  if (ADecoder.AudioStreamCount() <= 0 || !ADecoder.GetAudioStreamInfo(-1, info)) return a;
  a.SampleRate = std::max(info.SampleRate, 0);
  a.Channels = std::max(info.Channels, 0);
  a.ChannelLayout = info.ChannelLayout;
  a.SampleFormat = info.SampleFormat;
  a.BitsPerRawSample = std::max(info.BitsPerRawSample, 0);
  a.Lossless = IsLosslessCodec(info.CodecId);
  a.CodecId = int(info.CodecId);
  // When the stream reports no bit rate, the container's overall rate is used: 0 in the stream and
  // 320000 in the file gives 320000.
  a.BitRate = info.BitRate > 0 ? info.BitRate : std::max<int64_t>(ADecoder.FileStreamInfo().BitRate, 0);
  return a;
}
