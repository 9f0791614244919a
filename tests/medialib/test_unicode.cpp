/*
 * Tests that file names with non-ASCII characters reach the media libraries unchanged in any
 * locale, and that the "unicode:utf8:" form of a name is routed through its own I/O layer. The
 * fixture loads the format library before each test and unloads it afterwards. Plain names go
 * through the libraries' own avio calls, while prefixed URLs use OpenUnicodeIO and CloseUnicodeIO.
 * Both routes must yield the same bytes, the same media formats and the same errors.
 */
#include <clocale>
#include <cstdlib>

#include <gtest/gtest.h>

#include "medialib/FFLoad.h"
#include "medialib/UnicodeProtocol.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

class UnicodeNames : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(FFLoader().Load(TLibraries{avFormat})) << FFLoader().LastErrMsg(); }
  void TearDown() override { FFLoader().Unload(TLibraries{avFormat}); }
};

// Reads a whole file through the libraries' I/O layer.
std::string ReadThroughLibrary(const std::string& AURL) {
  AVIOContext* io = nullptr;
  int err = 0;
  // The closer must match the opener, so this choice is kept and reused after the read loop.
  bool ours = IsUnicodeURL(AURL);
  if (ours) {
    io = OpenUnicodeIO(AURL, AVIO_FLAG_READ, &err);
  } else {
    err = FF.avio_open(&io, AURL.c_str(), AVIO_FLAG_READ);
  }
  EXPECT_TRUE(io) << err;
  if (!io) return {};
  std::string data;
  unsigned char buf[4096];
  for (;;) {
    int n = FF.avio_read(io, buf, sizeof buf);
    // Zero or a negative code ends the loop, so a read error looks like end of file and shows up
    // only as shorter data.
    if (n <= 0) break;
    data.append(reinterpret_cast<char*>(buf), n);
  }
  if (ours)
    CloseUnicodeIO(&io);
  else
    FF.avio_closep(&io);
  return data;
}

} // namespace

// Names open as they are whatever the locale's character set: in the C
// locale, in a Latin-1 locale (where "Ä" has another byte and "…" none) and
// in a UTF-8 one.
TEST_F(UnicodeNames, NamesGoToTheLibrariesAsTheyAreInEveryLocale) {
  TTempDir dir;
  std::string name = dir / "Ä….flac";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.3", name}));
  std::vector<std::string> locales{"C", "C.UTF-8"};
  std::string latin1 = MakeLatin1Locale(dir.Path().string());
  // LOCPATH lets setlocale find the Latin-1 locale built inside the temporary directory.
  setenv("LOCPATH", dir.Path().c_str(), 1);
  if (!latin1.empty()) locales.push_back(latin1);
  // The returned string is copied at once, because later setlocale calls may overwrite it.
  std::string saved = setlocale(LC_ALL, nullptr);
  for (auto& l : locales) {
    SCOPED_TRACE(l);
    ASSERT_TRUE(setlocale(LC_ALL, l.c_str()));
    for (std::string n : {name, std::string("/tmp/plain.wav"), std::string("/tmp/Ärger ñ 日本.wav"),
                          std::string("http://host/Ärger.mp3"), std::string("unicode:utf8:/tmp/日本")}) {
      // Even a name that already carries the "unicode:utf8:" prefix must come back unchanged.
      EXPECT_EQ(ToLibraryName(n), n);
      EXPECT_FALSE(NeedsUnicodeName(n));
    }
    // FromLibraryName strips the prefix and leaves a plain name as it is.
    EXPECT_EQ(FromLibraryName("unicode:utf8:" + name), name);
    EXPECT_EQ(FromLibraryName(name), name);
    AVFormatContext* ctx = nullptr;
    ASSERT_EQ(FFOpenInput(&ctx, ToLibraryName(name), nullptr, nullptr), 0);
    EXPECT_STREQ(ctx->iformat->name, "flac");
    FFCloseInput(&ctx);
  }
  setlocale(LC_ALL, saved.c_str());
  unsetenv("LOCPATH");
  if (latin1.empty()) GTEST_SKIP() << "no Latin-1 locale could be built (Debian's locales package)";
  EXPECT_FALSE(IsUnicodeURL("unicode:utf8:"));
  EXPECT_TRUE(IsUnicodeURL("unicode:utf8:x"));
  // A 3000-character name is rejected with an empty result rather than truncated.
  EXPECT_EQ(ToLibraryName(std::string(3000, 'a')), ""); // too long for the libraries
}

TEST_F(UnicodeNames, ANonAsciiFileReadsTheSameByBothNames) {
  TTempDir dir;
  std::string name = dir / "Grüße – 日本語.bin";
  std::string bytes;
  // The pattern reaches every byte value, for example i=300 gives 2101, which wraps to 53. At
  // 100000 bytes it also spans many 4096-byte reads.
  for (int i = 0; i < 100000; ++i) bytes += char(i * 7 + i / 256);
  WriteFile(name, bytes);
  EXPECT_EQ(ReadThroughLibrary(name), bytes);
  EXPECT_EQ(ReadThroughLibrary("unicode:utf8:" + name), bytes);
}

TEST_F(UnicodeNames, MediaOpensByBothNamesAndClosesCleanly) {
  TTempDir dir;
  std::string name = dir / "Café ñandú.wav";
  ASSERT_TRUE(MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", name}));
  for (auto url : {name, "unicode:utf8:" + name}) {
    SCOPED_TRACE(url);
    AVFormatContext* ctx = nullptr;
    ASSERT_EQ(FFOpenInput(&ctx, url, nullptr, nullptr), 0);
    ASSERT_EQ(FF.avformat_find_stream_info(ctx, nullptr), 0);
    EXPECT_STREQ(ctx->iformat->name, "wav");
    EXPECT_EQ(ctx->nb_streams, 1u);
    // The context's I/O is the unicode one exactly when the URL has the prefix.
    EXPECT_EQ(IsUnicodeIO(ctx->pb), IsUnicodeURL(url));
    FFCloseInput(&ctx);
    // FFCloseInput must also null the caller's pointer.
    EXPECT_EQ(ctx, nullptr);
  }
  AVFormatContext* ctx = nullptr;
  // A missing file reports ENOENT and leaves no context behind.
  EXPECT_EQ(FFOpenInput(&ctx, "unicode:utf8:" + dir / "missing.wav", nullptr, nullptr), AVERROR(ENOENT));
  EXPECT_EQ(ctx, nullptr);
}

TEST_F(UnicodeNames, WritingCreatesTheFileAndSeekReportsTheSize) {
  TTempDir dir;
  std::string url = "unicode:utf8:" + dir / "Ausgabe ü.raw";
  int err = 0;
  AVIOContext* io = OpenUnicodeIO(url, AVIO_FLAG_WRITE, &err);
  ASSERT_TRUE(io) << err;
  std::string data(70000, 'x');
  FF.avio_write(io, reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
  // The flush pushes the buffered bytes to the file before its size is queried.
  FF.avio_flush(io);
  EXPECT_EQ(io->seek(io->opaque, 0, AVSEEK_SIZE), 70000);
  EXPECT_EQ(io->seek(io->opaque, 10, SEEK_SET | AVSEEK_FORCE), 10);
  // An unknown whence value (77) must give a negative error.
  EXPECT_LT(io->seek(io->opaque, 0, 77), 0);
  CloseUnicodeIO(&io);
  EXPECT_EQ(ReadFile(dir / "Ausgabe ü.raw"), data);
}
