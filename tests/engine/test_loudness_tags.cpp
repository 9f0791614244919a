// Gains and tags from loudness: the arithmetic, the form each container
// gets, what our own muxing and the tag writer write and ffprobe reads back,
// and the freeform atoms the tag writer puts into finished M4A files.
#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/job/TagWriter.h"
#include "engine/loudness/LoudnessGain.h"
#include "engine/loudness/LoudnessTags.h"
#include "log/FFLog.h"
#include "medialib/FFLoad.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

// Loads the libraries once for the whole test program, before any test runs; if loading fails, the
// loader's last error message is printed with the failure.
class TLibraryEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    ASSERT_TRUE(FFLoader().Load(ProbeLibraries)) << FFLoader().LastErrMsg();
    // Quiet logging keeps library log lines out of the test output.
    Logger().SetLogLevel(llQuiet);
  }
};
// Registration runs during static initialisation; gtest takes ownership of the environment, and
// the pointer is kept only so that the call is made.
const auto* const gLibraries = ::testing::AddGlobalTestEnvironment(new TLibraryEnvironment);

// Builds a measurement from an integrated loudness in LUFS and a true peak in dBFS. A non-finite
// loudness means nothing was measured. The peak is stored as a linear amplitude: -3 dB gives
// 10^(-3/20) ≈ 0.708, and -inf gives 0.
TLoudness Loudness(double AIntegrated, double ATruePeakDB) {
  TLoudness l;
  l.HasIntegrated = std::isfinite(AIntegrated);
  l.Integrated = AIntegrated;
  l.TruePeak = std::isfinite(ATruePeakDB) ? std::pow(10, ATruePeakDB / 20) : 0;
  return l;
}

// Has no integrated loudness and a zero peak, so it stands for audio with nothing to measure.
const TLoudness cSilence = Loudness(-HUGE_VAL, -HUGE_VAL);

} // namespace

// ---------------------------------------------------------------------------
// The arithmetic

TEST(LoudnessGain, ReplayGainAndR128Values) {
  struct TCase {
    double Integrated, GainDB;
    const char* GainText;
    int R128;
  };
  // Each row holds the integrated loudness, the ReplayGain in dB and as text, and the R128 gain.
  // The rows imply ReplayGain = -18 - integrated and R128 = (-23 - integrated) × 256, rounded and
  // clamped to 16 bits. Example: -17.996 gives -0.004 dB, printed "0.00 dB" with no minus sign,
  // and -5.004 × 256 = -1281.02, which rounds to -1281. For -200, 177 × 256 = 45312, which clamps
  // to 32767.
  const TCase cases[] = {
      {-11.48, -6.52, "-6.52 dB", -2949}, // -23 + 11.48 = -11.52 dB, 256 times
      {-24.52, 6.52, "6.52 dB", 389},     {-18.0, 0, "0.00 dB", -1280}, {-17.996, -0.004, "0.00 dB", -1281},
      {-30.0, 12.0, "12.00 dB", 1792},    {-23.0, 5.0, "5.00 dB", 0},   {-200, 182, "182.00 dB", 32767},
      {40, -58, "-58.00 dB", -16128},
  };
  // The peak is held at -3 dB in every row, since only the integrated loudness varies here.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Integrated);
    TLoudness l = Loudness(c.Integrated, -3);
    EXPECT_NEAR(ReplayGainDB(l), c.GainDB, 1e-9);
    EXPECT_EQ(ReplayGainText(ReplayGainDB(l)), c.GainText);
    EXPECT_EQ(R128Gain(l), c.R128);
  }
  // Without a measurement, both forms give no gain instead of a huge boost.
  EXPECT_EQ(ReplayGainDB(cSilence), 0);
  EXPECT_EQ(R128Gain(cSilence), 0);
  // Peaks are printed with six decimals and are not clamped at 1.
  EXPECT_EQ(ReplayPeakText(0.98855312), "0.988553");
  EXPECT_EQ(ReplayPeakText(1.5), "1.500000");
  EXPECT_EQ(ReplayPeakText(0), "0.000000");
  // GainFactor turns dB into a linear factor: -6.0206 dB halves the amplitude.
  EXPECT_NEAR(GainFactor(-6.0206), 0.5, 1e-5);
  EXPECT_EQ(GainFactor(0), 1.0);
}

