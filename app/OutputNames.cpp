/*
 * Turns a name pattern and a source's tags and names into an output path below the output folder.
 * Pieces cuts the pattern at "/" into components, each a run of text pieces and field pieces;
 * FieldPiece fills tag fields with their fallbacks, and {folder} expands into one component per
 * folder of the source. ResolveNamePattern then lets DropEmptyFields clear separators around empty
 * fields. It joins each component's pieces, trims them, and cuts text that came from tags to a
 * byte limit that depends on whether it is the last component. The components are joined with "/".
 * Pattern text and tag text pass through SafeNameText, while the source's own file and folder
 * names only lose control characters and "/".
 */
#include "app/OutputNames.h"

#include <algorithm>

#include <fmt/format.h>

#include "decode/FFDecode.h"
#include "util/TextUtils.h"

namespace {

// Bytes of multi-byte UTF-8 characters are 0x80 or above, so they never count as control
// characters.
bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

// Only spaces and tabs are trimmed; empty or all-blank text gives "".
std::string TrimBlanks(const std::string& AText) {
  size_t b = AText.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = AText.find_last_not_of(" \t");
  return AText.substr(b, e - b + 1);
}

// ASCII-only lowercasing: UTF-8 bytes stay as they are, which is enough for field names and device
// names.
std::string Lower(std::string AText) {
  for (auto& c : AText) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return AText;
}

// A name of the file system as it is: only control characters (and "/",
// which cannot be in one) become "_".
std::string KeptName(const std::string& AText) {
  std::string t = AText;
  for (auto& c : t)
    if (c == '/' || IsControl(static_cast<unsigned char>(c))) c = '_';
  return t;
}

// None stands for a brace text that names no field; Pieces then keeps it as literal text.
enum class TField { None, Artist, AlbumArtist, Album, Track, Disc, Title, Year, Genre, FileName, Folder };

// The order here is the order NamePatternFields lists them in; matching goes through Lower, so
// "{Artist}" works too.
const std::pair<const char*, TField> Fields[] = {
    {"artist", TField::Artist},     {"albumartist", TField::AlbumArtist},
    {"album", TField::Album},       {"track", TField::Track},
    {"disc", TField::Disc},         {"title", TField::Title},
    {"year", TField::Year},         {"genre", TField::Genre},
    {"filename", TField::FileName}, {"folder", TField::Folder},
};

TField FieldNamed(const std::string& AName) {
  std::string n = Lower(AName);
  for (auto& [name, field] : Fields)
    if (n == name) return field;
  return TField::None;
}

// One piece of a name: text of the pattern, or a field's value.
struct TPiece {
  // IsField marks a value rather than pattern text: DropEmptyFields only clears text pieces, and
  // FromTags decides whether ResolveNamePattern applies PortableNameText to the whole component.
  bool IsField = false;
  bool Empty = false;    // a field the file lacks, with no fallback
  bool FromTags = false; // a value taken from the tags
  std::string Text;
};
using TComponent = std::vector<TPiece>;

// Zero-padded to AWidth: track 3 with width 2 gives "03", and 12 stays "12"; 0 (not known) gives
// "", so the field counts as Empty.
std::string Number(int AValue, int AWidth) {
  return AValue > 0 ? fmt::format("{:0{}}", AValue, AWidth) : std::string();
}

// Invalid UTF-8 is replaced first, then blanks are trimmed, then refused characters become "_".
std::string TagText(const std::string& AValue) {
  return SafeNameText(TrimBlanks(ValidUtf8(AValue)));
}

// Names that some file systems take for devices, whatever follows a point.
bool IsDeviceName(const std::string& AName) {
  // Only the part before the first point counts: "Nul .txt" becomes "nul" and matches; "com1" and
  // "lpt9" match, but "com0" and "com10" do not.
  std::string n = Lower(AName.substr(0, AName.find('.')));
  // For an all-space part, find_last_not_of gives npos, and npos + 1 wraps to 0, so everything is
  // erased.
  n.erase(n.find_last_not_of(' ') + 1);
  for (const char* d : {"con", "prn", "aux", "nul"})
    if (n == d) return true;
  return n.size() == 4 && (n.compare(0, 3, "com") == 0 || n.compare(0, 3, "lpt") == 0) && n[3] >= '1' &&
         n[3] <= '9';
}

// No point or blank at the end (a name of only those becomes "_").
void DropTrailingPoints(std::string& AText) {
  // "Song. . " becomes "Song", "..." becomes "_", and "" stays "".
  size_t end = AText.find_last_not_of(". ");
  if (end != std::string::npos)
    AText.resize(end + 1);
  else if (!AText.empty())
    AText = "_";
}

// A value counts only if it holds more than blanks; the first such value goes through TagText,
// else the fallback is returned as is. This makes a title that falls back to the file name safe as
// tag text, unlike {filename}.
std::string FirstOf(std::initializer_list<const std::string*> AValues, const char* AFallback) {
  for (const std::string* v : AValues)
    if (!TrimBlanks(*v).empty()) return TagText(*v);
  return AFallback;
}

// FromTags is set before the switch and only FileName clears it. Pieces never passes Folder or
// None here: it expands Folder itself and keeps None as text.
TPiece FieldPiece(TField AField, const TNameSource& ASource) {
  const TMediaTags& t = ASource.Tags;
  TPiece p;
  p.IsField = true;
  p.FromTags = true;
  switch (AField) {
  case TField::Artist:
    p.Text = FirstOf({&t.Artist}, "Unknown Artist");
    break;
  case TField::AlbumArtist:
    p.Text = FirstOf({&t.AlbumArtist, &t.Artist}, "Unknown Artist");
    break;
  case TField::Album:
    p.Text = FirstOf({&t.Album}, "Unknown Album");
    break;
  case TField::Title:
    p.Text = FirstOf({&t.Title, &ASource.FileName}, "");
    break;
  case TField::Genre:
    p.Text = FirstOf({&t.Genre}, "");
    break;
  case TField::Track:
    p.Text = Number(t.Track, 2);
    break;
  case TField::Disc:
    p.Text = Number(t.Disc, 1);
    break;
  case TField::Year:
    p.Text = Number(t.Year, 1);
    break;
  case TField::FileName:
    p.Text = KeptName(ASource.FileName);
    p.FromTags = false;
    break;
  case TField::Folder:
  case TField::None:
    break;
  }
  // Empty only when no text comes out. The fallbacks keep artist and album non-empty, so only
  // title, genre, track, disc, year and filename can be Empty.
  p.Empty = p.Text.empty();
  return p;
}

// The pattern cut at "/" into pieces; {folder} adds its own folders.
std::vector<TComponent> Pieces(const std::string& APattern, const TNameSource& ASource) {
  // Starts with one component, so text before the first "/" has a place; a leading "/" leaves an
  // empty first component, which ResolveNamePattern skips.
  std::vector<TComponent> comps(1);
  // Neighbouring text characters merge into one piece, and a new piece starts after a field, so
  // text pieces and field pieces alternate.
  auto text = [&](const std::string& AText) {
    if (AText.empty()) return;
    TComponent& c = comps.back();
    if (c.empty() || c.back().IsField) c.push_back(TPiece{});
    c.back().Text += AText;
  };
  for (size_t i = 0; i < APattern.size();) {
    char ch = APattern[i];
    if (ch == '/') {
      comps.emplace_back();
      ++i;
      continue;
    }
    // A "{" with no later "}", or one naming no field (as in "{a/b}"), is literal text taken one
    // character at a time.
    size_t close = ch == '{' ? APattern.find('}', i) : std::string::npos;
    TField field =
        close != std::string::npos ? FieldNamed(APattern.substr(i + 1, close - i - 1)) : TField::None;
    if (field == TField::None) {
      // Each pattern character passes SafeNameText, so "\" or ":" in the pattern becomes "_"; "/"
      // never gets here.
      text(SafeNameText(std::string(1, ch)));
      ++i;
      continue;
    }
    i = close + 1;
    if (field != TField::Folder) {
      comps.back().push_back(FieldPiece(field, ASource));
      continue;
    }
    // With Folder "A/B", "x{folder}y" puts "x" and "A" in the current component, opens a new one
    // for "B" and appends "y" there. Folder pieces keep FromTags false, so their names are not
    // cut; empty segments add no piece.
    size_t start = 0;
    const std::string& folder = ASource.Folder;
    for (;;) {
      size_t slash = folder.find('/', start);
      TPiece p;
      p.IsField = true;
      p.Text = KeptName(folder.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
      if (!p.Text.empty()) comps.back().push_back(p);
      if (slash == std::string::npos) break;
      comps.emplace_back();
      start = slash + 1;
    }
  }
  return comps;
}

// No ASCII letter or digit and no byte of a non-ASCII character: " - ", " (" and "" all count as
// separators.
bool IsSeparatorText(const std::string& AText) {
  for (unsigned char c : AText)
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80) return false;
  return true;
}

// Looks at pieces ABegin up to but not including AEnd.
bool HasFieldText(const TComponent& AComp, size_t ABegin, size_t AEnd) {
  for (size_t k = ABegin; k < AEnd; ++k)
    if (AComp[k].IsField && !AComp[k].Text.empty()) return true;
  return false;
}

// An empty field takes along the text that only separated it from a
// neighbour: "{album} ({year})" -> "Album", "{track} - {title}" -> "Song".
void DropEmptyFields(TComponent& AComp) {
  // Trace "{album} ({year})" with no year: the pieces are [Album][" ("][year][")"]. The brackets
  // go, leaving " " and "". The " " is a separator with Album's text before it, so it is cleared,
  // giving "Album".
  for (size_t i = 0; i < AComp.size(); ++i) {
    if (!AComp[i].IsField || !AComp[i].Empty) continue;
    TPiece* before = i > 0 && !AComp[i - 1].IsField ? &AComp[i - 1] : nullptr;
    TPiece* after = i + 1 < AComp.size() && !AComp[i + 1].IsField ? &AComp[i + 1] : nullptr;
    if (before && after && !before->Text.empty() && !after->Text.empty()) {
      char open = before->Text.back(), close = after->Text.front();
      if ((open == '(' && close == ')') || (open == '[' && close == ']')) {
        before->Text.pop_back();
        after->Text.erase(0, 1);
      }
    }
    // Only one side is cleared, so "{a} - {b} - {c}" with b empty gives "a - c". When no field on
    // either side has text, the separators stay for ResolveNamePattern to trim.
    if (before && IsSeparatorText(before->Text) && HasFieldText(AComp, 0, i - 1))
      before->Text.clear();
    else if (after && IsSeparatorText(after->Text) && HasFieldText(AComp, i + 2, AComp.size()))
      after->Text.clear();
  }
}

// True for "." and "..", false for "".
bool OnlyDots(const std::string& AText) {
  return !AText.empty() && AText.find_first_not_of('.') == std::string::npos;
}

} // namespace

