// A new user's first session with the real application on a real X server
// (Xvfb) under a window manager (openbox), driven by keyboard and window
// commands (xdotool) as a user drives it: resize the window, add files
// through the open dialog with its "All supported media" filter, convert,
// add a folder and cancel a second run, open the events log, quit. Every
// step leaves a picture in <build>/screenshots/newuser-*.png. A second run
// makes MP3s of WAV files with the padlock unlocked, then a named merge.
#include <gtest/gtest.h>

#include <QImage>
#include <QPoint>
#include <QSet>

#include "tests/app/qt_desktop.h"

using namespace desktoptest;

namespace {

// Where the merge box and the merged file's name lie from the padlock at
// the window's first size (as the pictures of the run show them).
constexpr int MergeBoxLeft = -141, MergeBoxBelow = 203;
constexpr int MergedNameLeft = -69, MergedNameBelow = 246;

// The middle of the pixels of AColour in a picture of the screen (-1, -1
// when there are none).
QPoint FindColour(const std::string& APicture, QRgb AColour) {
  QImage img(QString::fromStdString(APicture));
  long sx = 0, sy = 0, n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if ((img.pixel(x, y) & 0xFFFFFF) == (AColour & 0xFFFFFF)) sx += x, sy += y, ++n;
  return n ? QPoint(int(sx / n), int(sy / n)) : QPoint(-1, -1);
}

void Click(const QPoint& AAt) {
  XDo({"mousemove", "--sync", std::to_string(AAt.x()), std::to_string(AAt.y())});
  Pause(150);
  XDo({"click", "1"});
  Pause(300);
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

// "Make MP3s of these WAVs": three WAV files, the padlock unlocks the
// profile box, MP3 for all, the outputs read back as MP3; then the files
// merged into one file of a typed name.
TEST(NewUser, WavFilesBecomeMp3AndAMergeTakesItsName) {
  for (const char* p : {"Xvfb", "openbox", "xdotool", "import"})
    if (!Have(p)) GTEST_SKIP() << p << " is not installed";
  const char* bin = std::getenv("SONDEL_TEST_BIN");
  fs::path binDir = bin ? bin : ".";
  fs::path shots = (binDir / ".." / "screenshots").lexically_normal();
  fs::create_directories(shots);
  TTempDir home;
  fs::path music = home.Path() / "Music", out = home.Path() / "Converted";
  for (const fs::path& p : {music, out}) fs::create_directories(p);
  int hz = 330;
  for (const char* name : {"one.wav", "two.wav", "three.wav"})
    MakeMedia({"-f", "lavfi", "-i", fmt::format("sine=frequency={}:duration=2", hz += 110), "-ac", "2",
               (music / name).string()});
  UseHome(home.Path(), out, music);
  TDesktop desk;
  ASSERT_TRUE(desk.Start((home.Path() / "x.log").string()));
  auto shoot = [&](const std::string& AName) {
    Pause(400);
    std::string file = (shots / ("newuser-mp3-" + AName + ".png")).string();
    auto r = RunProgram({"import", "-display", desk.Display, "-window", "root", file}, 30);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    return file;
  };
  TChild app({(binDir / "sondel").string()}, (home.Path() / "sondel.log").string());
  std::string main = WaitWindow("Tavrik Sondel");
  ASSERT_FALSE(main.empty()) << ReadFile(home.Path() / "sondel.log");

  Keys(main, {"ctrl+o"});
  std::string dialog = WaitWindow("Open file");
  ASSERT_FALSE(dialog.empty());
  XDo({"windowactivate", "--sync", dialog});
  Type("\"one.wav\" \"two.wav\" \"three.wav\"");
  Keys(dialog, {"Return"});
  ASSERT_TRUE(WaitFor([&] { return FindWindow("Open file").empty(); }, 10));
  Pause(1000);
  // Locked: the padlock (closed, gold) beside the greyed profile box.
  QPoint padlock = FindColour(shoot("01-wavs-added"), qRgb(0xC8, 0x96, 0x1E));
  ASSERT_GE(padlock.x(), 0) << "no closed padlock on the screen";

  Click(padlock);
  // Unlocked: the open padlock (green) in its place.
  QPoint open = FindColour(shoot("02-unlocked"), qRgb(0x9A, 0xB8, 0x6A));
  EXPECT_LT((open - padlock).manhattanLength(), 8) << "no open padlock where the closed one was";
  // The profile box left of it: MP3 is the item after FLAC.
  Click(padlock - QPoint(60, 0));
  Keys(main, {"Down", "Return"});
  shoot("03-mp3-chosen");

  Keys(main, {"alt+f", "s"});
  std::string conversion = WaitWindow("Conversion");
  ASSERT_FALSE(conversion.empty());
  ASSERT_TRUE(WaitFor([&] {
    return fs::exists(out / "one.mp3") && fs::exists(out / "two.mp3") && fs::exists(out / "three.mp3");
  }));
  Pause(1000);
  shoot("04-mp3-summary");
  for (const char* name : {"one.mp3", "two.mp3", "three.mp3"}) {
    EXPECT_EQ(Codec((out / name).string()), "mp3") << name;
    EXPECT_NEAR(Seconds((out / name).string()), 2, 0.1) << name;
  }
  EXPECT_FALSE(fs::exists(out / "one.flac"));
  Keys(conversion, {"Escape"});
  ASSERT_TRUE(WaitFor([&] { return FindWindow("Conversion").empty(); }, 10));

  // Merge, with a name typed into the field that appears.
  Click(padlock + QPoint(MergeBoxLeft, MergeBoxBelow));
  shoot("05-merge-checked");
  Click(padlock + QPoint(MergedNameLeft, MergedNameBelow));
  Keys(main, {"ctrl+a"});
  Type("Morning walk");
  shoot("06-merge-named");
  Keys(main, {"alt+f", "s"});
  conversion = WaitWindow("Conversion");
  ASSERT_FALSE(conversion.empty());
  ASSERT_TRUE(WaitFor([&] { return fs::exists(out / "Morning walk.mp3"); }));
  Pause(1000);
  shoot("07-merge-summary");
  EXPECT_EQ(Codec((out / "Morning walk.mp3").string()), "mp3");
  EXPECT_NEAR(Seconds((out / "Morning walk.mp3").string()), 6, 0.15);
  Keys(conversion, {"Escape"});
  ASSERT_TRUE(WaitFor([&] { return FindWindow("Conversion").empty(); }, 10));
  Keys(main, {"ctrl+q"});
  int status = -1;
  ASSERT_TRUE(WaitFor([&] { return app.Ended(&status); }, 30));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string settings = ReadFile((home.Path() / ".config/Tavrik/Tavrik Sondel.conf").string());
  EXPECT_NE(settings.find("profilelock=0"), std::string::npos) << settings;
  EXPECT_NE(settings.find("mergedname=Morning walk"), std::string::npos) << settings;
}
