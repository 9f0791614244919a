// What an output carries besides its audio: the input's tags at whatever
// level the input keeps them, the record's tags under the keys the muxers
// know, the input's creation time (none made up), chapters, the cover as a still
// picture; the metadata and chapter maps; and the joins of merged outputs.
#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "engine/FFEncode.h"
#include "decode/FFDecode.h"
#include "log/FFLog.h"
#include "medialib/FFLoad.h"
#include "tests/engine/test_encoder_media.h"
#include "tests/support/TestSupport.h"
#include "util/TextUtils.h"

using namespace testsupport;
using namespace encodertest;

namespace {

// ffprobe's flat output (format, streams, chapters) as key -> value.
using TProbe = std::map<std::string, std::string>;

// Runs ffprobe with flat output, which prints one key=value line per field, and loads each line
// into the map. Lines without '=' are skipped, and a repeated key keeps its last value. A non-zero
// exit is recorded as a test failure rather than an abort, so the caller still gets whatever lines
// were printed, usually none.
TProbe Probe(const std::string& AFile) {
  auto r = RunProgram(
      {"ffprobe", "-v", "error", "-show_format", "-show_streams", "-show_chapters", "-of", "flat", AFile});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  TProbe p;
  size_t pos = 0;
  while (pos < r.Out.size()) {
    size_t end = r.Out.find('\n', pos);
    // A last line without a trailing newline is still read.
    if (end == std::string::npos) end = r.Out.size();
    std::string line = r.Out.substr(pos, end - pos);
    pos = end + 1;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string v = line.substr(eq + 1);
    // Flat output quotes text values; only the outer quotes are cut and inner escapes stay. For
    // example, format.tags.title="In Title" yields the key format.tags.title with the value In
    // Title. An unquoted number is kept whole.
    if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
    p[line.substr(0, eq)] = v;
  }
  return p;
}

// A tag at the file's or any stream's level (keys compared without case).
std::string Tag(const TProbe& AP, const std::string& AKey) {
  // For "title" the suffix is ".tags.title". Once the key is lowercased, it matches
  // format.tags.title and streams.stream.0.tags.TITLE alike.
  std::string suffix = ".tags." + LowerCase(AKey);
  for (auto& [k, v] : AP) {
    std::string lk = LowerCase(k);
    // Chapter tags are skipped, so a chapter title such as One can never answer a question about
    // the file's title.
    if (lk.rfind("chapters.", 0) == 0) continue;
    // Keys are visited in map order, so format.* comes before streams.* and a file-level tag wins
    // over a stream-level one. An absent tag and an empty one both give "", which is why tests
    // that must tell them apart use Count instead.
    if (lk.size() > suffix.size() && lk.compare(lk.size() - suffix.size(), suffix.size(), suffix) == 0)
      return v;
  }
  return {};
}

// Counts fields whose key ends in AFieldSuffix and whose value is exactly AValue. Unlike Tag, the
// key match is case-sensitive, so callers sum both spellings when case matters. For example,
// Count(p, ".codec_type", "video") is the number of video streams.
int Count(const TProbe& AP, const std::string& AFieldSuffix, const std::string& AValue) {
  int n = 0;
  for (auto& [k, v] : AP)
    if (k.size() > AFieldSuffix.size() &&
        k.compare(k.size() - AFieldSuffix.size(), AFieldSuffix.size(), AFieldSuffix) == 0 && v == AValue)
      ++n;
  return n;
}

double Number(const TProbe& AP, const std::string& AKey) {
  auto it = AP.find(AKey);
  // An absent key gives -1, and text that atof cannot read, such as N/A, gives 0.
  return it == AP.end() ? -1 : std::atof(it->second.c_str());
}

void PutBE32(std::string& AOut, uint32_t AValue) {
  // Writes the most significant byte first, as the FLAC picture block stores its integers; 64
  // becomes the bytes 0, 0, 0, 64.
  for (int shift = 24; shift >= 0; shift -= 8) AOut += char((AValue >> shift) & 0xFF);
}

// A FLAC picture block (front cover) in base64, as Ogg comments carry it.
std::string PictureComment(const std::string& AJpeg) {
  std::string b;
  // Fields follow the order of the FLAC picture block: picture type, MIME length and text (10 is
  // the length of "image/jpeg"), description length (none), width and height (64, matching the
  // cover made in SetUpTestSuite), colour depth, colour count, then the image length and bytes.
  PutBE32(b, 3);
  PutBE32(b, 10);
  b += "image/jpeg";
  PutBE32(b, 0);
  PutBE32(b, 64);
  PutBE32(b, 64);
  PutBE32(b, 24);
  PutBE32(b, 0);
  PutBE32(b, uint32_t(AJpeg.size()));
  b += AJpeg;
  // AV_BASE64_SIZE counts the terminating NUL, so the buffer is one larger than the text; resizing
  // to strlen drops it.
  std::string out(AV_BASE64_SIZE(b.size()), '\0');
  FF.av_base64_encode(out.data(), int(out.size()), reinterpret_cast<const uint8_t*>(b.data()), int(b.size()));
  out.resize(strlen(out.c_str()));
  return out;
}

// Inputs are built once per suite in GDir and shared by all tests, which only read them. Each test
// writes its outputs into its own Out folder.
class Metadata : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The media libraries must be loaded before any FF call, including the base64 helper used
    // below.
    ASSERT_TRUE(FFLoader().Load(EncoderLibraries)) << FFLoader().LastErrMsg();
    Logger().SetLogLevel(llQuiet);
    GDir = new TTempDir();
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "color=red:s=64x64:d=1", "-frames:v", "1", In("cover.jpg")}));
    // Holds three file-level tags and two chapters in milliseconds, 0 to 500 and 500 to 1000, so
    // chapter 1 starts at 0.5 s of the one-second sine.
    WriteFile(In("meta.txt"), ";FFMETADATA1\ntitle=In Title\nalbum=In Album\ngenre=In Genre\n"
                              "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=One\n"
                              "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=Two\n");
    std::vector<std::string> sine{"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac", "2"};
    // Inputs are 0 the sine, 1 the cover and 2 the metadata text. The audio and the cover are
    // mapped, file tags and chapters are taken from input 2, and the cover is copied as an
    // attached picture.
    auto withCover = [&](std::vector<std::string> AArgs) {
      std::vector<std::string> a = sine;
      a.insert(a.end(),
               {"-i", In("cover.jpg"), "-i", In("meta.txt"), "-map", "0", "-map", "1", "-map_metadata", "2",
                "-map_chapters", "2", "-c:v", "copy", "-disposition:v", "attached_pic"});
      a.insert(a.end(), AArgs.begin(), AArgs.end());
      return MakeMedia(a);
    };
    ASSERT_TRUE(withCover(
        {"-c:a", "libmp3lame", "-metadata", "creation_time=2001-02-03T04:05:06.000000Z", In("in.mp3")}));
    ASSERT_TRUE(withCover({"-c:a", "aac", In("in.m4a")}));
    ASSERT_TRUE(withCover({"-c:a", "flac", In("in.flac")}));
    // Ogg keeps comments and the picture with its stream.
    std::string pic = PictureComment(ReadFile(In("cover.jpg")));
    // No cover stream is mapped for these inputs; their picture travels only as the base64
    // comment, and they get no chapters.
    for (auto [codec, name] : {std::pair{"libvorbis", "in.ogg"}, {"libopus", "in.opus"}}) {
      std::vector<std::string> a = sine;
      a.insert(a.end(), {"-c:a", codec, "-metadata:s:a:0", "title=In Title", "-metadata:s:a:0",
                         "album=In Album", "-metadata:s:a:0", "genre=In Genre", "-metadata:s:a:0",
                         "METADATA_BLOCK_PICTURE=" + pic, In(name)});
      ASSERT_TRUE(MakeMedia(a));
    }
  }
  static void TearDownTestSuite() {
    delete GDir;
    GDir = nullptr;
  }
  static std::string In(const std::string& AName) { return (*GDir) / AName; }
  static TTempDir* GDir;
  TTempDir Out;

  // Converts AInput to AOutput as the application does (video disabled),
  // with ARecord's tags. "" or the failure.
  std::string Convert(const std::vector<std::string>& AInputs, const std::string& AOutput,
                      TOutputOptions ARecord) {
    // Runs one task, index 0. The first input creates it, further inputs join it, and the output
    // is set last, since those calls address the task AddTask made.
    TFFEncoder enc;
    std::string failure;
    enc.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& AInfo) {
      // Only tasks with a non-negative index count. A task that ended unfinished or with an
      // exception sets the failure text, which falls back to "not finished" when no message came.
      if (AInfo.TaskIndex >= 0 && (!AInfo.Finished || AInfo.Exception))
        failure = AInfo.ExceptionMsg.empty() ? "not finished" : AInfo.ExceptionMsg;
    };
    if (enc.AddTask(AInputs[0], nullptr) != 0) return enc.LastErrMsg();
    for (size_t i = 1; i < AInputs.size(); ++i)
      if (!enc.AddInputFile(0, AInputs[i], nullptr)) return enc.LastErrMsg();
    // ARecord is a by-value copy, so its address stays valid for the whole call.
    if (!enc.SetOutputFile(0, AOutput, &ARecord)) return enc.LastErrMsg();
    enc.Start(0);
    // failure is read as soon as Start returns; a termination reported later would not be seen
    // here.
    return failure;
  }
};
TTempDir* Metadata::GDir = nullptr;

} // namespace

