// The same conversion twice gives the same bytes, with every shipped
// profile: no time stamp, library version or random number is written into
// an output. A FLAC file made in chunks equals one made in one piece.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

std::string Tool() {
  return BuiltProgram("sondel-convert");
}

class Reproducible : public ::testing::Test {
protected:
  TTempDir Dir;

  // A tagged source with a cover: what a library holds. It names no library
  // version itself, so that any in an output is the output's own.
  std::string Source(const std::string& AName, double ASeconds) {
    const std::string cover = Dir / "cover.jpg";
    if (!fs::exists(cover)) {
      // Exact: a picture's encoder would name its version in it.
      EXPECT_TRUE(MakeMedia({"-f", "lavfi", "-i", "color=green:s=32x32:d=1", "-frames:v", "1", "-flags",
                             "+bitexact", cover}));
    }
    const std::string file = Dir / AName;
    EXPECT_TRUE(MakeMedia({"-f",
                           "lavfi",
                           "-i",
                           "sine=frequency=330:duration=" + std::to_string(ASeconds),
                           "-i",
                           cover,
                           "-map",
                           "0",
                           "-map",
                           "1",
                           "-c:v",
                           "copy",
                           "-disposition:v",
                           "attached_pic",
                           "-ac",
                           "2",
                           "-c:a",
                           "flac",
                           "-metadata",
                           "title=Song",
                           "-metadata",
                           "artist=Artist",
                           "-metadata",
                           "TRACKNUMBER=2",
                           "-metadata",
                           "TRACKTOTAL=9",
                           "-metadata",
                           "COMMENT=Kept",
                           "-fflags",
                           "+bitexact",
                           file}));
    return file;
  }

  // The output of one run into AFolder ("" when it failed).
  std::string Run(const std::vector<std::string>& AArgs, const std::string& AFolder) {
    std::vector<std::string> args{Tool(), "-q", "-o", Dir / AFolder};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    TRunResult r = RunProgram(args, 300);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    for (const auto& e : fs::directory_iterator(Dir / AFolder)) return e.path();
    return {};
  }
};

// Names of the libraries with their versions, as muxers stamp them when
// they are not asked to be exact.
bool HasLibraryVersion(const std::string& AData) {
  for (const char* stamp : {"Lavf5", "Lavc5", "Lavf6", "Lavc6"})
    if (AData.find(stamp) != std::string::npos) return true;
  return false;
}

} // namespace

TEST_F(Reproducible, EveryProfileGivesTheSameBytesTwice) {
  const std::string src = Source("song.flac", 3);
  const char* const profiles[] = {"FLAC", "MP3 - MPEG", "MP3 - VBR", "AAC", "M4A - AAC", "M4A - VBR", "ALAC",
                                  "OGG",  "OPUS",       "WAV",       "WMA", "AC3",       "MP2",       "M4B"};
  int n = 0;
  for (const char* profile : profiles) {
    SCOPED_TRACE(profile);
    const std::string a = Run({"-p", profile, src}, "a" + std::to_string(n));
    const std::string b = Run({"-p", profile, src}, "b" + std::to_string(n));
    ++n;
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const std::string first = ReadFile(a), second = ReadFile(b);
    ASSERT_GT(first.size(), 1000u);
    EXPECT_TRUE(first == second) << fs::path(a).filename() << ": sizes " << first.size() << " and "
                                 << second.size();
    EXPECT_FALSE(HasLibraryVersion(first)) << fs::path(a).filename();
  }
}

// Long enough for chunks of 30 seconds.
TEST_F(Reproducible, FlacInChunksEqualsFlacInOnePiece) {
  const std::string src = Source("long.flac", 95);
  const std::string whole = Run({"-p", "FLAC", "--chunks", "1", src}, "whole");
  const std::string chunked = Run({"-p", "FLAC", "--chunks", "3", src}, "chunked");
  ASSERT_FALSE(whole.empty());
  ASSERT_FALSE(chunked.empty());
  const std::string a = ReadFile(whole), b = ReadFile(chunked);
  ASSERT_GT(a.size(), 100000u);
  EXPECT_TRUE(a == b) << "sizes " << a.size() << " and " << b.size();
}
