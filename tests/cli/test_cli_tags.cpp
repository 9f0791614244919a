// sondel-convert's tag options: --tag, --cover, --no-cover, --strip-tags and
// --number-tracks, read back from the outputs with ffprobe; the sources are
// never written.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/tag_readback.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
using namespace tagreadback;
namespace fs = std::filesystem;

namespace {

std::string Tool() {
  return BuiltProgram("sondel-convert");
}

class CliTags : public ::testing::Test {
protected:
  // Builds the shared sources once for the whole suite: a 32x32 JPEG, a 40x30 PNG, a text file
  // named words.png, and two FLACs that each carry the JPEG as an attached picture plus title,
  // artist, album and track tags.
  static void SetUpTestSuite() {
    GDir = new TTempDir();
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "color=red:s=32x32:d=1", "-frames:v", "1", In("old.jpg")}));
    ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "testsrc=s=40x30:d=1", "-frames:v", "1", In("new.png")}));
    WriteFile(In("words.png"), "these are words, not a picture");
    for (const char* name : {"a.flac", "b.flac"})
      ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=duration=0.3", "-i", In("old.jpg"), "-map", "0", "-map",
                             "1", "-c:v", "copy", "-disposition:v", "attached_pic", "-c:a", "flac", "-metadata",
                             "title=Old", "-metadata", "artist=Old Artist", "-metadata", "album=Old Album",
                             "-metadata", "track=9", In(name)}));
  }
  static void TearDownTestSuite() {
    delete GDir;
    GDir = nullptr;
  }
  // Joins a name onto the suite's directory, so it can only be called between SetUpTestSuite and
  // TearDownTestSuite, while GDir is set.
  static std::string In(const std::string& AName) { return (*GDir) / AName; }
  static TTempDir* GDir;
  // A fresh output directory for each test; the cases inside one test share it and empty it
  // themselves.
  TTempDir Out;
};
TTempDir* CliTags::GDir = nullptr;

TEST_F(CliTags, OptionsReachTheOutputs) {
  using TTags = std::map<std::string, std::string>;
  struct TCase {
    const char* Name;
    std::vector<std::string> Options;
    TTags A, B;              // expected tags of a's and b's outputs ("" : absent)
    const char* CoverOfA;    // "old.jpg", "new.png" or "" (none)
  };
  const TCase cases[] = {
      {"set, remove and numbers",
       {"--tag", "title=Ünï 🎵", "--tag=artist=", "--tag", "track=2/5", "--tag", "disc=1"},
       {{"title", "Ünï 🎵"}, {"artist", ""}, {"album", "Old Album"}, {"track", "2/5"}, {"disc", "1"}},
       {{"title", "Ünï 🎵"}, {"artist", ""}, {"track", "2/5"}},
       "old.jpg"},
      {"strip", {"--strip-tags", "--tag", "album=Only"}, {{"album", "Only"}, {"title", ""}, {"artist", ""},
                                                          {"track", ""}}, {{"album", "Only"}, {"title", ""}},
       "old.jpg"},
      // Numbered in the order given: b first.
      {"number", {"--number-tracks"}, {{"track", "2/2"}, {"title", "Old"}}, {{"track", "1/2"}}, "old.jpg"},
      {"cover", {"--cover", In("new.png")}, {{"title", "Old"}}, {}, "new.png"},
      {"no cover", {"--no-cover", "--tag", "albumartist=Various"}, {{"album_artist", "Various"}}, {}, ""},
  };
  // The hashes are taken before any run, so that each case can show the tool read the sources
  // without writing them.
  const std::string mdA = Md5(In("a.flac")), mdB = Md5(In("b.flac"));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Clears the previous case's outputs, so that a case whose run writes nothing cannot pass on
    // files left from earlier.
    for (auto& e : fs::directory_iterator(Out.Path())) fs::remove(e.path());
    std::vector<std::string> args{Tool(), "-q", "-p", "mp3", "-o", Out.Path().string()};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    // b is named before a, so --number-tracks numbers them in that order: b gets 1/2 and a gets
    // 2/2.
    args.insert(args.end(), {In("b.flac"), In("a.flac")});
    auto r = RunProgram(args, 120);
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    // Each pair couples an expected tag map with its output file. An absent key is checked with
    // count, because got[key] would insert an empty entry.
    for (auto [expected, name] : {std::pair{&c.A, "a.mp3"}, {&c.B, "b.mp3"}}) {
      TTags got = ProbedTags(Out / name);
      for (auto& [key, value] : *expected) {
        if (value.empty())
          EXPECT_EQ(got.count(key), 0u) << name << " " << key;
        else
          EXPECT_EQ(got[key], value) << name << " " << key;
      }
    }
    // Only a's cover is compared. An empty CoverOfA makes the expected value the empty string.
    EXPECT_EQ(CoverPixels(Out / "a.mp3"), *c.CoverOfA ? CoverPixels(In(c.CoverOfA)) : "");
    EXPECT_EQ(Md5(In("a.flac")), mdA);
    EXPECT_EQ(Md5(In("b.flac")), mdB);
  }
}