TEST_F(Metadata, TagsTimeChaptersAndCoverReachEveryContainer) {
  // Chapters marks the containers in which the chapters are expected to survive.
  struct TOut {
    const char* Ext;
    const char* Codec;
    bool Chapters; // the container keeps chapters
  } outs[] = {{"mp3", "libmp3lame", true},
              {"flac", "flac", false},
              {"m4a", "aac", true},
              {"ogg", "libvorbis", false},
              {"mka", "flac", true}};
  for (const char* input : {"in.mp3", "in.m4a", "in.flac", "in.ogg", "in.opus"}) {
    TProbe src = Probe(In(input));
    // The Ogg and Opus inputs get no chapters, so srcChapters is false for them and their chapter
    // check is skipped.
    bool srcChapters = src.count("chapters.chapter.1.start_time") > 0;
    for (auto& o : outs) {
      std::string label = std::string(input) + " -> " + o.Ext;
      SCOPED_TRACE(label);
      // substr(3) drops "in.", so outputs are named like mp3.flac and never clash across inputs.
      std::string out = Out / (std::string(input).substr(3) + "." + o.Ext);
      TOutputOptions r;
      r.AudioCodec = o.Codec;
      r.DisableVideo = true;
      // The record's author and year must come out under the keys artist and date, never under
      // author or year.
      r.Info.Author = "Record Artist";
      r.Info.Year = 2024;
      ASSERT_EQ(Convert({In(input)}, out, r), "");
      TProbe p = Probe(out);
      EXPECT_EQ(Tag(p, "title"), "In Title");
      EXPECT_EQ(Tag(p, "album"), "In Album");
      EXPECT_EQ(Tag(p, "genre"), "In Genre");
      EXPECT_EQ(Tag(p, "artist"), "Record Artist");
      EXPECT_EQ(Tag(p, "date"), "2024");
      EXPECT_EQ(Tag(p, "author"), "");
      EXPECT_EQ(Tag(p, "year"), "");
      // Only an m4a output may carry brand tags; every other output must not inherit them from the
      // m4a input.
      if (std::string(o.Ext) != "m4a") {
        EXPECT_EQ(Tag(p, "major_brand"), "");
        EXPECT_EQ(Tag(p, "compatible_brands"), "");
      }
      // The input's own creation time is kept; none is made up.
      std::string created = Tag(p, "creation_time");
      if (std::string(input) == "in.mp3") {
        int64_t t = 0;
        // av_parse_time with a zero duration flag reads the value as a date, so the check holds
        // only for a well-formed time. Only the first 19 characters are compared, so the fraction
        // and zone suffix may vary.
        ASSERT_GE(FF.av_parse_time(&t, created.c_str(), 0), 0) << "creation_time=" << created;
        EXPECT_EQ(created.substr(0, 19), "2001-02-03T04:05:06");
      } else {
        EXPECT_EQ(created, "");
      }
      if (srcChapters && o.Chapters) {
        // On the output's time line, which begins with the input's first sample.
        double second =
            Number(src, "chapters.chapter.1.start_time") - std::max(0.0, Number(src, "format.start_time"));
        EXPECT_NEAR(Number(p, "chapters.chapter.1.start_time"), second, 0.01);
        EXPECT_EQ(p["chapters.chapter.0.tags.title"], "One");
        // Exactly two chapters, so there is none with index 2.
        EXPECT_EQ(p.count("chapters.chapter.2.start_time"), 0u);
      }
      // The cover: one still picture, never a video track.
      EXPECT_EQ(Count(p, ".codec_type", "video"), 1);
      EXPECT_EQ(Count(p, ".disposition.attached_pic", "1"), 1);
      EXPECT_NEAR(DecodedDuration(out), 1.0, 0.1);
    }
  }
  // Containers without room for a picture go without it, silently.
  std::string wav = Out / "mp3.wav";
  // No codec is set here; only success and the absence of a picture stream are checked.
  TOutputOptions r;
  r.DisableVideo = true;
  ASSERT_EQ(Convert({In("in.mp3")}, wav, r), "");
  EXPECT_EQ(Count(Probe(wav), ".codec_type", "video"), 0);
}

