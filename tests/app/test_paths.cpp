// Where the programs find their data and the optional LibAV folder: beside
// themselves (the build folder) first, then in the installed tree.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/AppPaths.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

TEST(AppPaths, DataAndLibraryFoldersBesideTheProgramsOrInTheInstalledTree) {
  struct TCase {
    const char* Name;
    bool Beside, Installed;
    bool ExpectInstalled;
  };
  // Installed folders are chosen only when nothing is beside the programs; with neither, the
  // beside paths come back so a message can name where the data was looked for.
  const TCase cases[] = {
      {"beside only", true, false, false},
      {"installed only", false, true, true},
      {"both: beside wins", true, true, false},
      {"neither: beside, for the message", false, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    // The installed paths are bin joined with the SONDEL_DATA_FROM_BIN and SONDEL_LIBAV_FROM_BIN
    // macros and then normalized, so they resolve inside the temporary folder and compare as plain
    // strings.
    fs::path bin = dir.Path() / "prefix" / "bin";
    fs::create_directories(bin);
    fs::path besideData = bin / "sondel-profiles", besideLibs = bin / "LibAV";
    fs::path installedData = (bin / SONDEL_DATA_FROM_BIN).lexically_normal();
    fs::path installedLibs = (bin / SONDEL_LIBAV_FROM_BIN).lexically_normal();
    if (c.Beside) fs::create_directories(besideData), fs::create_directories(besideLibs);
    if (c.Installed) fs::create_directories(installedData), fs::create_directories(installedLibs);

    // The program folder is passed with a trailing "/"; ProfilesFolder keeps one, while the file
    // and LibAV paths have none.
    TAppPaths paths{bin.string() + "/"};
    fs::path data = c.ExpectInstalled ? installedData : besideData;
    EXPECT_EQ(paths.ProfilesFolder(), data.string() + "/");
    EXPECT_EQ(paths.ProfileSetFile(), (data / "formats.dat").string());
    EXPECT_EQ(paths.LogoPicture(), (data / "logo.bmp").string());
    EXPECT_EQ(paths.LibAVFolder(), (c.ExpectInstalled ? installedLibs : besideLibs).string());
  }
}

// Only one of the two folders installed: each is looked up on its own.
TEST(AppPaths, TheTwoFoldersAreLookedUpIndependently) {
  TTempDir dir;
  fs::path bin = dir.Path() / "bin";
  // LibAV only beside, profiles only installed: each folder falls back without the other.
  fs::create_directories(bin / "LibAV");
  fs::path installedData = (bin / SONDEL_DATA_FROM_BIN).lexically_normal();
  fs::create_directories(installedData);
  TAppPaths paths{bin.string() + "/"};
  EXPECT_EQ(paths.ProfilesFolder(), installedData.string() + "/");
  EXPECT_EQ(paths.LibAVFolder(), (bin / "LibAV").string());
}
