/*
 * Loads the media libraries at run time with dlopen and fills the shared function table FF from
 * each library's symbol list, keeping a status and reference count per library under FLock. Load
 * widens a request to its dependencies in a fixed order, loads each one, and on any failure
 * unloads the ones this call loaded in reverse; Unload walks the same closure backwards. The log
 * installer runs outside the lock once the utility library is first loaded. The file also saves
 * and sets the floating-point environment, and keeps a registry of per-thread interrupt procedures
 * that the libraries' I/O interrupt callback asks.
 */
#include "medialib/FFLoad.h"

#include <dlfcn.h>
#include <fenv.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <stdexcept>

#include <fmt/printf.h>

namespace {

// Pairs a symbol name with the address of its FF pointer, so that loading and unloading can fill
// or clear every pointer of a library without naming it.
struct TSlot {
  const char* Name;
  void** Var;
};

// Expands each function name of a SONDEL_*_FUNCS list into a TSlot with a trailing comma, turning
// the list into an initializer list.
#define SONDEL_FF_SLOT(name) TSlot{#name, reinterpret_cast<void**>(&FF.name)},

// The lists are built once, on the first call; a virtual library such as avCore gets the empty
// list, so it has no symbols to fill or clear.
const std::vector<TSlot>& Slots(TLibrary ALib) {
  static const std::vector<TSlot> util{SONDEL_AVUTIL_FUNCS(SONDEL_FF_SLOT)};
  static const std::vector<TSlot> swr{SONDEL_SWRESAMPLE_FUNCS(SONDEL_FF_SLOT)};
  static const std::vector<TSlot> sws{SONDEL_SWSCALE_FUNCS(SONDEL_FF_SLOT)};
  static const std::vector<TSlot> codec{SONDEL_AVCODEC_FUNCS(SONDEL_FF_SLOT)};
  static const std::vector<TSlot> format{SONDEL_AVFORMAT_FUNCS(SONDEL_FF_SLOT)};
  static const std::vector<TSlot> filter{SONDEL_AVFILTER_FUNCS(SONDEL_FF_SLOT)};
  static const std::vector<TSlot> device{SONDEL_AVDEVICE_FUNCS(SONDEL_FF_SLOT)};
  static const std::vector<TSlot> none;
  switch (ALib) {
  case avUtil:
    return util;
  case swResample:
    return swr;
  case swScale:
    return sws;
  case avCodec:
    return codec;
  case avFormat:
    return format;
  case avFilter:
    return filter;
  case avDevice:
    return device;
  default:
    return none;
  }
}

struct TLibInfo {
  const char* Name; // base name; null for the virtual libraries
  int Major;
  const char* VersionFunc;
};

// Major is the version compiled against; LoadOne rejects a library file that reports any other
// major.
TLibInfo Info(TLibrary ALib) {
  switch (ALib) {
  case avUtil:
    return {"avutil", LIBAVUTIL_VERSION_MAJOR, "avutil_version"};
  case swResample:
    return {"swresample", LIBSWRESAMPLE_VERSION_MAJOR, "swresample_version"};
  case swScale:
    return {"swscale", LIBSWSCALE_VERSION_MAJOR, "swscale_version"};
  case avCodec:
    return {"avcodec", LIBAVCODEC_VERSION_MAJOR, "avcodec_version"};
  case avFormat:
    return {"avformat", LIBAVFORMAT_VERSION_MAJOR, "avformat_version"};
  case avFilter:
    return {"avfilter", LIBAVFILTER_VERSION_MAJOR, "avfilter_version"};
  case avDevice:
    return {"avdevice", LIBAVDEVICE_VERSION_MAJOR, "avdevice_version"};
  default:
    return {nullptr, -1, nullptr};
  }
}

// Dependency order: a library's dependencies come before it, so that each
// copy in the library folder binds to the copies already loaded.
constexpr TLibrary LoadOrder[] = {avUtil, swResample, swScale, avCodec, avFormat, avFilter, avDevice};

// Only direct and indirect dependencies are listed; avCore stands for avUtil alone.
TLibraries Dependencies(TLibrary ALib) {
  switch (ALib) {
  case avCore:
    return {avUtil};
  case swResample:
    return {avUtil};
  case swScale:
    return {avUtil};
  case avCodec:
    return {avUtil, swResample};
  case avFormat:
    return {avUtil, swResample, avCodec};
  case avFilter:
    return {avUtil, swResample, swScale, avCodec, avFormat};
  case avDevice:
    return {avUtil, swResample, swScale, avCodec, avFormat, avFilter};
  default:
    return {};
  }
}

// The closure of ALibs in load order (virtual libraries dropped).
std::vector<TLibrary> Closure(TLibraries ALibs) {
  // Requested libraries plus their dependencies; filtering by LoadOrder then drops virtual ones
  // and sorts the rest. Example: {avFormat} gives avUtil, swResample, avCodec, avFormat.
  TLibraries all = ALibs;
  for (int l = 0; l < LibraryCount; ++l)
    if (ALibs.Has(TLibrary(l))) all = all + Dependencies(TLibrary(l));
  std::vector<TLibrary> r;
  for (auto l : LoadOrder)
    if (all.Has(l)) r.push_back(l);
  return r;
}

bool IsReal(TLibrary ALib) {
  return Info(ALib).Name != nullptr;
}

// dlerror gives null when nothing was recorded since the last call, hence the fallback text.
std::string LastDlError() {
  const char* e = dlerror();
  return e ? e : "unknown error";
}

} // namespace

