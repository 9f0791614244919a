/*
 * Works out where the program's data, libraries and per-user files live, and loads the media
 * libraries the encoder needs. Data and library folders are found from the application folder; the
 * per-user ones are built from the documents folder or the settings file's folder.
 */
#include "app/AppPaths.h"

#include <filesystem>

#include "medialib/FFLoad.h"
#include "platform/Settings.h"

// Where the install rules put the data, relative to the programs.
#ifndef SONDEL_DATA_FROM_BIN
#define SONDEL_DATA_FROM_BIN "../share/sondel"
#endif

std::string TAppPaths::DataFolderFor(const std::string& AAppFolder) {
  namespace fs = std::filesystem;
  // An empty folder becomes ".", so the paths stay relative to the working folder rather than the
  // root.
  fs::path app = AAppFolder.empty() ? fs::path(".") : fs::path(AAppFolder);
  fs::path beside = app / "sondel-profiles";
  fs::path installed = (app / SONDEL_DATA_FROM_BIN).lexically_normal();
  std::error_code ec;
  // An error on either check counts as not a folder, so the result falls back to the
  // beside-the-programs folder. Example: app "/usr/bin/" with no "/usr/bin/sondel-profiles" but an
  // existing "/usr/share/sondel" gives "/usr/share/sondel/".
  fs::path found = !fs::is_directory(beside, ec) && fs::is_directory(installed, ec) ? installed : beside;
  std::string s = found.lexically_normal().string();
  // Callers append file names directly, so the result always ends with '/'.
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

std::string TAppPaths::LibAVFolderFor(const std::string& AAppFolder) {
  return LibraryFolderFor(AAppFolder);
}

std::string RunningAppFolder() {
  std::string f = ApplicationFolder();
  if (f.empty() || f.back() != '/') f += '/';
  return f;
}

std::string UserProfileSetFile() {
  return (std::filesystem::path(DefaultSettingsFileName()).parent_path() / "Tavrik Sondel profiles.txt")
      .string();
}

std::string PerUserFolder(const std::string& ADocuments) {
  return ADocuments + "/Tavrik/Tavrik Sondel";
}

std::string PerUserOutputFolder(const std::string& ADocuments) {
  return PerUserFolder(ADocuments) + "/Output";
}

bool LoadMediaLibraries(const std::string& AFolder, std::string& AErrMsg) {
  TFFLoader& loader = FFLoader();
  loader.SetLibraryPath(AFolder);
  if (loader.Load(EncoderLibraries)) return true;
  // The loader's own message is kept; a generic one naming the folder is used only when it gives
  // none.
  AErrMsg = loader.LastErrMsg();
  if (AErrMsg.empty()) AErrMsg = "Cannot load the media libraries from " + AFolder;
  return false;
}

bool MediaLibrariesLoaded() {
  return FFLoader().Loaded(EncoderLibraries);
}