// Negative numbers become 0, which Number treats as not known; the stream's Author becomes Artist.
TMediaTags MediaTagsOf(const TFileStreamInfo& AInfo) {
  TMediaTags t;
  t.Artist = AInfo.Author;
  t.AlbumArtist = AInfo.AlbumArtist;
  t.Album = AInfo.Album;
  t.Title = AInfo.Title;
  t.Genre = AInfo.Genre;
  t.Year = std::max(AInfo.Year, 0);
  t.Track = std::max(AInfo.Track, 0);
  t.Disc = std::max(AInfo.Disc, 0);
  return t;
}

// Built once from Fields on the first call, so the order matches the table.
const std::vector<std::string>& NamePatternFields() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (auto& f : Fields) n.push_back(std::string("{") + f.first + "}");
    return n;
  }();
  return names;
}

// Every "{" needs a later "}" and a known field name between them; a lone "}" is not checked. The
// blank check comes first, so APattern.back() below reads a non-empty string.
std::string NamePatternProblem(const std::string& APattern) {
  auto fieldList = [] {
    std::string all;
    for (auto& f : NamePatternFields()) all += (all.empty() ? "" : " ") + f;
    return all;
  };
  if (TrimBlanks(APattern).empty()) return "the name pattern is empty";
  for (size_t i = APattern.find('{'); i != std::string::npos; i = APattern.find('{', i + 1)) {
    size_t close = APattern.find('}', i);
    if (close == std::string::npos) return fmt::format("\"{{\" without \"}}\" (fields: {})", fieldList());
    std::string name = APattern.substr(i, close - i + 1);
    if (FieldNamed(name.substr(1, name.size() - 2)) == TField::None)
      return fmt::format("unknown field {} (fields: {})", name, fieldList());
  }
  if (APattern.back() == '/') return "the name pattern ends with \"/\": it must end with a file name";
  return {};
}

