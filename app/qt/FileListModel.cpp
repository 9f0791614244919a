/*
 * Presents a TFileList (the files and each row's run status) as a flat, read-only table of six
 * columns, computing every text on demand from the file, the borrowed profile set, the merged
 * title and the clash names. FClashNames runs parallel to the rows and comes from feeding the
 * rows, top to bottom, into a TOutputNameSet. Appended rows are added to that same set. Removing,
 * moving, renaming or changing a row's profile or pattern can shift later names, so those changes
 * rebuild the set through TakeNames and signal the destination column. Every mutator goes through
 * begin/end row calls or dataChanged so attached views stay consistent. A change to a row's output
 * puts a finished row back to Waiting.
 */
#include "app/qt/FileListModel.h"

#include <QColor>
#include <QLocale>

#include <fmt/format.h>

#include "app/AlbumImage.h"

namespace {
// The order must match TColumn, because headerData indexes this array by section 0..ColumnCount-1.
const char* const Captions[] = {QT_TRANSLATE_NOOP("TFileListModel", "Source"),
                                QT_TRANSLATE_NOOP("TFileListModel", "Trimmed Length"),
                                QT_TRANSLATE_NOOP("TFileListModel", "Estimated Size"),
                                QT_TRANSLATE_NOOP("TFileListModel", "Destination File"),
                                QT_TRANSLATE_NOOP("TFileListModel", "Format"),
                                QT_TRANSLATE_NOOP("TFileListModel", "Status")};
// Returned when the model was given no profile set, so Profiles() always yields a reference.
const std::vector<TProfile> NoProfiles;
} // namespace

TFileListModel::TFileListModel(const std::vector<TProfile>* AProfiles, QObject* AParent)
    : QAbstractTableModel(AParent), FProfiles(AProfiles) {}

const std::vector<TProfile>& TFileListModel::Profiles() const {
  return FProfiles ? *FProfiles : NoProfiles;
}

int TFileListModel::rowCount(const QModelIndex& AParent) const {
  // A flat table: a valid parent has no children, and the top level has one row per file.
  return AParent.isValid() ? 0 : FList.Count();
}

int TFileListModel::columnCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : ColumnCount;
}

const TAudioFile* TFileListModel::File(int AIndex) const {
  // Any out-of-range index gives nullptr, and every caller checks for it.
  return FList.Valid(AIndex) ? &FList.AudioFiles[static_cast<size_t>(AIndex)] : nullptr;
}

QString TFileListModel::CellText(int ARow, int AColumn) const {
  const TAudioFile* f = File(ARow);
  if (!f) return {};
  switch (AColumn) {
  case colSource: // "*" marks a file whose tags or cover were edited
    return (f->Edits.Empty() ? QString() : QString("*")) +
           QString::fromStdString(f->SourceTitleExt + TrackRowLabel(*f));
  case colTrimmedLength:
    return QString::fromStdString(FormatDuration(f->TrimmedLength));
  case colEstimatedSize:
    // Two decimals in the user's locale: an estimate of 3.5 shows as "3.50 MB", or "3,50 MB" where
    // the comma is the decimal sign.
    return tr("%1 MB").arg(QLocale().toString(f->EstimatedSize, 'f', 2));
  case colDestination:
    // The precedence is: the name the run actually wrote, then the merged file's title, then a
    // clash name, then the file's own name. ToolTip follows the same order.
    if (!FList.Status(ARow).WrittenName.empty())
      return QString::fromStdString(FList.Status(ARow).WrittenName);
    if (!FMergedTitle.isEmpty()) return FMergedTitle;
    if (!ClashName(ARow).isEmpty()) {
      // Marked, and named as it will be (the format column has the extension).
      QString name = ClashName(ARow);
      // The extension is cut at the last dot: a clash name "Song (2).mp3" shows as "⚠ Song (2)". A
      // name with no dot (lastIndexOf gives -1), or whose only dot is its first character, is kept
      // whole.
      return "\u26A0 " + name.left(name.lastIndexOf('.') > 0 ? name.lastIndexOf('.') : name.size());
    }
    return QString::fromStdString(DestinationName(*f));
  case colFormat:
    // A negative index, or one past the profile set, gives an empty format cell.
    if (f->ProfileInd >= 0 && static_cast<size_t>(f->ProfileInd) < Profiles().size())
      return QString::fromStdString(Profiles()[static_cast<size_t>(f->ProfileInd)].FormatExt);
    return {};
  case colStatus:
    return StatusText(FList.Status(ARow));
  default:
    return {};
  }
}

