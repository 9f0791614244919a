// The INI settings store: round trips of awkward values, typed reads, keeping
// the rest of the file, and write failures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "platform/Settings.h"
#include "tests/support/TestSupport.h"

using testsupport::ReadFile;
using testsupport::TTempDir;
using testsupport::WriteFile;

// Each value is stored under v0, v1, ... of one group: escapes and things that look like them,
// line breaks, INI syntax, a NUL, control bytes, invalid UTF-8 and 5000 bytes.
TEST(SettingsStore, HostileValuesRoundTripByteForByte) {
  TTempDir dir;
  // The "sub" folder does not exist yet, so WriteGroup has to create it.
  TIniSettingsStore store(dir / "sub/Tavrik Sondel.conf");
  using namespace std::string_literals;
  const std::vector<std::string> values = {
      "/home/u/Music",
      "  leading and trailing  ",
      "",
      " ",
      " a\\",
      "a\\",
      "\\",
      "\\\\",
      "ends with a quote\"",
      "\"quoted\"",
      "\"",
      " \"a\" ",
      "a\\\"",
      "\\n is no line break",
      "\\x41 is no letter",
      "line one\nline two\r\nthree",
      "\r",
      "\ttab",
      "a=b;c#d\\e\"f\"[g]",
      "; not a comment",
      "# not a comment",
      "[not a group]",
      "nul\0inside"s,
      "\x1b]0;title\x07\x7f",
      "Müsik/曲",
      "\xff\xfe not UTF-8",
      std::string(5000, 'v'),
  };
  TSettingsGroup g;
  for (size_t i = 0; i < values.size(); ++i) g.Set("v" + std::to_string(i), values[i]);
  std::string err;
  ASSERT_TRUE(store.WriteGroup("Tavrik Sondel", g, err)) << err;
  // Twice: what is read back and written again stays the same.
  for (int round = 0; round < 2; ++round) {
    TSettingsGroup back;
    // The second round reads what the first round wrote back, so encoding a decoded group must
    // give the same values again.
    ASSERT_TRUE(store.ReadGroup("Tavrik Sondel", back));
    ASSERT_EQ(back.Values().size(), values.size());
    for (size_t i = 0; i < values.size(); ++i)
      EXPECT_EQ(back.String("v" + std::to_string(i)).value_or("<missing>"), values[i]) << i;
    ASSERT_TRUE(store.WriteGroup("Tavrik Sondel", back, err)) << err;
  }
  // One line per value, no raw control character in the file.
  std::string text = ReadFile(store.FileName());
  // 27 values give 28 line ends: one group header plus one line each, so line breaks inside values
  // must be escaped.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(values.size()) + 1);
  // Read as unsigned char, bytes from 0x80 up pass; tab, CR, ESC, BEL and NUL must all be escaped.
  for (unsigned char c : text) EXPECT_TRUE(c >= 0x20 || c == '\n') << int(c);
  TSettingsGroup other;
  EXPECT_FALSE(store.ReadGroup("Other", other));
}

TEST(SettingsStore, AGroupNamedTwiceIsOneGroup) {
  TTempDir dir;
  // G appears twice; a key in both blocks takes the later value (a=2), and keys of either block
  // are kept (b=1, c=2).
  WriteFile(dir / "s.conf", "[G]\na=1\nb=1\n[Other]\nx=1\n[G]\na=2\nc=2\n");
  TIniSettingsStore store(dir / "s.conf");
  TSettingsGroup g;
  ASSERT_TRUE(store.ReadGroup("G", g));
  EXPECT_EQ(g.String("a"), "2");
  EXPECT_EQ(g.String("b"), "1");
  EXPECT_EQ(g.String("c"), "2");
  // A save of a value the second block held is not lost.
  TSettingsGroup save;
  save.Set("a", "3");
  save.Set("c", "3");
  std::string err;
  // The save holds only a and c, yet b from the first block survives.
  ASSERT_TRUE(store.WriteGroup("G", save, err)) << err;
  TSettingsGroup back;
  ASSERT_TRUE(store.ReadGroup("G", back));
  EXPECT_EQ(back.String("a"), "3");
  EXPECT_EQ(back.String("b"), "1");
  EXPECT_EQ(back.String("c"), "3");
  TSettingsGroup x;
  ASSERT_TRUE(store.ReadGroup("Other", x));
  EXPECT_EQ(x.String("x"), "1");
  // The file then parses into two entries, matching G and Other, so the two G blocks were written
  // as one.
  EXPECT_EQ(ParseIni(ReadFile(dir / "s.conf")).size(), 2u);
}

TEST(SettingsStore, IntegersOfTheWrongFormCountAsAbsent) {
  TTempDir dir;
  WriteFile(dir / "s.conf",
            "[G]\nok=42\nneg=-7\nspace= 5 \nword=abc\nfloat=1.5\nhuge=99999999999\nempty=\nhex=0x10\n");
  TIniSettingsStore store(dir / "s.conf");
  TSettingsGroup g;
  ASSERT_TRUE(store.ReadGroup("G", g));
  EXPECT_EQ(g.Integer("ok"), 42);
  EXPECT_EQ(g.Integer("neg"), -7);
  EXPECT_EQ(g.Integer("space"), 5); // the line's own spaces are not part of the value
  // Words, decimals, hex, an empty value, a number of eleven digits and a missing key all read as
  // absent.
  for (const char* bad : {"word", "float", "huge", "empty", "hex", "missing"})
    EXPECT_FALSE(g.Integer(bad).has_value()) << bad;
}