// Metadata and chapter maps are applied; their bad numbers are refused.
TEST_F(Metadata, MapsAreAppliedAndCheckedAndChaptersStay) {
  // Options goes into the record as its extra options, and Chapters is the expected chapter count.
  // Error, when set, is the exact failure text, and then no output file may exist.
  struct TCase {
    const char* Options;
    const char* Key;   // a tag of the output's file level
    const char* Value; // "" : absent
    int Chapters;
    const char* Error;
  } cases[] = {
      {"map_meta_data=0:0", "title", "In Title", 2, nullptr},
      {"map_meta_data=0:0,c1", "title", "Two", 2, nullptr},
      {"map_meta_data=0,s0:0", "title", "", 2, nullptr},
      {"map_meta_data=0:5", nullptr, nullptr, 0, "Invalid input file index 5 while processing metadata maps"},
      {"map_meta_data=3:0", nullptr, nullptr, 0,
       "Invalid output file index 3 while processing metadata maps"},
      {"map_meta_data=0:0,s9", nullptr, nullptr, 0, "Invalid stream index 9 while processing metadata maps"},
      {"map_meta_data=0:0,c7", nullptr, nullptr, 0, "Invalid chapter index 7 while processing metadata maps"},
      {"map_meta_data=0:0,p2", nullptr, nullptr, 0, "Invalid program index 2 while processing metadata maps"},
      {"map_chapters=0:0", "title", "In Title", 2, nullptr},
      {"map_chapters=0:4", nullptr, nullptr, 0, "Invalid input file index 4 in chapter mapping."},
      {"map_chapters=2:0", nullptr, nullptr, 0, "Invalid output file index 2 in chapter mapping."},
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.Options);
    // Each case writes its own file, so a file left by an earlier case cannot satisfy or spoil the
    // existence check.
    std::string out = Out / fmt::format("map{}.mka", n++);
    TOutputOptions r;
    r.AudioCodec = "flac";
    // In map_meta_data the output comes before the colon and the input after, each optionally with
    // a type and index. "0:0,c1" puts input chapter 1's tags (title Two) on the output's file
    // level. "0,s0:0" sends the input's file tags to output stream 0, leaving the file-level title
    // absent.
    r.ExtOptions = c.Options;
    std::string failure = Convert({In("in.mp3")}, out, r);
    if (c.Error) {
      EXPECT_EQ(failure, c.Error);
      // A refused map stops the job before the output file is created.
      EXPECT_FALSE(std::filesystem::exists(out));
      continue;
    }
    ASSERT_EQ(failure, "");
    TProbe p = Probe(out);
    // operator[] inserts "" for an absent key, so an expected Value of "" means the tag is absent.
    EXPECT_EQ(p["format.tags." + std::string(c.Key)], c.Value);
    // With Chapters 2 this looks for chapters.chapter.1.start_time, the last expected chapter. The
    // chapters come through whichever map was given.
    EXPECT_EQ(p.count(fmt::format("chapters.chapter.{}.start_time", c.Chapters - 1)), 1u);
  }
}