QVariant TFileListModel::data(const QModelIndex& AIndex, int ARole) const {
  // Rejects invalid indexes and any index with a parent before a row is looked up.
  if (!checkIndex(AIndex, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  switch (ARole) {
  case Qt::DisplayRole:
    return CellText(AIndex.row(), AIndex.column());
  case Qt::ToolTipRole:
    return ToolTip(AIndex.row(), AIndex.column());
  case Qt::AccessibleTextRole:
    // A reader says something for the empty state of a file not yet converted.
    if (AIndex.column() == colStatus && FList.Status(AIndex.row()).State == TRowState::None)
      return QStringLiteral("Not converted yet");
    return CellText(AIndex.row(), AIndex.column());
  case Qt::ForegroundRole:
    // A clash is coloured only when not merging, because a merged title replaces the clash name in
    // the cell.
    if (AIndex.column() == colDestination && FMergedTitle.isEmpty() && !ClashName(AIndex.row()).isEmpty())
      return QColor(0x80, 0x60, 0x10);
    if (AIndex.column() != colStatus) return {};
    switch (FList.Status(AIndex.row()).State) {
    case TRowState::Failed:
      return QColor(0xB0, 0x20, 0x20);
    case TRowState::Done:
      return QColor(0x1E, 0x7A, 0x32);
    case TRowState::Skipped:
    case TRowState::NotConverted:
      return QColor(0x80, 0x60, 0x10);
    default:
      return {};
    }
  case Qt::TextAlignmentRole:
    if (AIndex.column() == colSource) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignTop);
    // Destination, format and status (every column from colDestination on) are left-aligned and
    // vertically centred.
    if (AIndex.column() >= colDestination) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return QVariant::fromValue(Qt::AlignCenter);
  default:
    return {};
  }
}

// The whole text of the cells that may be cut, and why a name is not the
// one asked for.
QVariant TFileListModel::ToolTip(int ARow, int AColumn) const {
  const TAudioFile* f = File(ARow);
  const TRowStatus& st = FList.Status(ARow);
  switch (AColumn) {
  case colSource: {
    QString tip = QString::fromStdString(f->Source);
    // The player plays one file: a track that goes on in another is
    // previewed without its part there.
    if (JoinsTwoParts(*f))
      tip += "\n" + tr("The preview plays the track's part of this file alone: its part in \"%1\" is left out")
                        .arg(QString::fromStdString(TakesLead(*f) ? f->Track.LeadSource : f->Track.TailSource));
    return tip;
  }
  case colDestination:
    if (!st.WrittenName.empty())
      return QString::fromStdString("Written as \"" + st.WrittenName + "\": " + st.WrittenReason);
    if (!FMergedTitle.isEmpty()) return "Every file is merged into \"" + FMergedTitle + "\"";
    if (!ClashName(ARow).isEmpty())
      return "Another file of the list has the name \"" + QString::fromStdString(DestinationName(*f)) +
             "\": this one will be written as \"" + ClashName(ARow) + "\"";
    // A row with no destination title of its own gets no tooltip.
    return f->DestinationTitle.empty() ? QVariant() : QString::fromStdString(DestinationName(*f));
  case colStatus: {
    if (st.State == TRowState::None) return {};
    QString tip = StatusText(st);
    if (!st.Detail.empty()) tip += ": " + QString::fromStdString(st.Detail);
    return tip;
  }
  default:
    return {};
  }
}

QString TFileListModel::StatusText(const TRowStatus& AStatus) const {
  switch (AStatus.State) {
  case TRowState::None:
    return {};
  case TRowState::Waiting:
    return tr("Waiting");
  case TRowState::Converting:
    // arg fills %1 and the trailing % stays literal: 45 gives "Converting 45%".
    return tr("Converting %1%").arg(AStatus.Percent);
  case TRowState::Done:
    return AStatus.Verified ? tr("Verified") : tr("Done");
  case TRowState::Skipped:
    return tr("Skipped");
  case TRowState::Failed:
    return tr("Failed");
  case TRowState::NotConverted:
    return tr("Not converted");
  }
  // Reached only for a state value outside the enumeration.
  return {};
}

QVariant TFileListModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  if (AOrientation != Qt::Horizontal || ASection < 0 || ASection >= ColumnCount) return {};
  // The caption is cut short when the column is narrow: the tooltip says it whole.
  if (ARole == Qt::DisplayRole || ARole == Qt::ToolTipRole) return tr(Captions[ASection]);
  if (ARole == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignCenter);
  return {};
}