// The search is case-insensitive, so "{Folder}" already counts as placing the tree.
std::string TreePattern(const std::string& APattern, bool AKeepTree) {
  if (!AKeepTree || Lower(APattern).find("{folder}") != std::string::npos) return APattern;
  return "{folder}/" + APattern;
}

// Works byte by byte, so multi-byte UTF-8 characters pass unchanged.
std::string SafeNameText(const std::string& AText) {
  std::string t = AText;
  for (auto& c : t)
    if (IsControl(static_cast<unsigned char>(c)) ||
        std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos)
      c = '_';
  return t;
}

// Cuts first, then trims points. For a device name, "_" goes before the first point and before the
// spaces ahead of it: "nul .x" gives "nul_ .x", and "CON" gives "CON_". Cutting and trimming run
// again because the insert adds a byte.
std::string PortableNameText(const std::string& AText, size_t AMaxBytes) {
  std::string t = CutUtf8(AText, AMaxBytes);
  DropTrailingPoints(t);
  if (IsDeviceName(t)) {
    size_t device = std::min(t.find('.'), t.size());
    while (device > 0 && t[device - 1] == ' ') --device;
    t = CutUtf8(t.insert(device, "_"), AMaxBytes);
    DropTrailingPoints(t);
  }
  return t;
}