// Merged outputs: the chapters of every input at the time the input begins
// in the output, the first input's album tags (not its title), and stream
// copies joined only when the streams match.
TEST_F(Metadata, Joins) {
  // Each input is two seconds of sine. a carries chapters A1 (0 to 1 s) and A2 (1 to 2 s); b
  // carries B1 over its whole length.
  WriteFile(In("a.txt"), ";FFMETADATA1\ntitle=A Title\nalbum=The Album\n"
                         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=A1\n"
                         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=A2\n");
  WriteFile(In("b.txt"), ";FFMETADATA1\ntitle=B Title\nalbum=Other Album\n"
                         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\ntitle=B1\n");
  for (auto [meta, name] : {std::pair{"a.txt", "a.mka"}, {"b.txt", "b.mka"}})
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=duration=2", "-i", In(meta), "-map", "0",
                           "-map_metadata", "1", "-map_chapters", "1", "-c:a", "flac", In(name)}));
  for (auto [ext, codec] : {std::pair{"mp3", "libmp3lame"}, {"m4a", "aac"}, {"mka", "flac"}}) {
    SCOPED_TRACE(ext);
    std::string out = Out / (std::string("joined.") + ext);
    TOutputOptions r;
    r.AudioCodec = codec;
    r.Join = true;
    ASSERT_EQ(Convert({In("a.mka"), In("b.mka")}, out, r), "");
    TProbe p = Probe(out);
    // b follows a in the output, so B1 moves from 0–2 s to 2–4 s while a's chapters keep their
    // times.
    const double starts[] = {0, 1, 2}, ends[] = {1, 2, 4};
    const char* titles[] = {"A1", "A2", "B1"};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(titles[i]);
      EXPECT_EQ(p[fmt::format("chapters.chapter.{}.tags.title", i)], titles[i]);
      EXPECT_NEAR(Number(p, fmt::format("chapters.chapter.{}.start_time", i)), starts[i], 0.05);
      EXPECT_NEAR(Number(p, fmt::format("chapters.chapter.{}.end_time", i)), ends[i], 0.05);
    }
    // The album comes from the first input; the title names a single input, so none is written.
    EXPECT_EQ(Tag(p, "album"), "The Album");
    EXPECT_EQ(Tag(p, "title"), "");
    EXPECT_NEAR(DecodedDuration(out), 4.0, 0.06);
  }
  // Stream copies: matching streams join, others are refused before
  // anything is written.
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libmp3lame", In("x.mp3")}));
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libmp3lame", In("y.mp3")}));
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", In("z.m4a")}));
  TOutputOptions copy;
  copy.AudioCodec = "copy";
  copy.Join = true;
  std::string same = Out / "same.mp3", mixed = Out / "mixed.mp3";
  ASSERT_EQ(Convert({In("x.mp3"), In("y.mp3")}, same, copy), "");
  EXPECT_NEAR(DecodedDuration(same), 2.0, 0.1);
  std::string failure = Convert({In("x.mp3"), In("z.m4a")}, mixed, copy);
  // The text names the refused file and its stream as #1.0, the second input's first stream,
  // together with its codec.
  EXPECT_NE(failure.find(In("z.m4a") + ": Cannot join stream #1.0 by stream copy: it is aac"),
            std::string::npos)
      << failure;
  // Nothing is written once the join is refused.
  EXPECT_FALSE(std::filesystem::exists(mixed));
}

