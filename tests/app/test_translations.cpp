// The translations' build check: a text left unfinished, empty, or without
// its source's placeholders fails it; what the sources no longer have does
// not. And the shipped translations cover every text of the window's
// sources as they are now (lupdate run on a copy).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Reads the source tree's root from SONDEL_SOURCE_DIR; the checker script, the shipped .ts files
// and the scanned sources are all found under it.
std::string Source() {
  return std::getenv("SONDEL_SOURCE_DIR");
}

// Runs the checker script with the given .ts files as arguments. The tests read exit code 0 as a
// pass and 1 as a failure, with the reasons on standard error.
TRunResult Check(const std::vector<std::string>& AFiles) {
  std::vector<std::string> args{"python3", Source() + "/translations/check-translations.py"};
  args.insert(args.end(), AFiles.begin(), AFiles.end());
  return RunProgram(args, 60);
}

// Wraps the messages in a German TS file with a single TMainForm context, so each case only writes
// its messages.
std::string Ts(const std::string& AMessages) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\" language=\"de\">\n"
         "<context>\n<name>TMainForm</name>\n" +
         AMessages + "</context>\n</TS>\n";
}

// ATranslation is the whole translation element, so a case can set a type attribute or give
// numerusform children.
std::string Message(const std::string& ASource, const std::string& ATranslation) {
  return "<message>\n<source>" + ASource + "</source>\n" + ATranslation + "\n</message>\n";
}

} // namespace

TEST(Translations, TheCheckFailsOnWhatTheWindowWouldShowWrong) {
  struct TCase {
    const char* What;
    std::string Messages;
    bool Passes;
    const char* Says;
  };
  const std::string done = Message("&amp;File", "<translation>&amp;Datei</translation>");
  // The finished "done" message is put before some bad ones, so a single bad message fails a file
  // that is otherwise complete. The expected reasons show the source unescaped: "E&amp;xit" in the
  // XML is reported as "E&xit".
  const TCase cases[] = {
      {"complete", done + Message("File %1 of %2", "<translation>Datei %1 von %2</translation>"), true, ""},
      {"unfinished", done + Message("E&amp;xit", "<translation type=\"unfinished\">B&amp;eenden</translation>"),
       false, "\"E&xit\": unfinished"},
      {"empty", Message("Start", "<translation></translation>"), false, "\"Start\": empty translation"},
      {"placeholder lost", Message("File %1 of %2", "<translation>Datei %1</translation>"), false,
       "\"File %1 of %2\": placeholders"},
      {"plural form missing",
       "<message numerus=\"yes\">\n<source>%n converted</source>\n<translation>"
       "<numerusform>%n umgewandelt</numerusform><numerusform></numerusform></translation>\n</message>\n",
       false, "\"%n converted\": empty translation"},
      {"gone from the sources",
       done + Message("Old text", "<translation type=\"vanished\"></translation>") +
           Message("Older text", "<translation type=\"obsolete\">Alt</translation>"),
       true, ""},
  };
  TTempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Every case writes to the same path and overwrites the previous case's file.
    std::string file = (dir.Path() / "sondel_de.ts").string();
    WriteFile(file, Ts(c.Messages));
    TRunResult r = Check({file});
    EXPECT_EQ(r.ExitCode, c.Passes ? 0 : 1) << r.Err;
    if (!c.Passes) {
      EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
      EXPECT_NE(r.Err.find(file + ":"), std::string::npos) << r.Err;
    }
  }
  // A file that is not well-formed XML also has to fail with exit code 1.
  WriteFile((dir.Path() / "broken.ts").string(), "<TS><context>");
  EXPECT_EQ(Check({(dir.Path() / "broken.ts").string()}).ExitCode, 1);
}

TEST(Translations, TheShippedOnesAreCompleteForTheSources) {
  // Uses the Qt 6 lupdate at its usual install path if it is there, otherwise whichever lupdate is
  // on PATH.
  std::string lupdate = fs::exists("/usr/lib/qt6/bin/lupdate") ? "/usr/lib/qt6/bin/lupdate" : "lupdate";
  TTempDir dir;
  std::vector<std::string> copies;
  for (const auto& e : fs::directory_iterator(Source() + "/translations"))
    if (e.path().extension() == ".ts") {
      // lupdate rewrites the files it is given, so it runs on copies and the shipped files stay as
      // they are.
      copies.push_back((dir.Path() / e.path().filename()).string());
      fs::copy_file(e.path(), copies.back());
    }
  // With no .ts files, the check below would pass having checked nothing.
  ASSERT_FALSE(copies.empty());
  std::vector<std::string> args{lupdate, "-silent", "-I", Source(), "-locations", "none", Source() + "/app/qt", "-ts"};
  args.insert(args.end(), copies.begin(), copies.end());
  TRunResult u = RunProgram(args, 120);
  ASSERT_EQ(u.ExitCode, 0) << u.Err;
  // lupdate adds new source texts as unfinished, so the check fails on them. Texts removed from
  // the sources are marked vanished or obsolete, and the first test shows that these pass.
  TRunResult r = Check(copies);
  EXPECT_EQ(r.ExitCode, 0) << "texts without their translation (run the sondel_update_translations target and "
                              "translate them):\n"
                           << r.Err;
}
