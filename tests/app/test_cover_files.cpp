// Cover pictures copied next to the outputs, under each existing-file choice.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/CoverFiles.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Only the four names in want are expected. cover.jpeg, front.jpg, the hidden file, the text file
// and a directory with a .png name are all left out.
TEST(CoverFiles, WhichFilesAreCovers) {
  TTempDir d;
  for (auto n : {"cover.jpg", "Folder.JPG", "back.png", "scan.PNG", "cover.jpeg", "front.jpg", ".hidden.png",
                 "notes.txt"})
    WriteFile(d / n, "x");
  fs::create_directory(d / "dir.png");
  std::vector<std::string> want;
  // Expected in byte order, where capitals sort before lower case, so Folder.JPG comes first.
  for (auto n : {"Folder.JPG", "back.png", "cover.jpg", "scan.PNG"}) want.push_back(d / n);
  // A folder that does not exist gives an empty list rather than an error.
  EXPECT_EQ(CoverFilesIn(d.Path().string()), want);
  EXPECT_TRUE(CoverFilesIn(d / "missing").empty());
}

TEST(CoverFiles, AnExistingCoverUnderEachChoice) {
  TTempDir src, dst;
  WriteFile(src / "cover.jpg", "new front");
  // Fixes the source's mode so the mode check on a fresh copy has a known value to compare
  // against.
  chmod((src / "cover.jpg").c_str(), 0644);
  const auto now = fs::file_time_type::clock::now();
  struct TCase {
    TExistingFiles Policy;
    const char* Existing; // content of the file there; null: none
    bool Older;           // the file there is older than the source
    TCoverAction Action;
    const char* After;
  };
  // KeepBoth with a file already there keeps it and, as the directory count below shows, makes no
  // second file. Update replaces only a target older than the source.
  const TCase cases[] = {
      {TExistingFiles::KeepBoth, nullptr, false, TCoverAction::Copied, "new front"},
      {TExistingFiles::KeepBoth, "old", true, TCoverAction::Kept, "old"},
      {TExistingFiles::Skip, "old", true, TCoverAction::Kept, "old"},
      {TExistingFiles::Replace, "old", false, TCoverAction::Replaced, "new front"},
      {TExistingFiles::Update, "old", true, TCoverAction::Replaced, "new front"},
      {TExistingFiles::Update, "mine", false, TCoverAction::UpToDate, "mine"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(ExistingFilesName(c.Policy)) + " " + (c.Existing ? c.Existing : "none"));
    // Each case starts from an empty target folder.
    fs::remove_all(dst.Path());
    fs::create_directory(dst.Path());
    std::string target = dst / "cover.jpg";
    if (c.Existing) {
      WriteFile(target, c.Existing);
      // Both times are set from the same now, so only Older decides which file is newer.
      fs::last_write_time(src / "cover.jpg", now);
      fs::last_write_time(target, c.Older ? now - std::chrono::hours(1) : now + std::chrono::hours(1));
    }
    auto copies = CopyCoverFiles(src.Path().string(), dst.Path().string(), c.Policy);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].Source, src / "cover.jpg");
    EXPECT_EQ(copies[0].Target, target);
    EXPECT_EQ(copies[0].Action, c.Action);
    EXPECT_EQ(ReadFile(target), c.After);
    // Only the cover: no temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dst.Path()), fs::directory_iterator()), 1);
    if (c.Action == TCoverAction::Copied) {
      // A fresh copy must carry the source's permission bits.
      struct stat sb {};
      ASSERT_EQ(stat(target.c_str(), &sb), 0);
      EXPECT_EQ(sb.st_mode & 0777, 0644u);
    }
  }

  // A folder of the cover's name is never replaced.
  fs::remove_all(dst.Path());
  // A directory named like the cover is reported as Kept, even under Replace.
  fs::create_directories(dst / "cover.jpg");
  auto copies = CopyCoverFiles(src.Path().string(), dst.Path().string(), TExistingFiles::Replace);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].Action, TCoverAction::Kept);
  EXPECT_TRUE(fs::is_directory(dst / "cover.jpg"));

  // Into the source folder itself: nothing to do.
  EXPECT_TRUE(CopyCoverFiles(src.Path().string(), src / ".", TExistingFiles::Replace).empty());

  // A target that cannot be written is told.
  copies = CopyCoverFiles(src.Path().string(), dst / "missing", TExistingFiles::KeepBoth);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].Action, TCoverAction::Failed);
  EXPECT_EQ(copies[0].Message, "No such file or directory");
}

} // namespace