TEST(LoudnessGain, NormalisingGainKeepsTheTruePeakUnderTheCeiling) {
  struct TCase {
    const char* What;
    double Integrated, PeakDB, Target;
    double Gain, Limited;
  };
  // The rows imply gain = min(target - integrated, ceiling - peak) with a ceiling of -1 dBFS, and
  // Limited = wanted - gain. Example: for -24 LUFS with a -3 dB peak, 6 dB is wanted, but only 2
  // dB fits under the ceiling, so Limited is 4. In the fourth row the cap turns a wanted +0.5 dB
  // into -0.8 dB, a cut.
  const TCase cases[] = {
      {"quiet, peak far below", -24, -10, -18, 6, 0},
      {"quiet, the peak limits", -24, -3, -18, 2, 4},
      {"loud, turned down", -10, 1, -18, -8, 0},
      {"near the target, peak above the ceiling", -18.5, -0.2, -18, -0.8, 1.3},
      {"peak right at the ceiling after the gain", -20, -3, -18, 2, 0},
      {"another target", -30, -20, -23, 7, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TNormalizeGain g = NormalizeGain(Loudness(c.Integrated, c.PeakDB), c.Target);
    EXPECT_TRUE(g.HasGain);
    EXPECT_NEAR(g.Wanted, c.Target - c.Integrated, 1e-9);
    EXPECT_NEAR(g.Gain, c.Gain, 1e-9);
    EXPECT_NEAR(g.Limited, c.Limited, 1e-9);
    // PeakAfter is in dB, the old peak plus the applied gain.
    EXPECT_NEAR(g.PeakAfter, c.PeakDB + c.Gain, 1e-9);
    EXPECT_LE(g.PeakAfter, KDefaultPeakCeiling + 1e-9);
  }
  // Nothing to go by: the audio stays as it is.
  TNormalizeGain none = NormalizeGain(cSilence);
  // Silence yields no gain at all, and HasGain tells callers to leave the audio untouched.
  EXPECT_FALSE(none.HasGain);
  EXPECT_EQ(none.Gain, 0);
  EXPECT_EQ(none.Limited, 0);
  // An album: one gain from the album's loudness and its loudest peak.
  TLoudness album = Loudness(-21, -2.5);
  // Under the default target of -18 LUFS, 3 dB is wanted, but the -2.5 dB peak lets only 1.5 dB
  // through, which lands the peak at -1.
  EXPECT_NEAR(NormalizeGain(album).Gain, 1.5, 1e-9);
}

// ---------------------------------------------------------------------------
// The forms

TEST(LoudnessTags, TheFormOfEachContainer) {
  struct TCase {
    const char* Container;
    const char* Codec;
    TGainTagForm Form;
  };
  using F = TGainTagForm;
  // Container names are matched with or without a leading dot and without regard to case. In Ogg,
  // the codec chooses between Vorbis comments and the Opus R128 form. "m4a" without a dot is not a
  // muxer name, whereas ".m4a" as an extension is.
  const TCase cases[] = {
      {"flac", "", F::tfVorbisComment},
      {".FLAC", "flac", F::tfVorbisComment},
      {"ogg", "libvorbis", F::tfVorbisComment},
      {".ogg", "libopus", F::tfOpusR128},
      {".opus", "", F::tfOpusR128},
      {"opus", "libopus", F::tfOpusR128},
      {"mp3", "libmp3lame", F::tfID3v2},
      {".aac", "aac", F::tfID3v2},
      {"adts", "", F::tfID3v2},
      {".aiff", "", F::tfID3v2},
      {"ipod", "aac", F::tfMP4Freeform},
      {".m4a", "alac", F::tfMP4Freeform},
      {"mp4", "", F::tfMP4Freeform},
      {".wma", "wmav2", F::tfASF},
      {".mka", "flac", F::tfMatroska},
      {".wav", "pcm_s16le", F::tfNone},
      {"ac3", "ac3", F::tfNone},
      {".mp2", "mp2", F::tfNone},
      {"", "", F::tfNone},
      {"m4a", "", F::tfNone} /* no muxer of that name */,
  };
  // The output message names the row, since the cases carry no SCOPED_TRACE.
  for (const TCase& c : cases)
    EXPECT_EQ(GainTagForm(c.Container, c.Codec), c.Form) << c.Container << " " << c.Codec;
}

TEST(LoudnessTags, TagsOfATrackAndItsAlbum) {
  // A 0.172 dB album peak is 10^(0.172/20) ≈ 1.0200, hence "1.020000". The album gain is -18 + 20
  // = 2.00 dB.
  const TLoudness track = Loudness(-24.52, -0.1), album = Loudness(-20, 0.172);
  using TL = TTagList;
  const TL replayGain{{"REPLAYGAIN_TRACK_GAIN", "6.52 dB"},
                      {"REPLAYGAIN_TRACK_PEAK", "0.988553"},
                      {"REPLAYGAIN_ALBUM_GAIN", "2.00 dB"},
                      {"REPLAYGAIN_ALBUM_PEAK", "1.020000"},
                      {"REPLAYGAIN_REFERENCE_LOUDNESS", "-18.00 LUFS"}};
  // FLAC carries the tags as plain metadata, with no muxer option and no freeform list.
  TGainTags flac = GainTags(".flac", "flac", track, &album);
  EXPECT_EQ(flac.Metadata, replayGain);
  EXPECT_TRUE(flac.MuxerOptions.empty());
  EXPECT_TRUE(flac.Freeform.empty());

  TGainTags opus = GainTags(".opus", "libopus", track, &album);
  // Opus gets only the R128 gains, with no peaks. For the track, 1.52 × 256 = 389.12 → 389; for
  // the album, -3 × 256 = -768.
  EXPECT_EQ(opus.Metadata, (TL{{"R128_TRACK_GAIN", "389"}, {"R128_ALBUM_GAIN", "-768"}}));

  TGainTags aac = GainTags(".aac", "aac", track, &album);
  EXPECT_EQ(aac.Metadata, replayGain);
  // ADTS AAC has only the ID3v2 header for its tags, and the muxer writes that header only when
  // this option asks for it.
  EXPECT_EQ(aac.MuxerOptions, (TL{{"write_id3v2", "1"}}));

  TGainTags m4a = GainTags(".m4a", "aac", track, &album);
  // For MP4 the keys move to the freeform list in lower case, leaving the metadata empty.
  EXPECT_TRUE(m4a.Metadata.empty());
  EXPECT_EQ(m4a.Freeform, (TL{{"replaygain_track_gain", "6.52 dB"},
                              {"replaygain_track_peak", "0.988553"},
                              {"replaygain_album_gain", "2.00 dB"},
                              {"replaygain_album_peak", "1.020000"},
                              {"replaygain_reference_loudness", "-18.00 LUFS"}}));

  // Without an album, or with a silent track, only what is known is tagged.
  EXPECT_EQ(GainTags("mp3", "", track).Metadata, (TL{replayGain[0], replayGain[1], replayGain[4]}));
  // A silent track with a known album keeps the album gain, the album peak and the reference
  // loudness, which are entries 2 to 4.
  EXPECT_EQ(GainTags("mp3", "", cSilence, &album).Metadata, TL(replayGain.begin() + 2, replayGain.end()));
  EXPECT_TRUE(GainTags("mp3", "", cSilence).Metadata.empty());
  // With nothing to tag, the muxer is not asked for an ID3v2 header either.
  EXPECT_TRUE(GainTags(".aac", "", cSilence).MuxerOptions.empty());
  EXPECT_TRUE(GainTags(".wav", "", track, &album).Metadata.empty());

  // The key test ignores case and must match the whole key: a prefix such as "artist_" is
  // rejected, and R128 has gain keys only.
  for (const char* key :
       {"REPLAYGAIN_TRACK_GAIN", "replaygain_album_peak", "R128_TRACK_GAIN", "r128_album_gain"})
    EXPECT_TRUE(IsGainTagKey(key)) << key;
  for (const char* key :
       {"title", "REPLAYGAIN", "R128_GAIN", "R128_TRACK_PEAK", "artist_replaygain_track_gain"})
    EXPECT_FALSE(IsGainTagKey(key)) << key;
}

// ---------------------------------------------------------------------------
// Our own muxing, and ffprobe reading it back

namespace {

// One temporary directory is shared by all tests in the process; it is created on first use.
TTempDir& Dir() {
  static TTempDir dir;
  return dir;
}

// A 2 s tone encoded by ffmpeg, titled "Tone" unless ABare.
std::string Source(const std::string& AName, const std::vector<std::string>& AOptions, bool ABare = false) {
  const std::string file = Dir() / AName;
  std::vector<std::string> args{"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ac", "2"};
  args.insert(args.end(), AOptions.begin(), AOptions.end());
  // Dropping the metadata and writing bitexact leaves the file without the title and without an
  // encoder tag, which the "no tags" case relies on.
  if (ABare)
    args.insert(args.end(), {"-map_metadata", "-1", "-fflags", "+bitexact"});
  else
    args.insert(args.end(), {"-metadata", "title=Tone"});
  args.push_back(file);
  EXPECT_TRUE(MakeMedia(args));
  return file;
}

// The audio packets of AIn copied into AOut (its container by its name)
// through the bound libraries, with global metadata and muxer options, as
// the engine's output set-up hands them over.
bool Remux(const std::string& AIn, const std::string& AOut, const TTagList& AMetadata,
           const TTagList& AOptions) {
  // Each raw context is handed straight to an owning pointer, so every early return frees it. raw
  // is cleared before it is reused for the output.
  AVFormatContext* raw = nullptr;
  if (FF.avformat_open_input(&raw, AIn.c_str(), nullptr, nullptr) < 0) return false;
  TInputFormatPtr in(raw);
  if (FF.avformat_find_stream_info(in.get(), nullptr) < 0) return false;
  raw = nullptr;
  if (FF.avformat_alloc_output_context2(&raw, nullptr, nullptr, AOut.c_str()) < 0) return false;
  TOutputFormatPtr out(raw);
  // Only the first stream is copied, since the sources hold one audio stream.
  const AVStream* ist = in->streams[0];
  AVStream* ost = FF.avformat_new_stream(out.get(), nullptr);
  if (!ost || FF.avcodec_parameters_copy(ost->codecpar, ist->codecpar) < 0) return false;
  // A zero codec tag lets the output muxer choose its own tag, because the source container's tag
  // may be refused by another container.
  ost->codecpar->codec_tag = 0;
  ost->time_base = ist->time_base;
  for (const auto& [key, value] : AMetadata) FF.av_dict_set(&out->metadata, key.c_str(), value.c_str(), 0);
  AVDictionary* options = nullptr;
  for (const auto& [key, value] : AOptions) FF.av_dict_set(&options, key.c_str(), value.c_str(), 0);
  TDictPtr unused;
  if (FF.avio_open(&out->pb, AOut.c_str(), AVIO_FLAG_WRITE) < 0) return false;
  // The header writer removes every option it consumed and leaves the rest in the dictionary.
  // unused takes ownership so the rest is freed, and the count below must then be zero.
  bool ok = FF.avformat_write_header(out.get(), &options) >= 0;
  unused.reset(options);
  EXPECT_EQ(FF.av_dict_count(options), 0) << "an option the muxer did not take";
  TPacketPtr packet = MakePacket();
  while (ok && FF.av_read_frame(in.get(), packet.get()) >= 0) {
    if (packet->stream_index == 0) {
      // Timestamps are rescaled because writing the header may change the output stream's time
      // base.
      FF.av_packet_rescale_ts(packet.get(), ist->time_base, ost->time_base);
      ok = FF.av_interleaved_write_frame(out.get(), packet.get()) >= 0;
    }
    // Packets of other streams are skipped, but each packet is unreferenced before it is read into
    // again.
    FF.av_packet_unref(packet.get());
  }
  // The trailer is written only after every packet has been written.
  ok = ok && FF.av_write_trailer(out.get()) >= 0;
  FF.avio_closep(&out->pb);
  return ok;
}

// The tag format the engine gives an output of this name and codec.
TTagFormat TagFormatByExtension(const std::string& AName, const std::string& ACodec) {
  // Maps the extensions the tag writer handles to their muxer names (".m4a" to "ipod"). Other
  // extensions give None, so their tags go through the muxer. The codec separates Vorbis from Opus
  // in Ogg.
  const std::string ext = std::filesystem::path(AName).extension();
  const std::map<std::string, std::string> muxers{
      {".flac", "flac"}, {".mp3", "mp3"}, {".ogg", "ogg"}, {".opus", "opus"}, {".m4a", "ipod"}};
  auto m = muxers.find(ext);
  const AVCodecID audio = ACodec == "libvorbis" ? AV_CODEC_ID_VORBIS
                          : ACodec == "libopus" ? AV_CODEC_ID_OPUS
                                                : AV_CODEC_ID_NONE;
  return m == muxers.end() ? TTagFormat::None : TagFormatOf(m->second, audio);
}

// Every tag ffprobe shows, of the container and of its streams.
std::map<std::string, std::string> ProbedTags(const std::string& AFile) {
  // ffprobe prints each container and stream tag as "TAG:key=value". Keys are split at the first
  // '=', and a stream tag overwrites a container tag of the same key.
  TRunResult r = RunProgram({"ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags", "-of",
                             "default=noprint_wrappers=1", AFile});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  std::map<std::string, std::string> tags;
  const std::regex line("TAG:([^=]+)=(.*)");
  std::smatch m;
  std::istringstream in(r.Out);
  for (std::string l; std::getline(in, l);)
    if (std::regex_match(l, m, line)) tags[m[1]] = m[2];
  return tags;
}

// The decoded audio's checksum, as ffmpeg makes it.
std::string AudioChecksum(const std::string& AFile) {
  // An MD5 over the decoded audio: equal sums before and after tagging show that no sample
  // changed.
  TRunResult r = RunProgram({"ffmpeg", "-v", "error", "-i", AFile, "-map", "0:a", "-f", "md5", "-"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  return r.Out;
}

} // namespace

TEST(LoudnessTags, EveryContainerCarriesItsTagsWherePlayersReadThem) {
  const TLoudness track = Loudness(-24.52, -0.1), album = Loudness(-20, 0.172);
  struct TCase {
    std::string Source;
    const char* Output;
    const char* Codec;
  };
  const TCase cases[] = {
      {Source("in.flac", {"-c:a", "flac"}), "out.flac", "flac"},
      {Source("in.mp3", {"-c:a", "libmp3lame"}), "out.mp3", "libmp3lame"},
      {Source("in.ogg", {"-c:a", "libvorbis"}), "out.ogg", "libvorbis"},
      {Source("in.opus", {"-c:a", "libopus"}), "out.opus", "libopus"},
      {Source("in.aac", {"-c:a", "aac"}), "out.aac", "aac"},
      {Source("in.m4a", {"-c:a", "aac"}), "out.m4a", "aac"},
      {Source("alac.m4a", {"-c:a", "alac"}), "alac_out.m4a", "alac"},
      {Source("in.wma", {"-c:a", "wmav2"}), "out.wma", "wmav2"},
      {Source("in.mka", {"-c:a", "flac"}), "out.mka", "flac"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Output);
    const std::string out = Dir() / c.Output;
    // The extension, dot included, serves as the container name.
    TGainTags tags = GainTags(std::filesystem::path(c.Output).extension(), c.Codec, track, &album);
    const TTagFormat written = TagFormatByExtension(c.Output, c.Codec);
    // The tag writer writes them where it writes the tags, else the muxer.
    ASSERT_TRUE(
        Remux(c.Source, out, written == TTagFormat::None ? tags.Metadata : TTagList{}, tags.MuxerOptions));
    if (written != TTagFormat::None) {
      TTagList given = tags.Metadata;
      given.insert(given.end(), tags.Freeform.begin(), tags.Freeform.end());
      // An empty string from the writer means success; otherwise it holds the error message.
      ASSERT_EQ(WriteOutputTags(out, written, OutputTagsOf(given)), "");
    }
    TTagList expected = tags.Metadata;
    expected.insert(expected.end(), tags.Freeform.begin(), tags.Freeform.end());
    // Keeps the check below from passing with nothing to compare.
    ASSERT_FALSE(expected.empty());
    const auto probed = ProbedTags(out);
    for (const auto& [key, value] : expected) {
      auto found = probed.find(key);
      ASSERT_NE(found, probed.end()) << key;
      EXPECT_EQ(found->second, value) << key;
    }
    // No other loudness tag (Opus files carry the R128 gains alone).
    for (const auto& [key, value] : probed)
      if (IsGainTagKey(key)) {
        // Every gain tag that ffprobe reports must be one of the expected pairs, key and value.
        EXPECT_TRUE(std::count(expected.begin(), expected.end(), std::pair{key, value})) << key;
      }
    EXPECT_EQ(AudioChecksum(out), AudioChecksum(c.Source));
  }
}

// ---------------------------------------------------------------------------
// Freeform atoms in finished M4A files

namespace {

// Offset counts from the start of the file, and Size includes the atom's own header.
struct TAtomInfo {
  std::string Path; // "moov/udta/meta/ilst/----"
  uint64_t Offset, Size;
};

// Every atom of the file, descending into the ones that hold atoms (meta
// after its version and flags), for the structure checks below.
void WalkAtoms(const std::string& AData, size_t AFrom, size_t ATo, const std::string& APath,
               std::vector<TAtomInfo>& AOut) {
  // Each atom starts with a big-endian 32-bit size and a four-character type. Size 1 means a
  // 64-bit size follows, making a 16-byte header. Size 0 means the atom runs to the end of its
  // parent.
  size_t pos = AFrom;
  while (pos + 8 <= ATo) {
    uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | uint8_t(AData[pos + i]);
    const std::string type = AData.substr(pos + 4, 4);
    size_t header = 8;
    if (size == 1) {
      size = 0;
      for (int i = 0; i < 8; ++i) size = size << 8 | uint8_t(AData[pos + 8 + i]);
      header = 16;
    }
    if (size == 0) size = ATo - pos;
    // A failed ASSERT here returns only from this level of the walk.
    ASSERT_GE(size, header);
    ASSERT_LE(pos + size, ATo) << APath << type;
    const std::string path = APath.empty() ? type : APath + "/" + type;
    AOut.push_back({path, pos, size});
    if (type == "moov" || type == "udta" || type == "ilst" || type == "----" || type == "trak" ||
        type == "mdia")
      WalkAtoms(AData, pos + header, pos + size, path, AOut);
    // meta is a full box, so four bytes of version and flags come before its children.
    if (type == "meta") WalkAtoms(AData, pos + header + 4, pos + size, path, AOut);
    pos += size;
  }
  // The atoms must fill the range exactly; leftover bytes shorter than a header fail here.
  EXPECT_EQ(pos, ATo) << APath;
}

std::vector<TAtomInfo> Atoms(const std::string& AFile) {
  const std::string data = ReadFile(AFile);
  std::vector<TAtomInfo> atoms;
  WalkAtoms(data, 0, data.size(), "", atoms);
  return atoms;
}

int Count(const std::vector<TAtomInfo>& AAtoms, const std::string& APath) {
  return int(
      std::count_if(AAtoms.begin(), AAtoms.end(), [&](const TAtomInfo& a) { return a.Path == APath; }));
}

} // namespace

TEST(LoudnessTags, FreeformAtomsInFinishedM4AFiles) {
  struct TCase {
    const char* What;
    std::string File;
    bool MoovFirst;
  };
  const TCase cases[] = {
      {"moov at the end", Source("end.m4a", {"-c:a", "aac"}), false},
      {"moov first (faststart)", Source("first.m4a", {"-c:a", "aac", "-movflags", "+faststart"}), true},
      {"no tags", Source("bare.m4a", {"-c:a", "aac"}, true), false},
      {"Apple Lossless", Source("alac2.m4a", {"-c:a", "alac"}), false},
  };
  // title plus two freeform ReplayGain items, so the writer must keep the ordinary tag while it
  // adds the freeform atoms.
  TOutputTags tags = OutputTagsOf(
      {{"title", "Tone"}, {"replaygain_track_gain", "-6.52 dB"}, {"replaygain_track_peak", "0.988553"}});
  // The upper-case key still becomes a freeform atom, and ffprobe reads it back in lower case.
  TOutputTags again = OutputTagsOf(
      {{"title", "Tone"}, {"REPLAYGAIN_TRACK_GAIN", "-1.00 dB"}, {"replaygain_album_gain", "-2.00 dB"}});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string sum = AudioChecksum(c.File);
    auto before = Atoms(c.File);
    ASSERT_EQ(Count(before, "moov"), 1);
    EXPECT_EQ(Count(before, "moov/udta/meta/ilst/----"), 0);
    // The muxers leave an empty item list at the end of moov, which the
    // writer fills (the library reads no freeform atom before the tracks).
    EXPECT_EQ(Count(before, "moov/udta/meta/ilst"), 1);

    ASSERT_EQ(WriteOutputTags(c.File, TTagFormat::Mp4, tags), "");
    auto after = Atoms(c.File);
    EXPECT_EQ(Count(after, "moov"), 1);
    EXPECT_EQ(Count(after, "moov/udta/meta/hdlr"), 1);
    // Each freeform item is a "----" atom with one mean, one name and one data child.
    EXPECT_EQ(Count(after, "moov/udta/meta/ilst/----"), 2);
    EXPECT_EQ(Count(after, "moov/udta/meta/ilst/----/mean"), 2);
    EXPECT_EQ(Count(after, "moov/udta/meta/ilst/----/name"), 2);
    EXPECT_EQ(Count(after, "moov/udta/meta/ilst/----/data"), 2);
    // Behind the samples, the tags move no sample.
    auto mdat = [](const std::vector<TAtomInfo>& A) {
      // With moov after mdat, the rewritten moov stays behind the samples, so the mdat offset must
      // not move. With faststart, moov comes first and may grow, so the offset is not compared.
      return std::find_if(A.begin(), A.end(), [](const TAtomInfo& a) { return a.Path == "mdat"; })->Offset;
    };
    if (!c.MoovFirst) {
      EXPECT_EQ(mdat(after), mdat(before));
    }
    auto probed = ProbedTags(c.File);
    EXPECT_EQ(probed["replaygain_track_gain"], "-6.52 dB");
    EXPECT_EQ(probed["replaygain_track_peak"], "0.988553");
    EXPECT_EQ(probed["title"], "Tone");
    EXPECT_EQ(AudioChecksum(c.File), sum);

    // Tagging again replaces the tags: nothing of the first ones stays.
    ASSERT_EQ(WriteOutputTags(c.File, TTagFormat::Mp4, again), "");
    after = Atoms(c.File);
    EXPECT_EQ(Count(after, "moov"), 1);
    // Two items again, the new track gain and the album gain; the old peak must not remain.
    EXPECT_EQ(Count(after, "moov/udta/meta/ilst/----"), 2);
    probed = ProbedTags(c.File);
    EXPECT_EQ(probed["replaygain_track_gain"], "-1.00 dB");
    EXPECT_EQ(probed.count("replaygain_track_peak"), 0u);
    EXPECT_EQ(probed["replaygain_album_gain"], "-2.00 dB");
    EXPECT_EQ(AudioChecksum(c.File), sum);
  }
}

TEST(LoudnessTags, FilesOfAnotherFormatAreNotTagged) {
  const std::string text = Dir() / "text.m4a";
  WriteFile(text, "this is not an MP4 file at all");
  const std::string flac = Source("notmp4.flac", {"-c:a", "flac"});
  const std::string before = ReadFile(flac);
  const TOutputTags tags = OutputTagsOf({{"replaygain_track_gain", "1.00 dB"}});
  for (const std::string& f : {Dir() / "missing.m4a", text, flac}) {
    SCOPED_TRACE(f);
    // A missing file, a text file and a real FLAC all give the same message.
    EXPECT_EQ(WriteOutputTags(f, TTagFormat::Mp4, tags), "TagLib cannot open it as an MP4 file");
  }
  // Comparing with == keeps the whole binary file out of the failure message.
  EXPECT_TRUE(ReadFile(flac) == before);
}
