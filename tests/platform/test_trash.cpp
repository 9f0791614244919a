// Moving files to the trash in a private home: the trashed file and its
// .trashinfo, a second file of the same name beside the first, and a file
// that cannot be trashed staying where it is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Trash.h"
#include "tests/support/TestSupport.h"

using testsupport::ReadFile;
using testsupport::TTempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

TEST(Trash, MovesFilesWithTheirOriginalPathAndKeepsBothOfOneName) {
  TTempDir temp;
  const fs::path home = temp.Path();
  // HOME and XDG_DATA_HOME point into the temporary folder, so the trash lands in data/Trash
  // there.
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  fs::create_directories(home / "music" / "a");
  fs::create_directories(home / "music" / "b");
  const std::string first = home / "music" / "a" / "song.flac";
  const std::string second = home / "music" / "b" / "song.flac";
  WriteFile(first, "first");
  WriteFile(second, "second");

  // Both files are named song.flac; each must move and leave its folder.
  for (const std::string& f : {first, second}) {
    TTrashResult r = MoveToTrash(f);
    EXPECT_TRUE(r.Moved) << r.Reason;
    EXPECT_FALSE(fs::exists(f));
  }
  const fs::path trash = home / "data" / "Trash";
  std::vector<std::string> contents;
  // Files are compared by content, since the name the second one gets in the trash is not checked.
  for (auto& e : fs::directory_iterator(trash / "files")) contents.push_back(ReadFile(e.path()));
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"first", "second"}));
  int infos = 0;
  for (auto& e : fs::directory_iterator(trash / "info")) {
    std::string info = ReadFile(e.path());
    EXPECT_NE(info.find("[Trash Info]"), std::string::npos) << info;
    EXPECT_NE(info.find("DeletionDate="), std::string::npos) << info;
    // Each info file must name one of the two full original paths.
    EXPECT_TRUE(info.find("Path=" + first) != std::string::npos ||
                info.find("Path=" + second) != std::string::npos)
        << info;
    ++infos;
  }
  // Two info files, one per trashed file.
  EXPECT_EQ(infos, 2);

  // A file that never existed stays unmoved and comes with a reason.
  TTrashResult missing = MoveToTrash(home / "music" / "gone.flac");
  EXPECT_FALSE(missing.Moved);
  EXPECT_FALSE(missing.Reason.empty());
}
