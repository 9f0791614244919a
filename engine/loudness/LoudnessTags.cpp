#include "engine/loudness/LoudnessTags.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "engine/loudness/LoudnessGain.h"
#include "util/TextUtils.h"

namespace {

struct TContainer {
  const char* Names; // output format names and extensions, each followed by a space
  TGainTagForm Form;
  bool NeedsId3Option; // the muxer writes an ID3v2 tag only when asked
};

const TContainer cContainers[] = {
    {"flac .flac ", TGainTagForm::tfVorbisComment, false},
    {"ogg oga .ogg .oga spx .spx ", TGainTagForm::tfVorbisComment, false},
    {"opus .opus ", TGainTagForm::tfOpusR128, false},
    {"mp3 .mp3 ", TGainTagForm::tfID3v2, false},
    {"adts .aac ", TGainTagForm::tfID3v2, true},
    {"aiff .aif .aiff .aifc ", TGainTagForm::tfID3v2, true},
    {"ipod mp4 mov .m4a .m4b .mp4 .mov ", TGainTagForm::tfMP4Freeform, false},
    {"asf asf_stream .wma .asf ", TGainTagForm::tfASF, false},
    {"matroska webm .mka .mkv .webm ", TGainTagForm::tfMatroska, false},
};

const TContainer* FindContainer(const std::string& AContainer) {
  const std::string name = LowerCase(AContainer) + " ";
  for (const TContainer& c : cContainers)
    if (std::string(c.Names).find(name) == 0 || std::string(c.Names).find(" " + name) != std::string::npos)
      return &c;
  return nullptr;
}

// ---------------------------------------------------------------------------
// MP4 atoms

const char* const cITunes = "com.apple.iTunes";

uint64_t ReadBE(const char* AData, int ABytes) {
  uint64_t v = 0;
  for (int i = 0; i < ABytes; ++i) v = v << 8 | uint8_t(AData[i]);
  return v;
}

void PutBE32(std::string& AOut, uint64_t AValue) {
  for (int shift = 24; shift >= 0; shift -= 8) AOut += char((AValue >> shift) & 0xff);
}

std::string Atom(const std::string& AType, const std::string& APayload) {
  std::string a;
  PutBE32(a, 8 + APayload.size());
  return a + AType + APayload;
}

// A parsed atom: containers (moov, udta, meta, ilst) hold children, the
// others their payload as it is.
struct TAtom {
  std::string Type;
  std::string Prefix; // bytes before the children: a full box's version and flags
  std::string Payload;
  std::vector<TAtom> Children;
  bool Container = false;
};

class EAtomError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

std::vector<TAtom> ParseAtoms(const char* AData, size_t ASize) {
  std::vector<TAtom> atoms;
  while (ASize > 0) {
    if (ASize < 8) throw EAtomError("an atom is cut short");
    uint64_t size = ReadBE(AData, 4);
    size_t header = 8;
    if (size == 1) {
      if (ASize < 16) throw EAtomError("an atom is cut short");
      size = ReadBE(AData + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = ASize;
    }
    if (size < header || size > ASize) throw EAtomError("an atom's size is wrong");
    TAtom a;
    a.Type.assign(AData + 4, 4);
    const char* body = AData + header;
    size_t bodySize = size_t(size) - header;
    a.Container = a.Type == "moov" || a.Type == "udta" || a.Type == "meta" || a.Type == "ilst";
    if (a.Type == "meta" && !(bodySize >= 8 && std::string(body + 4, 4) == "hdlr")) {
      // The ISO form of meta is a full box (QuickTime's is not).
      if (bodySize < 4) throw EAtomError("the meta atom is cut short");
      a.Prefix.assign(body, 4);
      body += 4;
      bodySize -= 4;
    }
    if (a.Container)
      a.Children = ParseAtoms(body, bodySize);
    else
      a.Payload.assign(body, bodySize);
    atoms.push_back(std::move(a));
    AData += size;
    ASize -= size_t(size);
  }
  return atoms;
}

std::string Serialize(const TAtom& AAtom) {
  std::string body = AAtom.Prefix;
  if (AAtom.Container)
    for (const TAtom& c : AAtom.Children) body += Serialize(c);
  else
    body += AAtom.Payload;
  if (body.size() + 8 > std::numeric_limits<uint32_t>::max())
    throw EAtomError("the moov atom grows too large");
  return Atom(AAtom.Type, body);
}

TAtom* Child(TAtom& AParent, const char* AType) {
  for (TAtom& c : AParent.Children)
    if (c.Type == AType) return &c;
  return nullptr;
}

TAtom& AddChild(TAtom& AParent, const char* AType, const std::string& APrefix = std::string()) {
  TAtom a;
  a.Type = AType;
  a.Prefix = APrefix;
  a.Container = true;
  AParent.Children.push_back(std::move(a));
  return AParent.Children.back();
}

// The handler of iTunes-style metadata, as the muxer writes it.
TAtom MetadataHandler() {
  TAtom h;
  h.Type = "hdlr";
  h.Payload = std::string(8, '\0') + "mdirappl" + std::string(9, '\0');
  return h;
}

// The name of an iTunes freeform item ("" for other items).
std::string FreeformName(const TAtom& AItem) {
  if (AItem.Type != "----") return std::string();
  std::string mean, name;
  for (const TAtom& part : ParseAtoms(AItem.Payload.data(), AItem.Payload.size())) {
    if (part.Payload.size() < 4) continue;
    if (part.Type == "mean") mean = part.Payload.substr(4);
    if (part.Type == "name") name = part.Payload.substr(4);
  }
  return mean == cITunes ? name : std::string();
}

TAtom FreeformItem(const std::string& AName, const std::string& AValue) {
  std::string data;
  PutBE32(data, 1); // UTF-8 text
  PutBE32(data, 0); // no locale
  TAtom item;
  item.Type = "----";
  item.Payload = Atom("mean", std::string(4, '\0') + cITunes) + Atom("name", std::string(4, '\0') + AName) +
                 Atom("data", data + AValue);
  return item;
}

// moov/udta/meta/ilst, made where missing.
TAtom& ItemList(TAtom& AMoov) {
  TAtom* udta = Child(AMoov, "udta");
  if (!udta) udta = &AddChild(AMoov, "udta");
  TAtom* meta = Child(*udta, "meta");
  if (!meta) {
    meta = &AddChild(*udta, "meta", std::string(4, '\0'));
    meta->Children.push_back(MetadataHandler());
  }
  const TAtom* handler = Child(*meta, "hdlr");
  if (!handler || handler->Payload.size() < 12 || handler->Payload.substr(8, 4) != "mdir")
    throw EAtomError("its metadata is not of the iTunes kind");
  TAtom* ilst = Child(*meta, "ilst");
  return ilst ? *ilst : AddChild(*meta, "ilst");
}

void AddFreeform(TAtom& AMoov, const TTagList& ATags) {
  TAtom& ilst = ItemList(AMoov);
  auto replaced = [&](const TAtom& AItem) {
    const std::string name = LowerCase(FreeformName(AItem));
    return !name.empty() && std::any_of(ATags.begin(), ATags.end(),
                                        [&](const auto& ATag) { return LowerCase(ATag.first) == name; });
  };
  ilst.Children.erase(std::remove_if(ilst.Children.begin(), ilst.Children.end(), replaced),
                      ilst.Children.end());
  for (const auto& [name, value] : ATags) ilst.Children.push_back(FreeformItem(name, value));
}

struct TTopAtom {
  uint64_t Offset = 0, Size = 0;
  bool Last = false;
};

// The file's moov atom, found by walking the top-level atoms' headers.
TTopAtom FindMoov(std::fstream& AFile, uint64_t AFileSize) {
  TTopAtom moov;
  bool found = false;
  uint64_t pos = 0;
  while (pos < AFileSize) {
    char header[16];
    AFile.seekg(std::streamoff(pos));
    if (AFileSize - pos < 8 || !AFile.read(header, 8)) throw EAtomError("it is not an MP4 file");
    uint64_t size = ReadBE(header, 4);
    if (size == 1) {
      if (!AFile.read(header + 8, 8)) throw EAtomError("it is not an MP4 file");
      size = ReadBE(header + 8, 8);
    } else if (size == 0) {
      size = AFileSize - pos;
    }
    if (size < 8 || size > AFileSize - pos) throw EAtomError("it is not an MP4 file");
    if (pos == 0 && std::string(header + 4, 4) != "ftyp") throw EAtomError("it is not an MP4 file");
    if (std::string(header + 4, 4) == "moov") {
      if (found) throw EAtomError("it has two moov atoms");
      found = true;
      moov.Offset = pos;
      moov.Size = size;
    }
    pos += size;
  }
  if (!found) throw EAtomError("it has no moov atom");
  moov.Last = moov.Offset + moov.Size == AFileSize;
  return moov;
}

} // namespace

TGainTagForm GainTagForm(const std::string& AContainer, const std::string& ACodec) {
  const TContainer* c = FindContainer(AContainer);
  if (!c) return TGainTagForm::tfNone;
  const std::string codec = LowerCase(ACodec);
  if (c->Form == TGainTagForm::tfVorbisComment && (codec == "opus" || codec == "libopus"))
    return TGainTagForm::tfOpusR128;
  return c->Form;
}

TGainTags GainTags(const std::string& AContainer, const std::string& ACodec, const TLoudness& ATrack,
                   const TLoudness* AAlbum) {
  TGainTags tags;
  tags.Form = GainTagForm(AContainer, ACodec);
  const bool album = AAlbum && AAlbum->HasIntegrated;
  TTagList replayGain;
  if (ATrack.HasIntegrated) {
    replayGain.emplace_back("REPLAYGAIN_TRACK_GAIN", ReplayGainText(ReplayGainDB(ATrack)));
    replayGain.emplace_back("REPLAYGAIN_TRACK_PEAK", ReplayPeakText(ATrack.TruePeak));
  }
  if (album) {
    replayGain.emplace_back("REPLAYGAIN_ALBUM_GAIN", ReplayGainText(ReplayGainDB(*AAlbum)));
    replayGain.emplace_back("REPLAYGAIN_ALBUM_PEAK", ReplayPeakText(AAlbum->TruePeak));
  }
  switch (tags.Form) {
  case TGainTagForm::tfNone:
    break;
  case TGainTagForm::tfOpusR128:
    if (ATrack.HasIntegrated) tags.Metadata.emplace_back("R128_TRACK_GAIN", std::to_string(R128Gain(ATrack)));
    if (album) tags.Metadata.emplace_back("R128_ALBUM_GAIN", std::to_string(R128Gain(*AAlbum)));
    break;
  case TGainTagForm::tfMP4Freeform:
    for (const auto& [key, value] : replayGain) tags.Freeform.emplace_back(LowerCase(key), value);
    break;
  default:
    tags.Metadata = replayGain;
    if (FindContainer(AContainer)->NeedsId3Option && !replayGain.empty())
      tags.MuxerOptions.emplace_back("write_id3v2", "1");
    break;
  }
  return tags;
}

bool IsGainTagKey(const std::string& AKey) {
  const std::string key = LowerCase(AKey);
  return key.rfind("replaygain_", 0) == 0 ||
         (key.rfind("r128_", 0) == 0 && key.size() > 10 && key.compare(key.size() - 5, 5, "_gain") == 0);
}

bool AppendMp4FreeformTags(const std::string& AFileName, const TTagList& ATags, std::string& AError) {
  try {
    std::error_code ec;
    const uint64_t fileSize = std::filesystem::file_size(AFileName, ec);
    if (ec) throw EAtomError(ec.message());
    std::fstream file(AFileName, std::ios::in | std::ios::out | std::ios::binary);
    if (!file) throw EAtomError("it cannot be opened for writing");
    const TTopAtom where = FindMoov(file, fileSize);
    std::string bytes(size_t(where.Size), '\0');
    file.seekg(std::streamoff(where.Offset));
    if (!file.read(bytes.data(), std::streamsize(bytes.size())))
      throw EAtomError("its moov atom cannot be read");
    std::vector<TAtom> atoms = ParseAtoms(bytes.data(), bytes.size());
    AddFreeform(atoms.at(0), ATags);
    const std::string moov = Serialize(atoms[0]);

    if (where.Last) {
      file.seekp(std::streamoff(where.Offset));
      file.write(moov.data(), std::streamsize(moov.size()));
    } else {
      // The samples stay where they are: the grown moov goes to the end and
      // the old one becomes free space.
      file.seekp(0, std::ios::end);
      file.write(moov.data(), std::streamsize(moov.size()));
      file.seekp(std::streamoff(where.Offset + 4));
      file.write("free", 4);
    }
    file.close();
    if (!file) throw EAtomError("writing failed");
    if (where.Last && moov.size() < where.Size) {
      std::filesystem::resize_file(AFileName, where.Offset + moov.size(), ec);
      if (ec) throw EAtomError(ec.message());
    }
    return true;
  } catch (const std::exception& e) {
    AError = fmt::sprintf("Cannot write the loudness tags of '%s': %s", AFileName, e.what());
    return false;
  }
}