// A comment and lyrics given on the command line are an MP3's COMM and USLT
// frames (the library reads those as "comment" and "lyrics-eng"), in ID3v2.4
// or, with the profile for older players, ID3v2.3.
TEST_F(CliTags, CommentAndLyricsInTheirFramesInEitherId3Version) {
  // The fourth byte of an ID3v2 header is its major version. The profile names are passed to -p
  // exactly as written.
  for (auto [profile, version] : {std::pair{"MP3 - MPEG", '\x04'}, {"MP3 - for older players", '\x03'}}) {
    SCOPED_TRACE(profile);
    for (auto& e : fs::directory_iterator(Out.Path())) fs::remove(e.path());
    auto r = RunProgram({Tool(), "-q", "-p", profile, "-o", Out.Path().string(), "--tag", "comment=Said",
                         "--tag", "lyrics=Sung", In("a.flac")},
                        120);
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    const std::string data = ReadFile(Out / "a.mp3");
    ASSERT_GT(data.size(), 10u);
    EXPECT_EQ(data.substr(0, 3), "ID3");
    EXPECT_EQ(data[3], version);
    EXPECT_NE(data.find("COMM"), std::string::npos);
    EXPECT_NE(data.find("USLT"), std::string::npos);
    // No TXXX frame at all shows that the comment and the lyrics were not stored as user-defined
    // text frames.
    EXPECT_EQ(data.find("TXXX"), std::string::npos);
    auto tags = ProbedTags(Out / "a.mp3");
    EXPECT_EQ(tags["comment"], "Said");
    EXPECT_EQ(tags["lyrics-eng"], "Sung");
    // The source's title and track still arrive, so adding a comment and lyrics keeps the other
    // tags.
    EXPECT_EQ(tags["title"], "Old");
    EXPECT_EQ(tags["track"], "9");
  }
}

TEST_F(CliTags, BadValuesAreRefusedWithAMessage) {
  struct TCase {
    std::vector<std::string> Options;
    const char* Says;
  };
  const TCase cases[] = {
      {{"--tag", "colour=red"}, "--tag: expected KEY=VALUE"},
      {{"--tag", "title"}, "--tag: expected KEY=VALUE"},
      {{"--tag", "track=two"}, "--tag: track must be a whole number"},
      {{"--tag", "disc=1/x"}, "--tag: disc must be a whole number"},
      {{"--cover", In("words.png")}, "is not a JPEG or PNG picture"},
      {{"--cover", In("missing.jpg")}, "cannot be read"},
      {{"--cover", In("new.png"), "--no-cover"}, "--cover and --no-cover cannot be used together"},
      {{"--strip-tags=yes"}, "--strip-tags takes no value"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Says);
    // No -q or -p here: each case must be refused on its bad option alone.
    std::vector<std::string> args{Tool(), "-o", Out.Path().string()};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    args.push_back(In("a.flac"));
    auto r = RunProgram(args, 60);
    // A refusal exits with 2, unlike the 0 of a successful run.
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
    // The option is refused before any output is created, so the shared directory stays empty
    // across cases.
    EXPECT_TRUE(fs::is_empty(Out.Path()));
  }
}

} // namespace