// Tags given by option win over the input's wherever the output keeps them
// (Ogg: in its stream comments, where the input's own were copied too); one
// given empty is removed rather than written empty.
TEST_F(Metadata, GivenTagsWinAndAnEmptyOneRemovesTheTag) {
  // in.ogg keeps its tags in stream comments and in.flac at the file level, so each output meets
  // both places the input's tags can sit.
  for (const char* input : {"in.ogg", "in.flac"})
    for (auto [ext, codec] : {std::pair{"ogg", "libvorbis"}, {"mp3", "libmp3lame"}, {"mka", "flac"}}) {
      std::string label = std::string(input) + " -> " + ext;
      SCOPED_TRACE(label);
      std::string out = Out / (std::string(input).substr(3) + "-given." + ext);
      TOutputOptions r;
      r.AudioCodec = codec;
      r.DisableVideo = true;
      // Lines are separated by \n; genre is given with an empty value.
      r.ExtOptions = "metadata=title=Given\nmetadata=genre=";
      ASSERT_EQ(Convert({In(input)}, out, r), "");
      TProbe p = Probe(out);
      // Count is case-sensitive, so both spellings of the key are summed. The input's title must
      // not survive at any level.
      EXPECT_EQ(Count(p, ".tags.title", "In Title") + Count(p, ".tags.TITLE", "In Title"), 0);
      EXPECT_EQ(Tag(p, "title"), "Given");
      EXPECT_EQ(Tag(p, "genre"), "");
      // Tag gives "" both for an absent tag and an empty one, so this count is what shows no empty
      // genre field was written.
      EXPECT_EQ(Count(p, ".tags.genre", "") + Count(p, ".tags.GENRE", ""), 0);
      // A tag not given by option still comes from the input.
      EXPECT_EQ(Tag(p, "album"), "In Album");
    }
}