TEST(SettingsStore, WritingKeepsOtherGroupsAndValues) {
  TTempDir dir;
  WriteFile(dir / "s.conf", "; mail settings\n[ErrorReport]\nServer=mail.example\nPort=26\n\n[Tavrik "
                            "Sondel]\nOutputPath=/old\nkeep=1\n");
  TIniSettingsStore store(dir / "s.conf");
  TSettingsGroup g;
  // Writing merges into the named group: OutputPath changes, recentprofileind is added, keep
  // stays, and ErrorReport is left alone.
  g.Set("OutputPath", "/new");
  g.SetInteger("recentprofileind", 3);
  std::string err;
  ASSERT_TRUE(store.WriteGroup("Tavrik Sondel", g, err)) << err;

  TSettingsGroup mail, app;
  ASSERT_TRUE(store.ReadGroup("ErrorReport", mail));
  EXPECT_EQ(mail.String("Server"), "mail.example");
  EXPECT_EQ(mail.Integer("Port"), 26);
  ASSERT_TRUE(store.ReadGroup("Tavrik Sondel", app));
  EXPECT_EQ(app.String("OutputPath"), "/new");
  EXPECT_EQ(app.String("keep"), "1");
  EXPECT_EQ(app.Integer("recentprofileind"), 3);
  // No temporary file is left behind.
  int files = 0;
  // is_regular_file adds 0 or 1, so only files count; the settings file itself is the one
  // expected.
  for (auto& e : std::filesystem::directory_iterator(dir.Path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST(SettingsStore, WriteFailsWhenTheFolderCannotExist) {
  TTempDir dir;
  // A regular file named Tavrik stands where the folder must go, so the write fails, says why, and
  // leaves that file as it was.
  WriteFile(dir / "Tavrik", "a file where the folder should be");
  TIniSettingsStore store(dir / "Tavrik/Tavrik Sondel.conf");
  TSettingsGroup g;
  g.Set("OutputPath", "/x");
  std::string err;
  EXPECT_FALSE(store.WriteGroup("Tavrik Sondel", g, err));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(ReadFile(dir / "Tavrik"), "a file where the folder should be");
}

// Something that is no settings file in its place (a FIFO nobody writes to,
// an endless device, a folder) is neither waited for, read whole, nor
// written over; the store says what it found.
TEST(SettingsStore, SpecialFilesAreNeitherReadNorReplaced) {
  TTempDir dir;
  // Each kind is paired with the reason the message must give; /dev/zero is reached through a
  // symlink named like the settings file.
  const std::pair<std::string, std::string> cases[] = {
      {"fifo", "not a regular file"}, {"/dev/zero", "not a regular file"}, {"folder", "a folder"}};
  for (auto& [kind, reason] : cases) {
    SCOPED_TRACE(kind);
    std::string file = dir / "Tavrik Sondel.conf";
    // remove_all clears the previous case's fifo, folder or link; a link is removed itself, not
    // its target.
    std::filesystem::remove_all(file);
    if (kind == "fifo")
      ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    else if (kind == "folder")
      std::filesystem::create_directory(file);
    else
      std::filesystem::create_symlink(kind, file);
    TIniSettingsStore store(file);
    TSettingsGroup g;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(store.ReadGroup("Tavrik Sondel", g));
    // Under a second shows the FIFO was not waited on and /dev/zero not read to its end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(store.ReadProblem(), "Cannot read the settings file \"" + file + "\": " + reason);
    g.Set("OutputPath", "/x");
    std::string err;
    EXPECT_FALSE(store.WriteGroup("Tavrik Sondel", g, err));
    EXPECT_EQ(err, store.ReadProblem());
    // symlink_status looks at the entry itself, so a link replaced by a regular file would show.
    auto st = std::filesystem::symlink_status(file).type();
    EXPECT_EQ(st, kind == "fifo"     ? std::filesystem::file_type::fifo
                  : kind == "folder" ? std::filesystem::file_type::directory
                                     : std::filesystem::file_type::symlink);
  }
  // A missing file is no problem.
  TIniSettingsStore missing(dir / "none.conf");
  TSettingsGroup g;
  EXPECT_FALSE(missing.ReadGroup("Tavrik Sondel", g));
  EXPECT_EQ(missing.ReadProblem(), "");
}

TEST(SettingsStore, FileNameFollowsXdgConfigHome) {
  TTempDir dir;
  setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
  EXPECT_EQ(DefaultSettingsFileName(), dir.Path().string() + "/Tavrik/Tavrik Sondel.conf");
  // A relative XDG_CONFIG_HOME is ignored, and the name falls back to .config under HOME.
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  setenv("HOME", dir.Path().c_str(), 1);
  EXPECT_EQ(DefaultSettingsFileName(), dir.Path().string() + "/.config/Tavrik/Tavrik Sondel.conf");
}