// When AText[cut] is a continuation byte, cut steps back to the lead byte: "aé" (61 C3 A9) with 2
// bytes gives "a".
std::string CutUtf8(const std::string& AText, size_t AMaxBytes) {
  if (AText.size() <= AMaxBytes) return AText;
  size_t cut = AMaxBytes;
  // Back to the first byte of the character that does not fit.
  while (cut > 0 && (static_cast<unsigned char>(AText[cut]) & 0xC0) == 0x80) --cut;
  return AText.substr(0, cut);
}

// Per component: the pieces are joined; blanks are trimmed only if a field was empty; text from
// tags is cut to MaxTitleBytes for the last component, else to MaxFolderNameBytes.
std::string ResolveNamePattern(const std::string& APattern, const TNameSource& ASource) {
  std::vector<TComponent> comps = Pieces(APattern, ASource);
  std::string name;
  for (size_t c = 0; c < comps.size(); ++c) {
    bool last = c + 1 == comps.size();
    TComponent& comp = comps[c];
    DropEmptyFields(comp);
    std::string text;
    bool fromTags = false, hadEmpty = false;
    for (const TPiece& p : comp) {
      text += p.Text;
      fromTags = fromTags || p.FromTags;
      hadEmpty = hadEmpty || p.Empty;
    }
    if (hadEmpty) text = TrimBlanks(text);
    if (fromTags) text = PortableNameText(text, last ? MaxTitleBytes : MaxFolderNameBytes);
    if (last) {
      // An empty title becomes the file name. Empty folder components are dropped instead, and
      // folder names of only dots get a "_" in front.
      if (text.empty()) text = KeptName(ASource.FileName);
      if (text == "." || text == "..") text = "_" + text;
    } else {
      if (text.empty()) continue;
      if (OnlyDots(text)) text = "_" + text;
    }
    name += (name.empty() ? "" : "/") + text;
  }
  return name;
}
