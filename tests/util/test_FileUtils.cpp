// Files of the program's own read without blocking and within bounds, final
// names taken without replacing another file, and temporaries left by a run
// that died removed while those being written stay.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"
#include "util/FileUtils.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

std::set<std::string> Names(const fs::path& AFolder) {
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(AFolder)) names.insert(e.path().filename().string());
  return names;
}

ino_t Inode(const std::string& APath) {
  struct stat st {};
  return lstat(APath.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(OwnFiles, OnlyRegularFilesWithinTheirBoundAreRead) {
  TTempDir dir;
  WriteFile(dir / "settings.conf", "[a]\nb=1\n");
  WriteFile(dir / "large.conf", std::string(5000, 'x'));
  fs::create_directory(dir / "folder");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0); // nobody writes to it
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_symlink("/dev/urandom", dir / "random");
  fs::create_symlink(dir / "settings.conf", dir / "link.conf");
  struct TCase {
    std::string Path;
    bool Read;
    std::string Reason;
    bool NotFound;
  } cases[] = {
      {dir / "settings.conf", true, "", false},
      {dir / "link.conf", true, "", false},
      {dir / "missing.conf", false, "No such file or directory", true},
      {dir / "settings.conf/below", false, "Not a directory", true},
      {dir / "folder", false, "a folder", false},
      {dir / "fifo", false, "not a regular file", false},
      {dir / "zero", false, "not a regular file", false},
      {dir / "random", false, "not a regular file", false},
      {dir / "large.conf", false, "larger than 4096 bytes", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    std::string text = "stale", reason;
    bool notFound = !c.NotFound;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadOwnFile(c.Path, text, reason, &notFound, 4096), c.Read);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(reason, c.Reason);
    EXPECT_EQ(notFound, c.NotFound);
    EXPECT_EQ(text, c.Read ? "[a]\nb=1\n" : "");
  }
}

TEST(FinalNames, ANameIsTakenOnlyWhileFree) {
  TTempDir dir;
  WriteFile(dir / "new", "new");
  WriteFile(dir / "there", "there");
  EXPECT_FALSE(RenameNoReplace(dir / "new", dir / "there"));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFile(dir / "there"), "there");
  EXPECT_EQ(ReadFile(dir / "new"), "new");
  EXPECT_TRUE(RenameNoReplace(dir / "new", dir / "free"));
  EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"free", "there"}));
  EXPECT_EQ(ReadFile(dir / "free"), "new");
}

TEST(FinalNames, OnlyThePlannedFileIsReplaced) {
  TTempDir dir;
  WriteFile(dir / "song", "planned");
  struct stat planned {};
  ASSERT_EQ(lstat((dir / "song").c_str(), &planned), 0);
  auto replace = [&] { return ReplaceSameFile(dir / "new", dir / "song", planned.st_dev, planned.st_ino); };

  // Another file came instead of the planned one: both stay as they are.
  WriteFile(dir / "other", "another run's");
  fs::rename(dir / "other", dir / "song");
  WriteFile(dir / "new", "new");
  EXPECT_EQ(replace(), TReplaceResult::Other);
  EXPECT_EQ(ReadFile(dir / "song"), "another run's");
  EXPECT_EQ(ReadFile(dir / "new"), "new");

  // Nothing has the name: nothing is done either.
  fs::remove(dir / "song");
  EXPECT_EQ(replace(), TReplaceResult::Other);
  EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"new"});

  // The planned file is replaced.
  WriteFile(dir / "song", "planned");
  ASSERT_EQ(lstat((dir / "song").c_str(), &planned), 0);
  EXPECT_EQ(replace(), TReplaceResult::Replaced);
  EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"song"});
  EXPECT_EQ(ReadFile(dir / "song"), "new");
}

// A temporary being written is locked; one without a lock was left by a run
// that died and goes when a run writes the same name again.
TEST(Temporaries, StaleOnesGoAndThoseBeingWrittenStay) {
  TTempDir dir;
  std::string target = dir / "song.mp3";
  std::string held;
  int fd = CreateTempFileBeside(target, held);
  ASSERT_GE(fd, 0);
  const std::string stale = dir / ".song.mp3.sondel-part-AbC123";
  WriteFile(stale, "left by a killed run");
  WriteFile(dir / ".other.mp3.sondel-part-AbC123", "another name's");
  WriteFile(dir / ".song.mp3.sondel-part-AbC123.keep", "not a temporary's name");
  RemoveStaleTempFiles(target);
  EXPECT_EQ(Names(dir.Path()),
            (std::set<std::string>{fs::path(held).filename().string(), ".other.mp3.sondel-part-AbC123",
                                   ".song.mp3.sondel-part-AbC123.keep"}));
  // A second writer of the name leaves the first one's file alone.
  std::string second;
  int fd2 = CreateTempFileBeside(target, second);
  ASSERT_GE(fd2, 0);
  EXPECT_NE(second, held);
  EXPECT_TRUE(fs::exists(held));
  EXPECT_NE(Inode(held), 0u);
  close(fd);
  close(fd2);
  // Both writers gone: their files are stale now.
  RemoveStaleTempFiles(target);
  EXPECT_FALSE(fs::exists(held));
  EXPECT_FALSE(fs::exists(second));
}

} // namespace