// The folder of the running executable, read from /proc/self/exe; "." when that link cannot be
// read.
std::string ApplicationFolder() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return ".";
  return p.parent_path().string();
}

// Where the install rules put the LibAV folder, relative to the programs.
#ifndef SONDEL_LIBAV_FROM_BIN
#define SONDEL_LIBAV_FROM_BIN "../lib/sondel/LibAV"
#endif

// The LibAV folder beside the program wins; the installed folder is used only when that one is
// missing and the installed one exists. Example: with the default relative path, /usr/bin gives
// /usr/lib/sondel/LibAV.
std::string LibraryFolderFor(const std::string& AAppFolder) {
  namespace fs = std::filesystem;
  fs::path app = AAppFolder.empty() ? fs::path(".") : fs::path(AAppFolder);
  fs::path beside = app / "LibAV";
  fs::path installed = (app / SONDEL_LIBAV_FROM_BIN).lexically_normal();
  std::error_code ec;
  if (!fs::is_directory(beside, ec) && fs::is_directory(installed, ec)) return installed.string();
  return beside.lexically_normal().string();
}

// ---------------------------------------------------------------------------
std::string TFFLoader::FileName(TLibrary ALibrary) {
  auto info = Info(ALibrary);
  if (!info.Name) return {};
  return fmt::format("lib{}.so.{}", info.Name, info.Major);
}

TFFLoader& FFLoader() {
  // Built once, on first use; the floating-point environment is set up before any library can be
  // loaded.
  static TFFLoader* loader = [] {
    InitFPEnvironment();
    auto l = new TFFLoader; // lives to process end: library threads may still call into it
    l->SetLibraryPath(LibraryFolderFor(ApplicationFolder()));
    return l;
  }();
  return *loader;
}

std::string TFFLoader::LastErrMsg() const {
  std::lock_guard lock(FLock);
  return FLastErrMsg;
}

std::string TFFLoader::LibraryPath() const {
  std::lock_guard lock(FLock);
  return FLibraryPath;
}

void TFFLoader::SetLibraryPath(const std::string& APath) {
  std::lock_guard lock(FLock);
  FLibraryPath = APath;
}

void TFFLoader::SetLogInstaller(std::function<void()> AInstaller) {
  std::function<void()> now;
  {
    std::lock_guard lock(FLock);
    FLogInstaller = std::move(AInstaller);
    // The installer runs at once only when the utility library is already loaded, and only after
    // FLock is released.
    if (FStatus[avUtil].Fixuped && InstallLogger) now = FLogInstaller;
  }
  if (now) now();
}

std::string TFFLoader::LoadedFrom(TLibrary ALibrary) const {
  std::lock_guard lock(FLock);
  return FStatus[ALibrary].Path;
}

int TFFLoader::LoadCount(TLibrary ALibrary) const {
  std::lock_guard lock(FLock);
  // avCore reports avUtil's count; other virtual libraries always report 1.
  if (ALibrary == avCore) return FStatus[avUtil].Count;
  if (!IsReal(ALibrary)) return 1;
  return FStatus[ALibrary].Count;
}

