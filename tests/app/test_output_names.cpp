// Output names from a name pattern: fields, fallbacks, unsafe characters,
// lengths, and the checks of a pattern.
#include <string>

#include <gtest/gtest.h>

#include "app/OutputNames.h"

namespace {

// Every field is set, so each case below changes only what it tests. Track 3 and disc 2 show the
// padding the cases expect: {track} gives "03" while {disc} gives "2", and a track of 123 stays
// "123".
TNameSource Full() {
  TNameSource s;
  s.FileName = "03 song";
  s.Folder = "Rock/Old";
  s.Tags.Artist = "Singer";
  s.Tags.AlbumArtist = "Band";
  s.Tags.Album = "Album";
  s.Tags.Title = "Song";
  s.Tags.Genre = "Rock";
  s.Tags.Year = 1999;
  s.Tags.Track = 3;
  s.Tags.Disc = 2;
  return s;
}

TEST(OutputNames, PatternsResolve) {
  const std::string library = "{albumartist}/{album}/{track} - {title}";
  // Copies Full() and applies one change to the copy; AChange is a generic parameter, so capturing
  // and non-capturing lambdas both fit.
  auto with = [](auto AChange) {
    TNameSource s = Full();
    AChange(s);
    return s;
  };
  struct TCase {
    const char* Name;
    std::string Pattern;
    TNameSource Source;
    std::string Want;
  };
  // 300 one-byte characters, longer than any cut the cases expect: as an album it is cut to
  // MaxFolderNameBytes of them, while as a file name under the default pattern all 300 stay.
  const std::string e300(300, 'x');
  std::string accents;
  // Two bytes per character, so any odd byte limit would land inside one.
  for (int i = 0; i < 150; ++i) accents += "\xc3\xa9"; // 300 bytes of "é"
  // The default pattern keeps what a file name already holds, such as ":" and "?", but turns each
  // control character into "_" and puts "_" before "..". Empty or blank fields fall back: album
  // artist to artist to "Unknown Artist", album to "Unknown Album", title to the file name, and a
  // whole name that resolves to nothing also becomes the file name. An empty field takes its
  // bracket and separator text with it ("03 - ", " (1999)") but leaves words such as "Live", and a
  // folder left empty disappears.
  const TCase cases[] = {
      {"the default keeps the name", DefaultNamePattern, Full(), "03 song"},
      {"the default keeps what names may hold", DefaultNamePattern,
       with([](TNameSource& s) { s.FileName = "a:b?c\\d"; }), "a:b?c\\d"},
      {"control characters in a name", DefaultNamePattern,
       with([](TNameSource& s) { s.FileName = "a\nb\x7f"; }), "a_b_"},
      {"a name that is a folder's", DefaultNamePattern, with([](TNameSource& s) { s.FileName = ".."; }),
       "_.."},
      {"all the tags", library, Full(), "Band/Album/03 - Song"},
      {"every field",
       "{artist} {albumartist} {album} {track} {disc} {title} {year} {genre} {filename} {folder}", Full(),
       "Singer Band Album 03 2 Song 1999 Rock 03 song Rock/Old"},
      {"field names in any case", "{ARTIST} - {Title}", Full(), "Singer - Song"},
      {"no album artist: the artist", library, with([](TNameSource& s) { s.Tags.AlbumArtist = ""; }),
       "Singer/Album/03 - Song"},
      {"no artist at all", library, with([](TNameSource& s) { s.Tags.AlbumArtist = s.Tags.Artist = " "; }),
       "Unknown Artist/Album/03 - Song"},
      {"no album", library, with([](TNameSource& s) { s.Tags.Album = ""; }), "Band/Unknown Album/03 - Song"},
      {"no title: the file name", library, with([](TNameSource& s) { s.Tags.Title = ""; }),
       "Band/Album/03 - 03 song"},
      {"no track: its separator goes too", library, with([](TNameSource& s) { s.Tags.Track = 0; }),
       "Band/Album/Song"},
      {"a three-digit track", "{track}", with([](TNameSource& s) { s.Tags.Track = 123; }), "123"},
      {"no year in brackets", "{album} ({year})/{title}", with([](TNameSource& s) { s.Tags.Year = 0; }),
       "Album/Song"},
      {"a year in brackets", "{album} ({year})/{title}", Full(), "Album (1999)/Song"},
      {"no disc", "{disc}-{track} {title}", with([](TNameSource& s) { s.Tags.Disc = 0; }), "03 Song"},
      {"neither disc nor track", "{disc}-{track} {title}",
       with([](TNameSource& s) { s.Tags.Disc = s.Tags.Track = 0; }), "Song"},
      {"an empty field beside words keeps them", "{artist} - Live {year}",
       with([](TNameSource& s) { s.Tags.Year = 0; }), "Singer - Live"},
      {"no genre: no folder", "{genre}/{title}", with([](TNameSource& s) { s.Tags.Genre = ""; }), "Song"},
      {"nothing for the title: the file name", "{genre}", with([](TNameSource& s) { s.Tags.Genre = ""; }),
       "03 song"},
      {"unsafe characters of tags", "{artist}/{title}", with([](TNameSource& s) {
         // A slash inside a tag becomes "_" instead of starting a folder; only slashes written in
         // the pattern make folders.
         s.Tags.Artist = "AC/DC";
         s.Tags.Title = "What? \"Yes\" <No> a|b:c*d\\e\tf";
       }),
       "AC_DC/What_ _Yes_ _No_ a_b_c_d_e_f"},
      {"unsafe characters of the pattern", "{artist}: {title}?", Full(), "Singer_ Song_"},
      {"blanks around tags", "{artist}", with([](TNameSource& s) { s.Tags.Artist = "  Singer \t"; }),
       "Singer"},
      {"a folder of dots", "{album}/{title}", with([](TNameSource& s) { s.Tags.Album = "..."; }),
       "_/Song"},
      {"a title of dots", "{title}", with([](TNameSource& s) { s.Tags.Title = "."; }), "_"},
      {"the source's folders", "{folder}/{filename}", Full(), "Rock/Old/03 song"},
      {"a file at the added folder", "{folder}/{filename}", with([](TNameSource& s) { s.Folder = ""; }),
       "03 song"},
      {"empty folders of the pattern", "/{artist}//{title}", Full(), "Singer/Song"},
      {"an unknown field is text", "{foo} {title}", Full(), "{foo} Song"},
      {"a long folder name", "{album}/{title}", with([&](TNameSource& s) { s.Tags.Album = e300; }),
       std::string(MaxFolderNameBytes, 'x') + "/Song"},
      // 223 bytes would end inside an "é": 111 of them remain.
      {"a long title, cut between characters", "{title}",
       with([&](TNameSource& s) { s.Tags.Title = accents; }), accents.substr(0, 222)},
      {"a long file name is not cut", DefaultNamePattern, with([&](TNameSource& s) { s.FileName = e300; }),
       e300},
  };
  for (const TCase& c : cases) EXPECT_EQ(ResolveNamePattern(c.Pattern, c.Source), c.Want) << c.Name;
}

// Names from tags copy to FAT, exFAT and SMB drives as they are, and show
// right in the window: no invalid UTF-8, no point or blank at the end of a
// folder's or a file's name, no device name.
TEST(OutputNames, TagNamesSuitEveryFileSystem) {
  // Album and title are the only inputs, each landing in its own path component.
  struct TCase {
    const char* Name;
    std::string Album, Title;
    std::string Want; // "{album}/{title}"
  };
  // The three UTF-8 bytes of U+FFFD. The cases expect one of them for each byte that is not part
  // of a valid sequence, so the two-byte overlong slash gives two and the three-byte surrogate
  // gives three.
  const std::string fffd = "\xef\xbf\xbd";
  // Each device name shown, in any case, gets "_" right after it, even when a point or blank
  // follows; a trailing blank is then dropped as at any name end ("lpt9 " gives "lpt9_"), while
  // one before a point stays. CONSOLE and COM0 are left alone. Points and blanks never end a name:
  // "Vol. 2..." loses them, and a name of only points becomes "_".
  const TCase cases[] = {
      {"a stray byte", "Caf\xe9", "Song", "Caf" + fffd + "/Song"},
      {"a cut character", "Ab\xc3", "\xe6\x97", "Ab" + fffd + "/" + fffd + fffd},
      {"an overlong slash", "a\xc0\xaf" "b", "Song", "a" + fffd + fffd + "b/Song"},
      {"a surrogate", "x\xed\xa0\x80", "Song", "x" + fffd + fffd + fffd + "/Song"},
      {"valid UTF-8 stays", "\xc3\x89t\xc3\xa9", "\xf0\x9f\x8e\xb5", "\xc3\x89t\xc3\xa9/\xf0\x9f\x8e\xb5"},
      {"trailing points and blanks", "Vol. 2...", "Song . .", "Vol. 2/Song"},
      {"only points", "..", "...", "_/_"},
      {"device names", "CON", "nul", "CON_/nul_"},
      {"device names in any case, before a point", "Aux.live", "com1.x", "Aux_.live/com1_.x"},
      {"device names with blanks", "lpt9 ", "PRN .x", "lpt9_/PRN_ .x"},
      {"names that only look like devices", "CONSOLE", "COM0", "CONSOLE/COM0"},
  };
  for (const TCase& c : cases) {
    TNameSource s = Full();
    s.Tags.Album = c.Album;
    s.Tags.Title = c.Title;
    EXPECT_EQ(ResolveNamePattern("{album}/{title}", s), c.Want) << c.Name;
  }
}

TEST(OutputNames, PatternProblems) {
  // An empty second string means the pattern is usable; otherwise the exact message is compared,
  // including the field list it shows.
  const std::pair<std::string, std::string> cases[] = {
      {"{albumartist}/{album}/{track} - {title}", ""},
      {"{ARTIST}", ""},
      {"{filename}", ""},
      {"", "the name pattern is empty"},
      {"  ", "the name pattern is empty"},
      {"{artist}/", "the name pattern ends with \"/\": it must end with a file name"},
      {"{artist} {band}",
       "unknown field {band} (fields: {artist} {albumartist} {album} {track} {disc} {title} "
       "{year} {genre} {filename} {folder})"},
      {"{artist", "\"{\" without \"}\" (fields: {artist} {albumartist} {album} {track} {disc} {title} {year} "
                  "{genre} {filename} {folder})"},
  };
  for (auto& [pattern, problem] : cases) EXPECT_EQ(NamePatternProblem(pattern), problem) << pattern;
}

TEST(OutputNames, Utf8Cuts) {
  struct TCase {
    std::string Text;
    size_t Max;
    std::string Want;
  };
  // CutUtf8 keeps at most Max bytes and backs up to a character start: "日本" at 4 keeps only its
  // first three-byte character, a four-byte character at 3 leaves nothing, and bytes that are not
  // UTF-8 are cut as plain bytes.
  const TCase cases[] = {
      {"abc", 2, "ab"},
      {"abc", 5, "abc"},
      {"a\xc3\xa9", 2, "a"},                           // "aé"
      {"\xe6\x97\xa5\xe6\x9c\xac", 4, "\xe6\x97\xa5"}, // "日本"
      {"\xf0\x9f\x8e\xb5x", 3, ""},                    // a four-byte note
      {"\xff\xfe", 1, "\xff"},                         // not UTF-8: bytes
  };
  for (auto& c : cases) EXPECT_EQ(CutUtf8(c.Text, c.Max), c.Want) << c.Text;
}

} // namespace
