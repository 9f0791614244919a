/*
 * Implements the file list's helpers and its editing operations: duration and size text, the FLAC
 * profile rule, the status text, and remove, move and rename on TFileList. TFileList keeps
 * FStatuses beside AudioFiles, and FStatuses may be shorter than the list. SetStatus and
 * SwapAudioFiles grow it to the list's size before writing, and Status reads an index past its end
 * as an empty status. A status therefore travels with its file through swaps, moves and removal.
 */
#include "app/FileList.h"

#include <utility>

#include <fmt/format.h>

std::string FormatDuration(int64_t AMicroseconds) {
  // Zero and negative lengths become 0, and integer division drops the fraction: 3725999999 µs is
  // 3725 s, shown as 01:02:05.
  int64_t s = AMicroseconds > 0 ? AMicroseconds / 1000000 : 0;
  return fmt::format("{:02d}:{:02d}:{:02d}", s / 3600, (s / 60) % 60, s % 60);
}

void UpdateEstimatedSize(TAudioFile& AFile, const std::vector<TProfile>& AProfiles) {
  if (AFile.ProfileInd < 0 || static_cast<size_t>(AFile.ProfileInd) >= AProfiles.size()) return;
  int64_t rate = EstimatedBitRate(AProfiles[static_cast<size_t>(AFile.ProfileInd)], AFile.Audio);
  if (rate < 0) return;
  // Whole seconds, counted directly: lengths of a day and more estimate too.
  int64_t seconds = AFile.TrimmedLength > 0 ? AFile.TrimmedLength / 1000000 : 0;
  // Example: 320000 bit/s for 180 s gives 320000 / 1000 / 8 = 40, times 180 = 7200, divided by
  // 1024 ≈ 7.03.
  AFile.EstimatedSize = static_cast<double>(rate) / 1000.0 / 8.0 * static_cast<double>(seconds) / 1024.0;
}

bool IsFlacSource(const std::string& ASourceTitleExt) {
  size_t dot = ASourceTitleExt.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = ASourceTitleExt.substr(dot);
  // Only a five-character extension can be ".flac", so others are rejected before their case is
  // lowered.
  if (ext.size() != 5) return false;
  // Lowers ASCII letters only.
  for (auto& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext == ".flac";
}

int FirstFlacProfile(const std::vector<TProfile>& AProfiles) {
  for (size_t i = 0; i < AProfiles.size(); ++i)
    if (AProfiles[i].FormatExt == ".flac") return static_cast<int>(i);
  return -1;
}

std::string RowStatusText(const TRowStatus& AStatus) {
  switch (AStatus.State) {
  case TRowState::None:
    return {};
  case TRowState::Waiting:
    return "Waiting";
  case TRowState::Converting:
    return fmt::format("Converting {}%", AStatus.Percent);
  case TRowState::Done:
    return AStatus.Verified ? "Verified" : "Done";
  case TRowState::Skipped:
    return "Skipped";
  case TRowState::Failed:
    return "Failed";
  case TRowState::NotConverted:
    return "Not converted";
  }
  return {};
}

const TRowStatus& TFileList::Status(int AIndex) const {
  // A shared empty status, returned for a bad index and for a file whose status was never stored.
  static const TRowStatus none;
  return AIndex >= 0 && static_cast<size_t>(AIndex) < FStatuses.size() && Valid(AIndex)
             ? FStatuses[static_cast<size_t>(AIndex)]
             : none;
}

void TFileList::SetStatus(int AIndex, TRowStatus AStatus) {
  if (!Valid(AIndex)) return;
  // Statuses are added on demand; growing to the list's size makes every valid index addressable.
  if (FStatuses.size() < AudioFiles.size()) FStatuses.resize(AudioFiles.size());
  FStatuses[static_cast<size_t>(AIndex)] = std::move(AStatus);
}

void TFileList::SwapAudioFiles(int A, int B) {
  if (!Valid(A) || !Valid(B) || A == B) return;
  std::swap(AudioFiles[static_cast<size_t>(A)], AudioFiles[static_cast<size_t>(B)]);
  // Grown first so that both entries exist; a file without a stored status swaps an empty one.
  if (FStatuses.size() < AudioFiles.size()) FStatuses.resize(AudioFiles.size());
  std::swap(FStatuses[static_cast<size_t>(A)], FStatuses[static_cast<size_t>(B)]);
}

void TFileList::ClearAll() {
  AudioFiles.clear();
  FStatuses.clear();
  Selected = -1;
}

TFileList::TRemoveResult TFileList::Remove() {
  if (AudioFiles.empty() || !Valid(Selected)) return TRemoveResult::Nothing;
  if (Count() == 1) {
    ClearAll();
    return TRemoveResult::ClearedAll;
  }
  // Carry the file to the end, then drop the last entry.
  for (int i = Selected; i + 1 < Count(); ++i) SwapAudioFiles(i, i + 1);
  AudioFiles.pop_back();
  // Keeps FStatuses no longer than the list, so a status of the removed file cannot show up on a
  // file added later.
  if (FStatuses.size() > AudioFiles.size()) FStatuses.resize(AudioFiles.size());
  // The selection steps back only when the last row was removed.
  if (Selected >= Count()) Selected = Count() - 1;
  return TRemoveResult::Removed;
}

bool TFileList::MoveUp() {
  if (Count() < 2 || !Valid(Selected) || Selected == 0) return false;
  SwapAudioFiles(Selected - 1, Selected);
  --Selected;
  return true;
}

bool TFileList::MoveDown() {
  if (Count() < 2 || !Valid(Selected) || Selected + 1 >= Count()) return false;
  SwapAudioFiles(Selected, Selected + 1);
  ++Selected;
  return true;
}

bool TFileList::SetDestinationTitle(int AIndex, const std::string& ATitle) {
  if (!Valid(AIndex)) return false;
  TAudioFile& f = AudioFiles[static_cast<size_t>(AIndex)];
  f.DestinationTitle = ATitle;
  // Set even when ATitle equals the title already stored.
  f.TitleEdited = true;
  return true;
}
