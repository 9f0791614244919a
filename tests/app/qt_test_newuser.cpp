// A new user's first session with the real application on a real X server
// (Xvfb) under a window manager (openbox), driven by keyboard and window
// commands (xdotool) as a user drives it: resize the window, add files
// through the open dialog with its "All supported media" filter, convert,
// add a folder and cancel a second run, open the events log, quit. Every
// step leaves a picture in <build>/screenshots/newuser-*.png.
#include <gtest/gtest.h>

#include <QImage>
#include <QSet>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// A program started by the test, ended by its id.
class TChild {
public:
  TChild(const std::vector<std::string>& AArgs, const std::string& ALog, int AKeepFd = -1) {
    FPid = fork();
    if (FPid == 0) {
      int log = open(ALog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
      }
      if (AKeepFd >= 0) fcntl(AKeepFd, F_SETFD, 0);
      std::vector<char*> argv;
      for (auto& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
  }
  ~TChild() { Stop(); }
  pid_t Pid() const { return FPid; }
  // Whether it has ended; its exit status then.
  bool Ended(int* AStatus = nullptr) {
    if (FPid <= 0) return true;
    int st = 0;
    if (waitpid(FPid, &st, WNOHANG) == FPid) {
      FPid = -1;
      FStatus = st;
    }
    if (AStatus) *AStatus = FStatus;
    return FPid <= 0;
  }
  void Stop() {
    if (Ended()) return;
    kill(FPid, SIGTERM);
    for (int i = 0; i < 100 && !Ended(); ++i) usleep(50'000);
    if (!Ended()) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
      FPid = -1;
    }
  }

private:
  pid_t FPid = -1;
  int FStatus = 0;
};

bool Have(const char* AProgram) {
  return std::system(fmt::format("command -v {} >/dev/null 2>&1", AProgram).c_str()) == 0;
}

void Pause(int AMs) {
  std::this_thread::sleep_for(std::chrono::milliseconds(AMs));
}

// Waits for a condition, giving up after ASeconds.
template <typename F> bool WaitFor(F ACondition, int ASeconds = 30) {
  for (int i = 0; i < ASeconds * 20; ++i) {
    if (ACondition()) return true;
    Pause(50);
  }
  return ACondition();
}

TRunResult XDo(const std::vector<std::string>& AArgs, int ATimeout = 30) {
  std::vector<std::string> args = {"xdotool"};
  args.insert(args.end(), AArgs.begin(), AArgs.end());
  return RunProgram(args, ATimeout);
}

// The ids of the visible windows titled exactly ATitle.
std::vector<std::string> FindWindows(const std::string& ATitle) {
  auto r = XDo({"search", "--onlyvisible", "--name", "^" + ATitle + "$"}, 10);
  std::vector<std::string> ids;
  if (r.ExitCode != 0) return ids;
  for (size_t at = 0; at < r.Out.size();) {
    size_t end = r.Out.find('\n', at);
    if (end == std::string::npos) end = r.Out.size();
    if (end > at) ids.push_back(r.Out.substr(at, end - at));
    at = end + 1;
  }
  return ids;
}

std::string FindWindow(const std::string& ATitle) {
  auto ids = FindWindows(ATitle);
  return ids.empty() ? std::string() : ids.front();
}

std::string WaitWindow(const std::string& ATitle, int ASeconds = 30) {
  std::string id;
  WaitFor([&] { return !(id = FindWindow(ATitle)).empty(); }, ASeconds);
  return id;
}

// Keys to the window with the focus, after giving it the focus.
void Keys(const std::string& AWindow, const std::vector<std::string>& AKeys) {
  XDo({"windowactivate", "--sync", AWindow}, 10);
  for (const std::string& k : AKeys) {
    XDo({"key", "--clearmodifiers", k});
    Pause(150);
  }
}

void Type(const std::string& AText) {
  XDo({"type", "--delay", "15", AText});
}

double Seconds(const std::string& AFile) {
  auto r =
      RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", AFile});
  return r.ExitCode == 0 ? std::atof(r.Out.c_str()) : -1;
}

} // namespace

TEST(NewUser, FirstSessionUnderAWindowManager) {
  for (const char* p : {"Xvfb", "openbox", "xdotool", "import"})
    if (!Have(p)) GTEST_SKIP() << p << " is not installed";
  const char* bin = std::getenv("SONDEL_TEST_BIN");
  fs::path binDir = bin ? bin : ".";
  fs::path shots = (binDir / ".." / "screenshots").lexically_normal();
  fs::create_directories(shots);
  for (const auto& e : fs::directory_iterator(shots))
    if (e.path().filename().string().rfind("newuser-", 0) == 0) fs::remove(e.path());

  // A fresh home with some music, and a folder of longer pieces.
  TTempDir home;
  fs::path music = home.Path() / "Music", album = home.Path() / "Album", out = home.Path() / "Converted";
  for (const fs::path& p : {music, album, out}) fs::create_directories(p);
  MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ac", "2", (music / "a.wav").string()});
  MakeMedia(
      {"-f", "lavfi", "-i", "sine=frequency=550:duration=2", "-c:a", "libopus", (music / "b.opus").string()});
  MakeMedia({"-f", "lavfi", "-i", "sine=frequency=660:duration=3", (music / "c.flac").string()});
  WriteFile((music / "readme.txt").string(), "not music");
  std::string longPiece = (album / "track 00.flac").string();
  MakeMedia({"-f", "lavfi", "-i", "sine=frequency=330:duration=90", "-ac", "2", longPiece});
  for (int i = 1; i < 24; ++i) fs::copy_file(longPiece, album / fmt::format("track {:02d}.flac", i));
  fs::create_directories(home.Path() / ".config/Tavrik");
  WriteFile((home.Path() / ".config/Tavrik/Tavrik Sondel.conf").string(),
            "[Tavrik Sondel]\nOutputPath=" + out.string() + "\nOpenAudioDialogPath=" + music.string() + "\n");
  std::string opened = (home.Path() / "opened.log").string();
  std::string shutdown = (home.Path() / "shutdown.log").string();
  WriteFile((home.Path() / "record.sh").string(), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$RECORD_TO\"\n");
  fs::permissions(home.Path() / "record.sh", fs::perms::owner_all);

  // The X server, its window manager, then the application.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string log = (home.Path() / "x.log").string();
  TChild xvfb(
      {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x900x24", "-nolisten", "tcp"}, log,
      fds[1]);
  close(fds[1]);
  char number[16] = {};
  ssize_t n = read(fds[0], number, sizeof number - 1);
  close(fds[0]);
  ASSERT_GT(n, 0) << ReadFile(log);
  std::string display = ":" + std::string(number, strcspn(number, "\n"));
  setenv("DISPLAY", display.c_str(), 1);
  TChild wm({"openbox", "--sm-disable"}, log);
  Pause(1000);

  auto shoot = [&](const std::string& AName) {
    Pause(400);
    std::string file = (shots / ("newuser-" + AName + ".png")).string();
    auto r = RunProgram({"import", "-display", display, "-window", "root", file}, 30);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    return file;
  };

  setenv("HOME", home.Path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.Path() / ".config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home.Path() / ".cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (home.Path() / ".local/share").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("RECORD_TO", opened.c_str(), 1);
  setenv("SONDEL_OPEN_CMD", (home.Path() / "record.sh").c_str(), 1);
  // Never the real shut-down.
  setenv("SONDEL_SHUTDOWN_CMD", "false", 1);
  TChild app({(binDir / "sondel").string()}, (home.Path() / "sondel.log").string());

  std::string main = WaitWindow("Tavrik Sondel");
  ASSERT_FALSE(main.empty()) << ReadFile(home.Path() / "sondel.log");
  shoot("01-first-start");

  // Resize the window: it grows.
  XDo({"windowsize", "--sync", main, "980", "680"});
  auto geometry = XDo({"getwindowgeometry", main});
  EXPECT_NE(geometry.Out.find("Geometry: 980x680"), std::string::npos) << geometry.Out;
  shoot("02-resized");

  // Ctrl+O, then the dialog: the list shows the media, not the text file.
  Keys(main, {"ctrl+o"});
  std::string dialog = WaitWindow("Open file");
  ASSERT_FALSE(dialog.empty());
  shoot("03-open-dialog");
  XDo({"windowactivate", "--sync", dialog});
  Type("\"a.wav\" \"b.opus\" \"c.flac\"");
  shoot("04-files-chosen");
  Keys(dialog, {"Return"});
  ASSERT_TRUE(WaitFor([&] { return FindWindow("Open file").empty(); }, 10));
  Pause(1000);
  shoot("05-files-added");

  // Start with the File menu's accelerators; the run ends with its summary.
  Keys(main, {"alt+f", "s"});
  std::string conversion = WaitWindow("Conversion");
  ASSERT_FALSE(conversion.empty());
  ASSERT_TRUE(WaitFor([&] {
    return fs::exists(out / "a.flac") && fs::exists(out / "b.flac") && fs::exists(out / "c.flac") &&
           fs::exists(opened);
  }));
  shoot("06-first-run-summary");
  EXPECT_NEAR(Seconds((out / "a.flac").string()), 2, 0.05);
  EXPECT_NEAR(Seconds((out / "b.flac").string()), 2, 0.05);
  EXPECT_NEAR(Seconds((out / "c.flac").string()), 3, 0.05);
  EXPECT_EQ(ReadFile(opened), out.string() + "\n");
  Keys(conversion, {"Escape"});
  ASSERT_TRUE(WaitFor([&] { return FindWindow("Conversion").empty(); }, 10));
  shoot("07-after-first-run");

  // A folder of longer pieces, and a second run cancelled half-way.
  Keys(main, {"ctrl+shift+o"});
  std::string folderDialog = WaitWindow("Add a folder");
  ASSERT_FALSE(folderDialog.empty());
  XDo({"windowactivate", "--sync", folderDialog});
  Keys(folderDialog, {"ctrl+a"});
  Type(album.string());
  Keys(folderDialog, {"Return"});
  ASSERT_TRUE(WaitFor([&] { return FindWindow("Add a folder").empty(); }, 10));
  Pause(1500);
  shoot("08-folder-added");
  Keys(main, {"alt+f", "s"});
  conversion = WaitWindow("Conversion");
  ASSERT_FALSE(conversion.empty());
  ASSERT_TRUE(WaitFor([&] { return fs::exists(out / "track 02.flac"); }, 60));
  shoot("09-second-run");
  Keys(conversion, {"Escape"});
  std::string question;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const std::string& id : FindWindows("Conversion"))
          if (id != conversion) question = id;
        return !question.empty();
      },
      10));
  shoot("10-cancel-question");
  Keys(question, {"alt+s"});
  Pause(1500);
  shoot("11-second-run-cancelled");
  int converted = 0;
  for (int i = 0; i < 24; ++i) {
    fs::path f = out / fmt::format("track {:02d}.flac", i);
    converted += fs::exists(f) && fs::file_size(f) > 0;
  }
  EXPECT_LT(converted, 24);
  conversion = FindWindow("Conversion");
  ASSERT_FALSE(conversion.empty());
  Keys(conversion, {"Escape"});
  ASSERT_TRUE(WaitFor([&] { return FindWindow("Conversion").empty(); }, 10));

  // The events log, by its key.
  Keys(main, {"ctrl+l"});
  std::string events = WaitWindow("Events Log");
  ASSERT_FALSE(events.empty());
  shoot("12-events-log");
  Keys(events, {"Escape"});
  ASSERT_TRUE(WaitFor([&] { return FindWindow("Events Log").empty(); }, 10));

  // Ctrl+Q ends the application, which keeps the window's size.
  Keys(main, {"ctrl+q"});
  int status = -1;
  ASSERT_TRUE(WaitFor([&] { return app.Ended(&status); }, 30));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string settings = ReadFile((home.Path() / ".config/Tavrik/Tavrik Sondel.conf").string());
  EXPECT_NE(settings.find("MainWindowWidth=980"), std::string::npos) << settings;
  EXPECT_FALSE(fs::exists(shutdown));

  // Every picture shows something.
  for (const auto& e : fs::directory_iterator(shots)) {
    if (e.path().filename().string().rfind("newuser-", 0) != 0) continue;
    QImage img(QString::fromStdString(e.path().string()));
    ASSERT_FALSE(img.isNull()) << e.path();
    QSet<QRgb> colours;
    for (int y = 0; y < img.height(); y += 7)
      for (int x = 0; x < img.width(); x += 7) colours.insert(img.pixel(x, y));
    EXPECT_GT(colours.size(), 10) << e.path();
  }
  wm.Stop();
  xvfb.Stop();
}