Qt::ItemFlags TFileListModel::flags(const QModelIndex& AIndex) const {
  if (!AIndex.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void TFileListModel::TakeNames() {
  // Rebuilt from an empty set, so the first row with a name keeps it and each later row with the
  // same name gets its clash name. FClashNames[i] belongs to row i.
  FNames = TOutputNameSet();
  FClashNames.clear();
  FClashNames.reserve(FList.AudioFiles.size());
  for (const TAudioFile& f : FList.AudioFiles) FClashNames.push_back(FNames.Add(f, Profiles()));
}

void TFileListModel::DestinationsChanged() {
  TakeNames();
  // Only the destination column is signalled. An empty list emits nothing, since index(-1, …)
  // would be invalid.
  if (FList.Count() > 0) emit dataChanged(index(0, colDestination), index(FList.Count() - 1, colDestination));
}

QString TFileListModel::ClashName(int AIndex) const {
  if (AIndex < 0 || static_cast<size_t>(AIndex) >= FClashNames.size()) return {};
  return QString::fromStdString(FClashNames[static_cast<size_t>(AIndex)]);
}

void TFileListModel::SetMergedTitle(const QString& ATitle) {
  // The same title again skips the renaming and the repaint.
  if (ATitle == FMergedTitle) return;
  FMergedTitle = ATitle;
  DestinationsChanged();
}

bool TFileListModel::ClearRunState(int AIndex) {
  if (!FList.Valid(AIndex)) return false;
  // Only finished states go back to Waiting. None, Waiting and Converting are left alone, so a row
  // being converted is not disturbed.
  switch (FList.Status(AIndex).State) {
  case TRowState::Done:
  case TRowState::Skipped:
  case TRowState::Failed:
  case TRowState::NotConverted:
    FList.SetStatus(AIndex, {TRowState::Waiting});
    return true;
  default:
    return false;
  }
}

void TFileListModel::ResetRunState(int AIndex) {
  if (ClearRunState(AIndex)) emit dataChanged(index(AIndex, colStatus), index(AIndex, colStatus));
}

void TFileListModel::ResetRunStateOfProfile(int AProfile) {
  // One dataChanged covers the rows from the first reset to the last, including any unchanged rows
  // between them.
  int first = -1, last = -1;
  for (int i = 0; i < FList.Count(); ++i)
    if (FList.AudioFiles[static_cast<size_t>(i)].ProfileInd == AProfile && ClearRunState(i)) {
      if (first < 0) first = i;
      last = i;
    }
  if (first >= 0) emit dataChanged(index(first, colStatus), index(last, colStatus));
}

void TFileListModel::RowChanged(int ARow) {
  if (!FList.Valid(ARow)) return;
  emit dataChanged(index(ARow, 0), index(ARow, ColumnCount - 1));
}

void TFileListModel::AppendFile(const TAudioFile& AFile) {
  AppendFiles({AFile});
}

void TFileListModel::AppendFiles(const std::vector<TAudioFile>& AFiles) {
  if (AFiles.empty()) return;
  const int first = FList.Count();
  // The inserted range is announced before the rows exist. Example: three files added to a list of
  // five give rows 5..7.
  beginInsertRows({}, first, first + static_cast<int>(AFiles.size()) - 1);
  for (const TAudioFile& f : AFiles) {
    const int row = FList.Count();
    FList.AudioFiles.push_back(f);
    // A new row starts with a default status, and its estimate is computed before it is named.
    FList.SetStatus(row, TRowStatus());
    UpdateEstimatedSize(FList.AudioFiles.back(), Profiles());
    // The rows above keep their names: only the new ones are named.
    FClashNames.push_back(FNames.Add(FList.AudioFiles.back(), Profiles()));
  }
  endInsertRows();
}

void TFileListModel::ReplaceFile(int AIndex, const TAudioFile& AFile) {
  if (!FList.Valid(AIndex)) return;
  FList.AudioFiles[static_cast<size_t>(AIndex)] = AFile;
  UpdateEstimatedSize(FList.AudioFiles[static_cast<size_t>(AIndex)], Profiles());
  ResetRunState(AIndex);
  RowChanged(AIndex);
  DestinationsChanged();
}

TFileList::TRemoveResult TFileListModel::Remove(int ASelected, int& ANewSelected) {
  ANewSelected = ASelected;
  if (!FList.Valid(ASelected)) return TFileList::TRemoveResult::Nothing;
  // Removing the last row resets the whole model instead of removing one row.
  if (FList.Count() == 1) {
    ClearAll();
    ANewSelected = -1;
    return TFileList::TRemoveResult::ClearedAll;
  }
  beginRemoveRows({}, ASelected, ASelected);
  // FList.Remove works on FList.Selected, so that is set first; the selection it leaves is read
  // back afterwards.
  FList.Selected = ASelected;
  auto r = FList.Remove();
  endRemoveRows();
  ANewSelected = FList.Selected;
  // A removed row can free a name, so the rows below are named again.
  DestinationsChanged();
  return r;
}

bool TFileListModel::MoveUp(int ASelected, int& ANewSelected) {
  ANewSelected = ASelected;
  if (FList.Count() < 2 || !FList.Valid(ASelected) || ASelected == 0) return false;
  // Qt's destination index counts rows before the move: row r is inserted before row r-1.
  beginMoveRows({}, ASelected, ASelected, {}, ASelected - 1);
  FList.Selected = ASelected;
  FList.MoveUp();
  endMoveRows();
  DestinationsChanged();
  ANewSelected = FList.Selected;
  return true;
}

bool TFileListModel::MoveDown(int ASelected, int& ANewSelected) {
  ANewSelected = ASelected;
  if (FList.Count() < 2 || !FList.Valid(ASelected) || ASelected + 1 >= FList.Count()) return false;
  // Moving row r down is moving row r + 1 above it.
  beginMoveRows({}, ASelected + 1, ASelected + 1, {}, ASelected);
  FList.Selected = ASelected;
  FList.MoveDown();
  endMoveRows();
  DestinationsChanged();
  ANewSelected = FList.Selected;
  return true;
}

void TFileListModel::ClearAll() {
  // The name set is emptied too, so files appended later are named from scratch.
  beginResetModel();
  FList.ClearAll();
  FClashNames.clear();
  FNames = TOutputNameSet();
  endResetModel();
}

bool TFileListModel::SetDestinationTitle(int AIndex, const QString& ATitle) {
  if (!FList.Valid(AIndex)) return false;
  // The run state is reset only when the resulting name differs. Retyping the same title keeps a
  // row Done.
  const std::string before = DestinationName(FList.AudioFiles[size_t(AIndex)]);
  FList.SetDestinationTitle(AIndex, ATitle.toStdString());
  if (DestinationName(FList.AudioFiles[size_t(AIndex)]) != before) ResetRunState(AIndex);
  DestinationsChanged();
  return true;
}

void TFileListModel::ApplyNamePattern(const std::string& APattern, bool AKeepTree) {
  for (int i = 0; i < FList.Count(); ++i) {
    TAudioFile& f = FList.AudioFiles[static_cast<size_t>(i)];
    const std::string before = DestinationName(f);
    ::ApplyNamePattern(f, APattern, AKeepTree);
    if (DestinationName(f) != before) ResetRunState(i);
  }
  DestinationsChanged();
}

void TFileListModel::SetFileProfile(int AIndex, int AProfile) {
  if (!FList.Valid(AIndex)) return;
  int& profile = FList.AudioFiles[static_cast<size_t>(AIndex)].ProfileInd;
  if (profile == AProfile) return;
  profile = AProfile;
  ResetRunState(AIndex);
  RowChanged(AIndex);
  DestinationsChanged();
}

void TFileListModel::SetFileProfiles(const std::vector<int>& AProfiles) {
  bool changed = false;
  // Stops at the shorter of the two vectors. A negative entry leaves that row's profile as it is.
  for (size_t i = 0; i < AProfiles.size() && i < FList.AudioFiles.size(); ++i) {
    int& profile = FList.AudioFiles[i].ProfileInd;
    if (AProfiles[i] < 0 || profile == AProfiles[i]) continue;
    profile = AProfiles[i];
    // ClearRunState is used instead of ResetRunState so the single dataChanged below repaints
    // everything once, not once per row.
    ClearRunState(static_cast<int>(i));
    changed = true;
  }
  if (!changed) return;
  TakeNames();
  emit dataChanged(index(0, 0), index(FList.Count() - 1, ColumnCount - 1));
}

void TFileListModel::UpdateEstimatedSizes() {
  for (auto& f : FList.AudioFiles) UpdateEstimatedSize(f, Profiles());
  // A profile's extension may have changed: the names are taken anew.
  TakeNames();
  if (FList.Count() > 0) emit dataChanged(index(0, 0), index(FList.Count() - 1, ColumnCount - 1));
}

void TFileListModel::SetTrim(int AIndex, int64_t AStart, int64_t AEnd) {
  if (!FList.Valid(AIndex)) return;
  TAudioFile& f = FList.AudioFiles[static_cast<size_t>(AIndex)];
  f.TimeStart = AStart;
  f.TimeEnd = AEnd;
  // The start and end may be adjusted to the track. The length is zero when the end is not after
  // the start.
  KeepWithinTrack(f);
  f.TrimmedLength = f.TimeEnd > f.TimeStart ? RowMediaLength(f) : 0;
  UpdateEstimatedSize(f, Profiles());
  ResetRunState(AIndex);
  RowChanged(AIndex);
}

void TFileListModel::SetStatus(int AIndex, TRowStatus AStatus) {
  if (!FList.Valid(AIndex)) return;
  FList.SetStatus(AIndex, std::move(AStatus));
  emit dataChanged(index(AIndex, colStatus), index(AIndex, colStatus));
}

void TFileListModel::SetTagEdits(int AIndex, const TTagEdits& AEdits) {
  if (!FList.Valid(AIndex)) return;
  FList.AudioFiles[static_cast<size_t>(AIndex)].Edits = AEdits;
  // The "*" mark in the source column comes from these edits, so the whole row is repainted.
  RowChanged(AIndex);
}