// Called with FLock held. A loaded library only gains a count; otherwise the file in the library
// folder is tried when it exists there, else the bare file name, left to the system's search path.
bool TFFLoader::LoadOne(TLibrary ALib) {
  auto& st = FStatus[ALib];
  if (st.Fixuped) {
    ++st.Count;
    return true;
  }
  auto info = Info(ALib);
  std::string file = FileName(ALib);
  std::string folder = FLibraryPath;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  std::string full = folder + file;
  struct stat sb {};
  bool fromFolder = !FLibraryPath.empty() && stat(full.c_str(), &sb) == 0;
  // Clears any earlier error so that LastDlError reports this dlopen.
  dlerror();
  // RTLD_NODELETE: after the last unload the function table is cleared and
  // the handle closed, but the code stays mapped. The libraries keep
  // start-up allocations and may leave helper threads or registered
  // callbacks behind that must never jump into unmapped code.
  void* handle = dlopen(fromFolder ? full.c_str() : file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    FLastErrMsg = fmt::sprintf("Load library %s error: %s", fromFolder ? full : file, LastDlError());
    return false;
  }
  st.Handle = handle;
  st.Path = fromFolder ? full : file;
  // The version first: we read structure fields directly, so another major
  // version must never be used.
  try {
    dlerror();
    // The version function packs the major number in bits 16 and up, so shifting by 16 gives it.
    auto version = reinterpret_cast<unsigned (*)()>(dlsym(handle, info.VersionFunc));
    if (!version)
      throw std::runtime_error(
          fmt::sprintf("Load function %s@%s error: %s", info.VersionFunc, st.Path, LastDlError()));
    int major = int(version() >> 16);
    if (major != info.Major)
      throw std::runtime_error(
          fmt::sprintf("Load library %s error: %s", st.Path,
                       fmt::sprintf("major version %d found, %d required", major, info.Major)));
    // Every symbol in the list is required: one missing fails the whole library.
    for (auto& slot : Slots(ALib)) {
      dlerror();
      void* p = dlsym(handle, slot.Name);
      if (!p)
        throw std::runtime_error(
            fmt::sprintf("Load function %s@%s error: %s", slot.Name, st.Path, LastDlError()));
      *slot.Var = p;
    }
    // Run only after every pointer of the library is set, since they call through FF.
    if (ALib == avDevice) FF.avdevice_register_all();
    if (ALib == avFormat) FF.avformat_network_init();
    st.Fixuped = true;
    st.Count = 1;
  } catch (const std::exception& e) {
    FLastErrMsg = e.what();
    for (auto& slot : Slots(ALib)) *slot.Var = nullptr;
    dlclose(handle);
    st = TStatus{};
    return false;
  }
  return true;
}

// Counts down; only when the count reaches zero are the library's hooks undone, its pointers
// cleared and its handle closed.
void TFFLoader::UnloadOne(TLibrary ALib) {
  auto& st = FStatus[ALib];
  // Unloading a library that is not loaded does nothing.
  if (st.Count <= 0) return;
  if (--st.Count > 0) return;
  if (ALib == avUtil && FF.av_log_set_callback && FF.av_log_default_callback)
    FF.av_log_set_callback(FF.av_log_default_callback);
  if (ALib == avFormat && FF.avformat_network_deinit) FF.avformat_network_deinit();
  for (auto& slot : Slots(ALib)) *slot.Var = nullptr;
  st.Fixuped = false;
  if (st.Handle) dlclose(st.Handle);
  st = TStatus{};
}

bool TFFLoader::Load(TLibrary ALibrary) {
  return Load(TLibraries{ALibrary});
}

bool TFFLoader::Load(TLibraries ALibraries) {
  if (ALibraries.Empty()) throw std::logic_error("TFFLoader::Load: empty library set");
  std::function<void()> installer;
  {
    std::lock_guard lock(FLock);
    // Recorded so the log installer runs only on the change from not loaded to loaded.
    bool utilBefore = FStatus[avUtil].Fixuped;
    std::vector<TLibrary> done;
    for (auto lib : Closure(ALibraries)) {
      if (!LoadOne(lib)) {
        // Rolls back in reverse order just the libraries this call loaded; for those loaded
        // before, this only takes back the count it added.
        for (auto it = done.rbegin(); it != done.rend(); ++it) UnloadOne(*it);
        return false;
      }
      done.push_back(lib);
    }
    if (!utilBefore && FStatus[avUtil].Fixuped && InstallLogger) installer = FLogInstaller;
  }
  if (installer) installer();
  return true;
}

