// Where the application finds its data and the user's folders, and loading
// the media libraries at start-up.
#pragma once

#include <string>

// The data and library folders are looked for beside the programs (the
// build folder, or an unpacked tree) first, then in the installed tree
// around the bin folder (<prefix>/share/sondel/, <prefix>/lib/sondel/LibAV);
// both are found from AppFolder, so a moved tree keeps working.
struct TAppPaths {
  std::string AppFolder; // with a trailing separator

  // The folder of formats.dat, gs.bmp and logo.bmp, with a trailing separator.
  std::string ProfilesFolder() const { return DataFolderFor(AppFolder); }
  std::string ProfileSetFile() const { return ProfilesFolder() + "formats.dat"; }
  std::string GettingStartedPicture() const { return ProfilesFolder() + "gs.bmp"; }
  std::string LogoPicture() const { return ProfilesFolder() + "logo.bmp"; }
  // The user guide (the README as a page), written at build time.
  std::string UserGuide() const { return ProfilesFolder() + "guide.html"; }
  // The window's compiled translations (sondel_<lang>.qm).
  std::string TranslationsFolder() const { return ProfilesFolder() + "translations/"; }
  std::string LibAVFolder() const { return LibAVFolderFor(AppFolder); }

  // AAppFolder/sondel-profiles/ when it exists, else the installed tree's
  // share/sondel/ when that exists, else AAppFolder/sondel-profiles/.
  static std::string DataFolderFor(const std::string& AAppFolder);
  // The optional LibAV folder (see LibraryFolderFor in medialib/FFLoad.h).
  static std::string LibAVFolderFor(const std::string& AAppFolder);
};

// The folder of the running program, with a trailing separator.
std::string RunningAppFolder();

// documents + "/Tavrik/Tavrik Sondel" and its "/Output" subfolder.
std::string PerUserFolder(const std::string& ADocuments);
std::string PerUserOutputFolder(const std::string& ADocuments);

// The user's own profile set, beside the settings file:
// $XDG_CONFIG_HOME/Tavrik/Tavrik Sondel profiles.txt.
std::string UserProfileSetFile();

// Loads the media libraries the encoder needs from AFolder (else from the
// system's library path). False with AErrMsg set to the loader's message.
bool LoadMediaLibraries(const std::string& AFolder, std::string& AErrMsg);
bool MediaLibrariesLoaded();
