// The real application on a real X server (Xvfb, openbox) as a screen
// reader and a keyboard user meet it: its accessible tree read from the
// AT-SPI registry on a private session bus (python3-pyatspi, as readers
// read it), and a whole session driven by keys alone (xdotool key, no
// pointer): add a folder, choose a profile, trim, convert, open the log.
#include <QImage>
#include <algorithm>
#include <QRegularExpression>
#include <QStringList>

#include "tests/app/qt_desktop.h"

using namespace desktoptest;

namespace {

fs::path BinDir() {
  const char* bin = std::getenv("SONDEL_TEST_BIN");
  return bin ? fs::path(bin) : fs::path(".");
}

fs::path SourceDir() {
  const char* src = std::getenv("SONDEL_SOURCE_DIR");
  return src ? fs::path(src) : fs::path(".");
}

// One object of the tree: its window, role, name, description, whether it
// takes the focus, its value.
struct TNode {
  QString Window, Role, Name, Description;
  bool Focusable = false;
  QString Value, Labels;
  // What a reader says the control is: its own label for a combo box (whose
  // name is its current item; the group around it labels it too), else its name.
  QString ReaderName() const {
    QString l = Role == "combo box" ? Labels.section('|', 0, 0).trimmed() : QString();
    if (l.endsWith(':')) l.chop(1);
    return l.isEmpty() ? Name : l;
  }
};

// A private session bus with the accessibility bus and its registry.
struct TReaderBus {
  std::unique_ptr<TChild> Bus, Launcher;
  bool Start(const std::string& ALog) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    Bus = std::make_unique<TChild>(std::vector<std::string>{"dbus-daemon", "--session", "--nofork",
                                                            "--nopidfile",
                                                            "--print-address=" + std::to_string(fds[1])},
                                   ALog, fds[1]);
    close(fds[1]);
    char address[512] = {};
    ssize_t n = read(fds[0], address, sizeof address - 1);
    close(fds[0]);
    if (n <= 0) return false;
    setenv("DBUS_SESSION_BUS_ADDRESS", std::string(address, strcspn(address, "\n")).c_str(), 1);
    Launcher = std::make_unique<TChild>(
        std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, ALog);
    // The registry answers (no such application) once the accessibility bus is up.
    return WaitFor([] { return Tree().ExitCode == 3; }, 20);
  }
  // What a reader sees of the application now.
  static TRunResult Tree(const std::string& AApp = "", int ASeconds = 1) {
    return RunProgram({"/usr/bin/python3", (SourceDir() / "tests/app/atspi_tree.py").string(),
                       AApp.empty() ? std::string("(none)") : AApp, std::to_string(ASeconds)},
                      60);
  }
  ~TReaderBus() {
    if (Launcher) Launcher->Stop();
    if (Bus) Bus->Stop();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
};

// The tree as a reader reads it; with AWindow and AButton, after pressing
// that button through the reader's interface.
std::vector<TNode> ReadTree(const std::string& AApp, const std::string& AWindow = "",
                            const std::string& AButton = "") {
  std::vector<TNode> nodes;
  std::vector<std::string> args = {"/usr/bin/python3", (SourceDir() / "tests/app/atspi_tree.py").string(),
                                   AApp, "20"};
  if (!AButton.empty()) args.insert(args.end(), {AWindow, AButton});
  auto r = RunProgram(args, 60);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  for (const QString& line : QString::fromStdString(r.Out).split('\n', Qt::SkipEmptyParts)) {
    QStringList f = line.split('\t');
    while (f.size() < 7) f << QString();
    nodes.push_back({f[0], f[1], f[2], f[3], f[4] == "focusable", f[5], f[6]});
  }
  return nodes;
}

// Reads the tree until ACondition holds of it, for up to ASeconds.
template <typename F>
bool WaitForTree(const std::string& AApp, std::vector<TNode>& ATree, F ACondition, int ASeconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(ASeconds);
  do {
    ATree = ReadTree(AApp);
    if (ACondition(ATree)) return true;
    Pause(300);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

const TNode* Find(const std::vector<TNode>& ANodes, const QString& AWindow, const QString& ARole,
                  const QString& AName) {
  for (const TNode& n : ANodes)
    if (n.Window == AWindow && n.Role == ARole && (n.Name == AName || n.ReaderName() == AName)) return &n;
  return nullptr;
}

// Every control of AWindow a user can reach has a role and a name.
void ExpectNamedControls(const std::vector<TNode>& ANodes, const QString& AWindow) {
  static const QStringList interactive = {"push button", "toggle button", "check box", "combo box",
                                          "slider",      "spin button",   "text",      "table",
                                          "page tab",    "radio button"};
  int controls = 0;
  for (const TNode& n : ANodes) {
    if (n.Window != AWindow || !n.Focusable || !interactive.contains(n.Role)) continue;
    ++controls;
    EXPECT_FALSE(n.ReaderName().trimmed().isEmpty())
        << AWindow.toStdString() << ": a " << n.Role.toStdString() << " without a name ("
        << n.Description.toStdString() << ")";
  }
  EXPECT_GT(controls, 2) << AWindow.toStdString();
}

std::string Dump(const std::vector<TNode>& ANodes) {
  std::string out;
  for (const TNode& n : ANodes)
    out += (n.Window + " | " + n.Role + " | " + n.Name + " | " + n.Description + " | " + n.Value + " | " +
            n.Labels + "\n")
               .toStdString();
  return out;
}

bool HaveReaderTools() {
  return Have("dbus-daemon") && fs::exists("/usr/libexec/at-spi-bus-launcher") &&
         std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") == 0;
}

} // namespace

TEST(DesktopAccess, ScreenReaderReadsEveryWindow) {
  for (const char* p : {"Xvfb", "openbox", "xdotool"})
    if (!Have(p)) GTEST_SKIP() << p << " is not installed";
  if (!HaveReaderTools()) GTEST_SKIP() << "dbus-daemon, at-spi2-core or python3-pyatspi is not installed";
  TTempDir home;
  fs::path music = home.Path() / "Music", out = home.Path() / "Converted";
  for (const fs::path& p : {music, out}) fs::create_directories(p);
  std::string a = (music / "a.wav").string(), longer = (music / "long.flac").string();
  MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-ac", "2", a});
  MakeMedia({"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "7200", longer});
  UseHome(home.Path(), out, music);
  std::string log = (home.Path() / "x.log").string();
  TDesktop desk;
  if (!desk.Start(log)) GTEST_SKIP() << "Xvfb did not start: " << ReadFile(log);
  TReaderBus bus;
  if (!bus.Start(log)) GTEST_SKIP() << "the accessibility bus did not start: " << ReadFile(log);
  setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
  TChild app({(BinDir() / "sondel").string(), longer, a}, (home.Path() / "sondel.log").string());
  unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
  const std::string appName = "Tavrik Sondel";
  std::string main = WaitWindow("Tavrik Sondel");
  ASSERT_FALSE(main.empty()) << ReadFile(home.Path() / "sondel.log");

  // The main window, once both files are rows of the list.
  std::vector<TNode> tree;
  ASSERT_TRUE(WaitForTree(appName, tree, [](auto& t) {
    return Find(t, "Tavrik Sondel", "table cell", "long.flac") != nullptr;
  })) << Dump(tree);
  ExpectNamedControls(tree, "Tavrik Sondel");
  const std::pair<const char*, const char*> mainControls[] = {{"push button", "Open file"},
                                                              {"push button", "Trim"},
                                                              {"push button", "Start"},
                                                              {"slider", "Position"},
                                                              {"slider", "Preview volume"},
                                                              {"combo box", "Output profile"},
                                                              {"spin button", "Volume, percent"},
                                                              {"text", "Output folder"},
                                                              {"table", "Files to convert"},
                                                              {"push button", "Stop"},
                                                              {"check box", "Merge output music to one file"},
                                                              {"combo box", "Codec"},
                                                              {"combo box", "Sample"},
                                                              {"check box", "Play"}};
  for (auto [role, name] : mainControls)
    EXPECT_TRUE(Find(tree, "Tavrik Sondel", role, name)) << role << " " << name << "\n" << Dump(tree);
  // Each row reads as its file, its output name and its state.
  for (const char* cell : {"a.wav", "a", "long.flac", "long", "Not converted yet"})
    EXPECT_TRUE(Find(tree, "Tavrik Sondel", "table cell", cell)) << cell << "\n" << Dump(tree);
  const TNode* volume = Find(tree, "Tavrik Sondel", "slider", "Preview volume");
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->Description, "100 percent");
  EXPECT_EQ(volume->Value, "128");

  // Tab from "Open file" (where the focus is since the start) reaches the
  // list; Down selects the short file. The trim window (Edit > Edit
  // Audio...): the handles are sliders that say their times.
  Keys(main, {"Tab", "Tab", "Tab", "Down"});
  Keys(main, {"alt+e", "e"});
  std::string trim = WaitWindow("Trim");
  ASSERT_FALSE(trim.empty());
  ASSERT_TRUE(WaitForTree(appName, tree, [](auto& t) {
    const TNode* end = Find(t, "Trim", "slider", "End of the part");
    return end && end->Description == "3 seconds of 3 seconds";
  })) << Dump(tree);
  ExpectNamedControls(tree, "Trim");
  const TNode* start = Find(tree, "Trim", "slider", "Start of the part");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->Description, "0 seconds of 3 seconds");
  const TNode* position = Find(tree, "Trim", "slider", "Position");
  ASSERT_TRUE(position);
  EXPECT_TRUE(QRegularExpression("^\\d+ seconds? of 3 seconds$").match(position->Description).hasMatch())
      << position->Description.toStdString();
  for (const char* name :
       {"Play full audio", "Stop", "Set start", "Start time", "Apply the start time", "OK"})
    EXPECT_TRUE(std::any_of(tree.begin(), tree.end(), [&](const TNode& n) {
      return n.Window == "Trim" && n.Name == name;
    })) << name;
  Keys(trim, {"Escape"});
  ASSERT_TRUE(WaitFor([&] { return FindWindow("Trim").empty(); }, 10));

  // The file information window, from the list's pop-up menu by keys (the
  // list has the focus again).
  Keys(main, {"shift+F10", "i"});
  std::string info = WaitWindow("File Information");
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(WaitForTree(appName, tree, [](auto& t) {
    return Find(t, "File Information", "label", "a.wav") != nullptr;
  })) << Dump(tree);
  EXPECT_TRUE(Find(tree, "File Information", "push button", "OK")) << Dump(tree);
  EXPECT_TRUE(Find(tree, "File Information", "text", "Details")) << Dump(tree);
  Keys(info, {"Escape"});
  ASSERT_TRUE(WaitFor([&] { return FindWindow("File Information").empty(); }, 10));

  // The progress window while the long file converts, paused through the
  // reader's interface.
  Keys(main, {"alt+f", "s"});
  std::string conversion = WaitWindow("Conversion");
  ASSERT_FALSE(conversion.empty());
  tree = ReadTree(appName, "Conversion", "Pause");
  EXPECT_TRUE(Find(tree, "Conversion", "push button", "Resume")) << Dump(tree);
  EXPECT_TRUE(std::any_of(tree.begin(), tree.end(), [](const TNode& n) {
    return n.Window == "Conversion" && n.Role == "label" &&
           QRegularExpression("^File [12] of 2$").match(n.Name).hasMatch();
  })) << Dump(tree);
  ExpectNamedControls(tree, "Conversion");
  for (const char* bar : {"Progress of this file", "Progress of all files"})
    EXPECT_TRUE(Find(tree, "Conversion", "progress bar", bar)) << bar << "\n" << Dump(tree);
  for (const char* button : {"Resume", "Cancel"})
    EXPECT_TRUE(Find(tree, "Conversion", "push button", button)) << button << "\n" << Dump(tree);
  app.Stop();
}

TEST(DesktopAccess, KeyboardAloneConvertsAFolder) {
  for (const char* p : {"Xvfb", "openbox", "xdotool", "import"})
    if (!Have(p)) GTEST_SKIP() << p << " is not installed";
  fs::path shots = (BinDir() / ".." / "screenshots").lexically_normal();
  fs::create_directories(shots);
  TTempDir home;
  fs::path music = home.Path() / "Music", album = home.Path() / "Album", out = home.Path() / "Converted";
  for (const fs::path& p : {music, album, out}) fs::create_directories(p);
  MakeMedia(
      {"-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-ac", "2", (album / "one.flac").string()});
  MakeMedia(
      {"-f", "lavfi", "-i", "sine=frequency=550:duration=3", "-ac", "2", (album / "two.flac").string()});
  UseHome(home.Path(), out, music);
  TDesktop desk;
  ASSERT_TRUE(desk.Start((home.Path() / "x.log").string()));
  auto shoot = [&](const std::string& AName) {
    Pause(400);
    RunProgram({"import", "-display", desk.Display, "-window", "root",
                (shots / ("keyboard-" + AName + ".png")).string()},
               30);
  };
  TChild app({(BinDir() / "sondel").string()}, (home.Path() / "sondel.log").string());
  std::string main = WaitWindow("Tavrik Sondel");
  ASSERT_FALSE(main.empty()) << ReadFile(home.Path() / "sondel.log");

  // A folder, by its key and the typed path.
  Keys(main, {"ctrl+shift+o"});
  std::string folder = WaitWindow("Add a folder");
  ASSERT_FALSE(folder.empty());
  Keys(folder, {"ctrl+a"});
  Type(album.string());
  Keys(folder, {"Return"});
  ASSERT_TRUE(WaitFor([&] { return FindWindow("Add a folder").empty(); }, 10));
  Pause(1500);
  shoot("01-folder-added");

  // Alt+P goes to the profile box; Down chooses the next profile (MP3).
  Keys(main, {"alt+p", "Down"});
  shoot("02-profile-chosen");

  // The trim window: from OK, Tab twice reaches the start handle; Shift+Right
  // twice moves it by 2 s; Return keeps the part.
  Keys(main, {"alt+e", "e"});
  std::string trim = WaitWindow("Trim");
  ASSERT_FALSE(trim.empty());
  Pause(800);
  Keys(trim, {"Tab", "Tab", "shift+Right", "shift+Right"});
  shoot("03-trim-start-moved");
  Keys(trim, {"Return"});
  ASSERT_TRUE(WaitFor([&] { return FindWindow("Trim").empty(); }, 10));

  // Start, let it end, close the summary, open the events log.
  Keys(main, {"alt+f", "s"});
  std::string conversion = WaitWindow("Conversion");
  ASSERT_FALSE(conversion.empty());
  ASSERT_TRUE(WaitFor([&] { return fs::exists(out / "one.mp3") && fs::exists(out / "two.mp3"); }, 60));
  Pause(1000);
  shoot("04-run-ended");
  Keys(conversion, {"Escape"});
  ASSERT_TRUE(WaitFor([&] { return FindWindow("Conversion").empty(); }, 10));
  Keys(main, {"ctrl+l"});
  std::string events = WaitWindow("Events Log");
  ASSERT_FALSE(events.empty());
  shoot("05-events-log");
  Keys(events, {"Escape"});

  EXPECT_EQ(Codec((out / "one.mp3").string()), "mp3");
  EXPECT_EQ(Codec((out / "two.mp3").string()), "mp3");
  // The first file was trimmed to start at 2 s of its 4.
  EXPECT_NEAR(Seconds((out / "one.mp3").string()), 2, 0.1);
  EXPECT_NEAR(Seconds((out / "two.mp3").string()), 3, 0.1);
  Keys(main, {"ctrl+q"});
  int status = -1;
  ASSERT_TRUE(WaitFor([&] { return app.Ended(&status); }, 30));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Pictures of the main, trim and progress windows at 100, 150 and 200 %
// (QT_SCALE_FACTOR), at the X resource Xft.dpi 144, under the dark palette
// and in German, in <build>/screenshots/scaled-*.png, to be looked at; here
// each window is checked to come out at its size for the scale.
TEST(DesktopAccess, WindowsAtEveryScaleAndDark) {
  for (const char* p : {"Xvfb", "openbox", "xdotool", "import", "xprop"})
    if (!Have(p)) GTEST_SKIP() << p << " is not installed";
  fs::path shots = (BinDir() / ".." / "screenshots").lexically_normal();
  fs::create_directories(shots);
  TTempDir home;
  fs::path music = home.Path() / "Music", out = home.Path() / "Converted";
  for (const fs::path& p : {music, out}) fs::create_directories(p);
  std::string a = (music / "a song with a rather long name.wav").string();
  std::string longer = (music / "long.flac").string();
  MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-ac", "2", a});
  MakeMedia({"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "3600", longer});
  UseHome(home.Path(), out, music);
  struct TVariant {
    const char* Name;
    double Scale;
    const char* Factor; // QT_SCALE_FACTOR, or none
    bool Dpi144, Dark, German;
  };
  for (const TVariant& v : {TVariant{"100", 1, "1", false, false, false},
                            {"150", 1.5, "1.5", false, false, false},
                            {"200", 2, "2", false, false, false},
                            {"dpi144", 1.5, nullptr, true, false, false},
                            {"dark", 1, "1", false, true, false},
                            {"german", 1, "1", false, false, true},
                            {"german-dpi144", 1.5, nullptr, true, false, true}}) {
    SCOPED_TRACE(v.Name);
    TDesktop desk;
    ASSERT_TRUE(desk.Start((home.Path() / "x.log").string(), "2200x1500x24"));
    if (v.Dpi144)
      RunProgram(
          {"xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", "Xft.dpi:\t144\n"});
    if (v.Factor) setenv("QT_SCALE_FACTOR", v.Factor, 1);
    if (v.Dark) setenv("SONDEL_PALETTE", "dark", 1);
    if (v.German) setenv("LANGUAGE", "de", 1);
    TChild app({(BinDir() / "sondel").string(), a, longer}, (home.Path() / "sondel.log").string());
    unsetenv("QT_SCALE_FACTOR");
    unsetenv("SONDEL_PALETTE");
    unsetenv("LANGUAGE");
    // The trim window from the Edit menu, the run from the File menu.
    const std::vector<std::string> trimKeys = v.German ? std::vector<std::string>{"alt+b", "b"}
                                                       : std::vector<std::string>{"alt+e", "e"};
    const std::vector<std::string> startKeys = v.German ? std::vector<std::string>{"alt+d", "s"}
                                                        : std::vector<std::string>{"alt+f", "s"};
    const std::string trimTitle = v.German ? "Zuschneiden" : "Trim";
    const std::string runTitle = v.German ? "Umwandlung" : "Conversion";
    auto shoot = [&](const std::string& AWindow, const char* AWhat) {
      Pause(1200);
      std::string file = (shots / fmt::format("scaled-{}-{}.png", AWhat, v.Name)).string();
      auto r = RunProgram({"import", "-display", desk.Display, "-window", AWindow, file}, 30);
      EXPECT_EQ(r.ExitCode, 0) << r.Err;
      return QImage(QString::fromStdString(file));
    };
    std::string main = WaitWindow("Tavrik Sondel");
    ASSERT_FALSE(main.empty()) << ReadFile(home.Path() / "sondel.log");
    Pause(1500);
    QImage picture = shoot(main, "main");
    EXPECT_GE(picture.width(), int(594 * v.Scale) - 2);
    EXPECT_GE(picture.height(), int(438 * v.Scale) - 2);
    Keys(main, trimKeys);
    std::string trim = WaitWindow(trimTitle);
    ASSERT_FALSE(trim.empty());
    picture = shoot(trim, "trim");
    EXPECT_NEAR(picture.width(), 490 * v.Scale, 2);
    EXPECT_NEAR(picture.height(), 494 * v.Scale, 2);
    Keys(trim, {"Escape"});
    ASSERT_TRUE(WaitFor([&] { return FindWindow(trimTitle).empty(); }, 10));
    Keys(main, startKeys);
    std::string conversion = WaitWindow(runTitle);
    ASSERT_FALSE(conversion.empty());
    picture = shoot(conversion, "progress");
    EXPECT_GE(picture.width(), int(386 * v.Scale) - 2);
    app.Stop();
  }
}