// avCore is loaded when avUtil is; other virtual libraries always count as loaded.
bool TFFLoader::Loaded(TLibrary ALibrary) const {
  std::lock_guard lock(FLock);
  if (ALibrary == avCore) return FStatus[avUtil].Fixuped;
  if (!IsReal(ALibrary)) return true;
  return FStatus[ALibrary].Fixuped && FStatus[ALibrary].Handle;
}

bool TFFLoader::Loaded(TLibraries ALibraries) const {
  if (ALibraries.Empty()) throw std::logic_error("TFFLoader::Loaded: empty library set");
  for (int l = 0; l < LibraryCount; ++l)
    if (ALibraries.Has(TLibrary(l)) && !Loaded(TLibrary(l))) return false;
  return true;
}

void TFFLoader::Unload(TLibrary ALibrary) {
  Unload(TLibraries{ALibrary});
}

void TFFLoader::Unload(TLibraries ALibraries) {
  if (ALibraries.Empty()) throw std::logic_error("TFFLoader::Unload: empty library set");
  std::lock_guard lock(FLock);
  auto libs = Closure(ALibraries);
  // Reverse load order: dependents are unloaded before what they depend on.
  for (auto it = libs.rbegin(); it != libs.rend(); ++it) UnloadOne(*it);
}

void TFFLoader::UnloadAll() {
  std::lock_guard lock(FLock);
  for (auto it = std::rbegin(LoadOrder); it != std::rend(LoadOrder); ++it) {
    // The count is capped at 1 so that one UnloadOne releases the library however many times it
    // was loaded.
    FStatus[*it].Count = std::min(FStatus[*it].Count, 1);
    UnloadOne(*it);
  }
}

// ---------------------------------------------------------------------------
namespace {
fenv_t GSavedEnv;
bool GEnvSaved = false;
} // namespace

// Saves the caller's environment once, turns off floating-point traps on glibc and sets
// round-to-nearest; a second call does nothing until RestoreFPEnvironment puts the saved one back.
void InitFPEnvironment() {
  if (GEnvSaved) return;
  fegetenv(&GSavedEnv);
  GEnvSaved = true;
#if defined(__GLIBC__)
  fedisableexcept(FE_ALL_EXCEPT);
#endif
  fesetround(FE_TONEAREST);
}

void RestoreFPEnvironment() {
  if (!GEnvSaved) return;
  fesetenv(&GSavedEnv);
  GEnvSaved = false;
}

// ---------------------------------------------------------------------------
void TInterruptCB::Add(uint32_t AThreadID, void* ASender, TInterruptProc AInterrupt) {
  std::lock_guard lock(FLock);
  for (auto& e : FList)
    if (e.ThreadID == AThreadID && e.Sender == ASender && e.Proc == AInterrupt) return;
  FList.push_back({AThreadID, ASender, AInterrupt});
}

void TInterruptCB::Remove(uint32_t AThreadID, void* ASender, TInterruptProc AInterrupt) {
  std::lock_guard lock(FLock);
  // Removes only the first matching entry.
  for (auto it = FList.begin(); it != FList.end(); ++it)
    if (it->ThreadID == AThreadID && it->Sender == ASender && it->Proc == AInterrupt) {
      FList.erase(it);
      return;
    }
}

// Only the first entry listed for the thread is asked; later ones for that thread are never
// called.
bool TInterruptCB::Interrupt(uint32_t AThreadID) {
  // Held during the call so that an entry cannot be removed (and its sender
  // destroyed) while it is being asked.
  std::lock_guard lock(FLock);
  for (auto& e : FList)
    if (e.ThreadID == AThreadID) return e.Proc(e.Sender);
  return false;
}

void TInterruptCB::Clear() {
  std::lock_guard lock(FLock);
  FList.clear();
}

size_t TInterruptCB::Count() const {
  std::lock_guard lock(FLock);
  return FList.size();
}

TInterruptCB& InterruptCB() {
  static TInterruptCB* registry = new TInterruptCB; // outlives library threads
  return *registry;
}

// The kernel's thread id, the same kind of value callers pass to Add.
uint32_t CurrentThreadID() {
  return static_cast<uint32_t>(syscall(SYS_gettid));
}

namespace {
// Returns 1 when the calling thread's procedure asks to stop, which makes the library abort its
// blocking I/O.
int InterruptCallback(void*) {
  return InterruptCB().Interrupt(CurrentThreadID()) ? 1 : 0;
}
} // namespace

// The opaque pointer is null: the entry is found by the calling thread's id.
AVIOInterruptCB FFInterruptCB() {
  return AVIOInterruptCB{InterruptCallback, nullptr};
}
