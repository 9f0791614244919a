// The file list as a table model: one row per file of AudioFiles, the
// columns of the list (source, trimmed length, estimated size, destination
// below the output folder, format) and the status a conversion run gave the file.
#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "app/FileList.h"

class TFileListModel : public QAbstractTableModel {
  Q_OBJECT
public:
  enum TColumn {
    colSource,
    colTrimmedLength,
    colEstimatedSize,
    colDestination,
    colFormat,
    colStatus,
    ColumnCount
  };

  // AProfiles is the profile set the rows' ProfileInd name (it outlives the
  // model).
  explicit TFileListModel(const std::vector<TProfile>* AProfiles, QObject* AParent = nullptr);

  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& AIndex) const override;

  // The cell's text as the list shows it ("" for a profile that is not in
  // the set).
  // A row's state as the list shows it ("Converting 45%").
  QString StatusText(const TRowStatus& AStatus) const;
  QString CellText(int ARow, int AColumn) const;

  const std::vector<TAudioFile>& AudioFiles() const { return FList.AudioFiles; }
  const TAudioFile* File(int AIndex) const;
  int Count() const { return FList.Count(); }

  // Appends a file and computes its size estimate.
  void AppendFile(const TAudioFile& AFile);
  // Appends files in one insertion (the view lays out once).
  void AppendFiles(const std::vector<TAudioFile>& AFiles);
  // The row AIndex holds AFile from now on (a track read again from its sheet).
  void ReplaceFile(int AIndex, const TAudioFile& AFile);
  // The list operations on the file ASelected (see TFileList). They return
  // the selection afterwards (-1: none).
  TFileList::TRemoveResult Remove(int ASelected, int& ANewSelected);
  bool MoveUp(int ASelected, int& ANewSelected);
  bool MoveDown(int ASelected, int& ANewSelected);
  void ClearAll();
  bool SetDestinationTitle(int AIndex, const QString& ATitle);
  // Names every file's output by APattern (see ::ApplyNamePattern); titles
  // the user typed stay.
  void ApplyNamePattern(const std::string& APattern, bool AKeepTree);
  void SetFileProfile(int AIndex, int AProfile);
  // Every file's profile at once (AProfiles[i] for row i, -1: as it is):
  // the rows are named and redrawn once.
  void SetFileProfiles(const std::vector<int>& AProfiles);
  // Every file's size estimate again (after profile or trim changes).
  void UpdateEstimatedSizes();
  // A trim of one file: its start, end and length, then its estimate.
  void SetTrim(int AIndex, int64_t AStart, int64_t AEnd);
  // The tags and cover edited for one file's output.
  void SetTagEdits(int AIndex, const TTagEdits& AEdits);
  const TRowStatus& Status(int AIndex) const { return FList.Status(AIndex); }
  void SetStatus(int AIndex, TRowStatus AStatus);
  // A row whose output changed after a run (its profile, the profile's
  // settings, its name) waits for the next one.
  void ResetRunState(int AIndex);
  void ResetRunStateOfProfile(int AProfile);
  // Merging: every row shows the merged file's name (empty: not merging).
  void SetMergedTitle(const QString& ATitle);
  // The name a row will be written as because an earlier row of the list
  // has its name; empty when it keeps its own.
  QString ClashName(int AIndex) const;

private:
  const std::vector<TProfile>& Profiles() const;
  void RowChanged(int ARow);
  // ResetRunState without telling the view; true when the row changed.
  bool ClearRunState(int AIndex);
  void DestinationsChanged();
  // Every row's clash name from the top of the list.
  void TakeNames();
  QVariant ToolTip(int ARow, int AColumn) const;
  QString FMergedTitle;
  std::vector<std::string> FClashNames;
  TOutputNameSet FNames; // the names of the rows so far, for appended rows
  const std::vector<TProfile>* FProfiles;
  TFileList FList;
};
