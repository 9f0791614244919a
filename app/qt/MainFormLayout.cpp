// The main window's menus and controls and how they are laid out: the list
// takes the space the window gains, the output settings keep to the right.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "app/Settings.h"
#include "app/qt/MainForm.h"

namespace {

// The list's design widths: Source, Trimmed Length, Estimated Size,
// Destination File, Format, Status.
constexpr int ColumnWidths[] = {132, 92, 87, 115, 48, 90};
const char* const ColumnCaptions[] = {"Source",           "Trimmed Length", "Estimated Size",
                                      "Destination File", "Format",         "Status"};
constexpr int ColumnCount = 6;

// A check box whose caption wraps onto a second line in a narrow panel.
class TWrapCheckBox : public QCheckBox {
public:
  using QCheckBox::QCheckBox;
  QSize sizeHint() const override {
    int w = width() > 0 ? width() : 160;
    return {w, heightForWidth(w)};
  }
  int heightForWidth(int AWidth) const override {
    QRect r = fontMetrics().boundingRect(QRect(0, 0, AWidth - TextLeft(), 1000), Qt::TextWordWrap, text());
    return std::max(r.height() + 2, QCheckBox::sizeHint().height());
  }
  bool hasHeightForWidth() const override { return true; }

protected:
  int TextLeft() const {
    return style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) +
           style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    opt.text.clear();
    QRect ind = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, this);
    opt.rect = QRect(ind.left(), 1, ind.width(), ind.height());
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &p, this);
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(rect().adjusted(TextLeft(), 0, 0, 0), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text());
  }
  bool hitButton(const QPoint& APos) const override { return rect().contains(APos); }
};

// A menu item; "&" marks its accelerator.
QAction* MenuItem(QMenu* AMenu, const char* AName, const char* ACaption,
                  QKeySequence AShortcut = QKeySequence()) {
  QAction* a = AMenu->addAction(ACaption);
  a->setObjectName(AName);
  if (!AShortcut.isEmpty()) a->setShortcut(AShortcut);
  return a;
}

QPushButton* Button(QWidget* AParent, const char* AName, const char* ACaption, QSize ASize,
                    const char* AToolTip) {
  auto* b = new QPushButton(ACaption, AParent);
  b->setObjectName(AName);
  b->setFixedSize(ASize);
  b->setToolTip(AToolTip);
  return b;
}

// The icon with a faint picture for its disabled state (the style's own
// disabled picture of a dark icon stays dark).
QIcon FadedWhenDisabled(const QIcon& AIcon) {
  QIcon icon;
  for (int size : {16, 24, 32, 48}) {
    QPixmap normal = AIcon.pixmap(size, size);
    if (normal.isNull()) continue;
    icon.addPixmap(normal, QIcon::Normal);
    QPixmap faded(normal.size());
    faded.setDevicePixelRatio(normal.devicePixelRatio());
    faded.fill(Qt::transparent);
    QPainter p(&faded);
    p.setOpacity(0.3);
    p.drawPixmap(0, 0, normal);
    p.end();
    icon.addPixmap(faded, QIcon::Disabled);
  }
  return icon;
}

// A small padlock.
QPixmap PadlockPicture() {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x80, 0x60, 0x10), 1.6));
  p.drawArc(QRectF(4.5, 1.5, 7, 8), 0, 180 * 16);
  p.drawLine(QPointF(4.5, 5.5), QPointF(4.5, 7.5));
  p.drawLine(QPointF(11.5, 5.5), QPointF(11.5, 7.5));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xC8, 0x96, 0x1E));
  p.drawRoundedRect(QRectF(2.5, 7, 11, 8), 1.5, 1.5);
  return pm;
}

} // namespace

std::vector<int> TListView::ColumnLinePositions() const {
  std::vector<int> xs;
  QHeaderView* h = horizontalHeader();
  int x = h->sectionViewportPosition(0);
  if (h->count() == 0) x = -h->offset();
  for (int i = 0; i <= 5; ++i) {
    x += i < h->count() ? h->sectionSize(i) : h->defaultSectionSize();
    xs.push_back(x - 1);
  }
  return xs;
}

void TListView::paintEvent(QPaintEvent* AEvent) {
  QTableView::paintEvent(AEvent);
  QPainter p(viewport());
  p.setPen(QColor(ColumnLineColor));
  int bottom = viewport()->height();
  for (int x : ColumnLinePositions()) p.drawLine(x, 0, x, bottom);
}

void TListView::keyPressEvent(QKeyEvent* AEvent) {
  if ((AEvent->key() == Qt::Key_Return || AEvent->key() == Qt::Key_Enter) &&
      AEvent->modifiers() == Qt::NoModifier) {
    AEvent->accept();
    emit returnPressed();
    return;
  }
  QTableView::keyPressEvent(AEvent);
}

void TListView::resizeEvent(QResizeEvent* AEvent) {
  QTableView::resizeEvent(AEvent);
  FitColumns();
}

void TListView::FitColumns() {
  QHeaderView* h = horizontalHeader();
  if (FUserSizedColumns || h->count() < ColumnCount) return;
  // The design widths; room beyond them goes to the texts that may be long.
  int extra = viewport()->width() - DesignWidth();
  int grow[ColumnCount] = {};
  if (extra > 0) {
    grow[0] = extra * 45 / 100;
    grow[3] = extra * 35 / 100;
    grow[5] = extra - grow[0] - grow[3];
  }
  FFitting = true;
  for (int c = 0; c < ColumnCount; ++c) h->resizeSection(c, ColumnWidths[c] + grow[c]);
  FFitting = false;
}

int TListView::DesignWidth() {
  int sum = 0;
  for (int w : ColumnWidths) sum += w;
  return sum;
}

void TListView::ColumnResizedByUser() {
  // Only a drag of the header by the user stops the fitting.
  if (!FFitting && (QApplication::mouseButtons() & Qt::LeftButton)) FUserSizedColumns = true;
}

void TMainForm::BuildMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  Openaudio1 = MenuItem(file, "Openaudio1", "&Add audio files", QKeySequence::Open);
  Openfolder1 = MenuItem(file, "Openfolder1", "Add a &folder...", QKeySequence("Ctrl+Shift+O"));
  file->addSeparator();
  Someitem31 = MenuItem(file, "Someitem31", "File &Information");
  Someitem31->setEnabled(false);
  Close1 = MenuItem(file, "Close1", "&Start Conversion");
  file->addSeparator();
  Exit1 = MenuItem(file, "Exit1", "E&xit", QKeySequence("Ctrl+Q"));

  QMenu* edit = menuBar()->addMenu("&Edit");
  Item11 = MenuItem(edit, "Item11", "&Remove", QKeySequence::Delete);
  Item21 = MenuItem(edit, "Item21", "&Clear All");
  Item31 = MenuItem(edit, "Item31", "Re&name", QKeySequence("F2"));
  edit->addSeparator();
  MoveUp2 = MenuItem(edit, "MoveUp2", "Move &Up", QKeySequence("Ctrl+Up"));
  MoveDown2 = MenuItem(edit, "MoveDown2", "Move &Down", QKeySequence("Ctrl+Down"));
  edit->addSeparator();
  ClipVideo2 = MenuItem(edit, "ClipVideo2", "&Edit Audio...");

  QMenu* tools = menuBar()->addMenu("&Tools");
  oolsitem11 = MenuItem(tools, "oolsitem11", "&Events Log", QKeySequence("Ctrl+L"));
  tools->addSeparator();
  SaveProfile1 = MenuItem(tools, "SaveProfile1", "&Save as new profile\u2026");
  DeleteProfile1 = MenuItem(tools, "DeleteProfile1", "&Delete profile");
  SaveProfile1->setToolTip("Keeps the current profile with its settings under a name of your own");
  ReportsAtEnd1 = MenuItem(tools, "ReportsAtEnd1", "Show error &reports at the end of a run");
  ReportsAtEnd1->setCheckable(true);
  ReportsAtEnd1->setToolTip("A run does not show its failures as they come: they wait for its summary");
  tools->addSeparator();
  // How many files are converted at the same time: a number in the menu (the
  // settings panel holds no further row at the window's design size).
  auto* atOnceBox = new QWidget(tools);
  atOnceBox->setObjectName("FilesAtOnceBox");
  auto* atOnceRow = new QHBoxLayout(atOnceBox);
  atOnceRow->setContentsMargins(28, 2, 8, 2);
  atOnceRow->setSpacing(6);
  atOnceRow->addWidget(new QLabel("Files at once:", atOnceBox));
  edFilesAtOnce = new QSpinBox(atOnceBox);
  edFilesAtOnce->setObjectName("edFilesAtOnce");
  edFilesAtOnce->setRange(1, 64);
  edFilesAtOnce->setValue(DefaultFilesAtOnce());
  edFilesAtOnce->setToolTip("How many files are converted at the same time (1: one after another); a long "
                            "file converted alone uses every core");
  atOnceRow->addWidget(edFilesAtOnce);
  auto* atOnceAction = new QWidgetAction(tools);
  atOnceAction->setObjectName("FilesAtOnce1");
  atOnceAction->setText("&Files at once");
  atOnceAction->setDefaultWidget(atOnceBox);
  tools->addAction(atOnceAction);

  QMenu* help = menuBar()->addMenu("&Help");
  Help2 = MenuItem(help, "Help2", "Online &Guide", QKeySequence::HelpContents);
  help->addSeparator();
  Support1 = MenuItem(help, "Support1", "&Support");
  ProductPage1 = MenuItem(help, "ProductPage1", "&Product Page");
  help->addSeparator();
  About1 = MenuItem(help, "About1", "&About");

  ListMenu = new QMenu(this);
  ListMenu->setObjectName("ListMenu");
  AddVideoFiles1 = MenuItem(ListMenu, "AddVideoFiles1", "&Add Files...");
  AddFolder1 = MenuItem(ListMenu, "AddFolder1", "Add a &Folder...");
  ListMenu->addSeparator();
  Remove1 = MenuItem(ListMenu, "Remove1", "&Remove");
  ClearAll1 = MenuItem(ListMenu, "ClearAll1", "&Clear All");
  Rename1 = MenuItem(ListMenu, "Rename1", "Re&name");
  ListMenu->addSeparator();
  MoveUp1 = MenuItem(ListMenu, "MoveUp1", "Move &Up");
  MoveDown1 = MenuItem(ListMenu, "MoveDown1", "Move &Down");
  ListMenu->addSeparator();
  ConvertSelected1 = MenuItem(ListMenu, "ConvertSelected1", "Convert &selected", QKeySequence("Shift+Return"));
  // Its key works on the list (built before the menus), where the selection is.
  ConvertSelected1->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  sgList->addAction(ConvertSelected1);
  ListMenu->addSeparator();
  ClipVideo1 = MenuItem(ListMenu, "ClipVideo1", "&Trim Audio...");
  ListMenu->addSeparator();
  FileInformation1 = MenuItem(ListMenu, "FileInformation1", "File &Information");
  // The pop-up shows the keys of the menu bar's items it repeats.
  Remove1->setShortcut(Item11->shortcut());
  Rename1->setShortcut(Item31->shortcut());
  MoveUp1->setShortcut(MoveUp2->shortcut());
  MoveDown1->setShortcut(MoveDown2->shortcut());
  AddVideoFiles1->setShortcut(Openaudio1->shortcut());
  AddFolder1->setShortcut(Openfolder1->shortcut());
  for (QAction* a : {Remove1, Rename1, MoveUp1, MoveDown1, AddVideoFiles1, AddFolder1})
    a->setShortcutContext(Qt::WidgetShortcut); // shown only: the menu bar's items own the keys
  for (QMenu* m : {file, edit, tools, help, ListMenu}) m->setToolTipsVisible(true);

  Item21->setToolTip("Removes every file from the list");
  Item11->setToolTip("Removes the selected file from the list");
  Close1->setToolTip("Converts every file of the list (Return in the list)");

  sgList->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(sgList, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { ListMenu->popup(sgList->viewport()->mapToGlobal(p)); });

  for (QAction* a : {Openaudio1, AddVideoFiles1})
    connect(a, &QAction::triggered, this, &TMainForm::AddButtonClick);
  for (QAction* a : {Openfolder1, AddFolder1})
    connect(a, &QAction::triggered, this, &TMainForm::AddFolderClick);
  connect(Close1, &QAction::triggered, this, &TMainForm::StartButtonClick);
  connect(Exit1, &QAction::triggered, this, &TMainForm::Exit1Click);
  for (QAction* a : {Item11, Remove1}) connect(a, &QAction::triggered, this, &TMainForm::Remove1Click);
  for (QAction* a : {Item21, ClearAll1}) connect(a, &QAction::triggered, this, &TMainForm::ClearAll1Click);
  for (QAction* a : {Item31, Rename1}) connect(a, &QAction::triggered, this, &TMainForm::Rename1Click);
  for (QAction* a : {MoveUp2, MoveUp1}) connect(a, &QAction::triggered, this, &TMainForm::MoveUp1Click);
  for (QAction* a : {MoveDown2, MoveDown1}) connect(a, &QAction::triggered, this, &TMainForm::MoveDown1Click);
  for (QAction* a : {ClipVideo2, ClipVideo1})
    connect(a, &QAction::triggered, this, &TMainForm::ClipButtonClick);
  connect(FileInformation1, &QAction::triggered, this, &TMainForm::FileInformation1Click);
  connect(oolsitem11, &QAction::triggered, this, &TMainForm::oolsitem11Click);
  connect(SaveProfile1, &QAction::triggered, this, &TMainForm::SaveProfile1Click);
  connect(DeleteProfile1, &QAction::triggered, this, &TMainForm::DeleteProfile1Click);
  connect(Help2, &QAction::triggered, this, &TMainForm::Help2Click);
  connect(Support1, &QAction::triggered, this, &TMainForm::Support1Click);
  connect(ProductPage1, &QAction::triggered, this, &TMainForm::ProductPage1Click);
  connect(About1, &QAction::triggered, this, &TMainForm::About1Click);
}

QWidget* TMainForm::BuildListColumn(QWidget* AParent) {
  auto* column = new QWidget(AParent);
  column->setObjectName("ListColumn");
  AddButton =
      Button(column, "AddButton", "Open file", {113, 41}, "Adds audio or video files to the list (Ctrl+O)");
  EditButton = Button(column, "EditButton", "Clear", {113, 41},
                      "Removes the selected file from the list (Delete); Edit > Clear All empties it");
  ClipButton = Button(column, "ClipButton", "Trim", {113, 41}, "Trims the selected file");
  AddButton->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
  EditButton->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
  ClipButton->setIcon(style()->standardIcon(QStyle::SP_MediaSeekForward));
  connect(AddButton, &QPushButton::clicked, this, &TMainForm::AddButtonClick);
  connect(EditButton, &QPushButton::clicked, this, &TMainForm::Remove1Click);
  connect(ClipButton, &QPushButton::clicked, this, &TMainForm::ClipButtonClick);

  ListPages = new QStackedWidget(column);
  ListPages->setObjectName("ListPages");
  ListPages->setMinimumSize(360, 114);
  ListPages->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  sgList = new TListView(ListPages);
  sgList->setObjectName("sgList");
  QFont listFont("Arial");
  listFont.setPointSize(9);
  QFont headerFont = listFont;
  headerFont.setPointSize(8);
  sgList->setFont(listFont);
  sgList->setSelectionBehavior(QAbstractItemView::SelectRows);
  sgList->setSelectionMode(QAbstractItemView::SingleSelection);
  sgList->setShowGrid(false);
  sgList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  sgList->setWordWrap(false);
  sgList->verticalHeader()->hide();
  sgList->verticalHeader()->setDefaultSectionSize(17);
  sgList->verticalHeader()->setMinimumSectionSize(17);
  sgList->horizontalHeader()->setFont(headerFont);
  sgList->horizontalHeader()->setFixedHeight(20);
  sgList->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  sgList->horizontalHeader()->setHighlightSections(false);
  sgList->horizontalHeader()->setStretchLastSection(false);
  auto* header = new QStandardItemModel(0, ColumnCount, this);
  for (int c = 0; c < ColumnCount; ++c) header->setHeaderData(c, Qt::Horizontal, ColumnCaptions[c]);
  FHeaderModel = header;
  sgList->setModel(header);
  connect(sgList, &TListView::returnPressed, this, &TMainForm::StartButtonClick);
  GettingStartedPanel = new QWidget(ListPages);
  GettingStartedPanel->setObjectName("GettingStartedPanel");
  GettingStartedImage = new QLabel(GettingStartedPanel);
  GettingStartedImage->setObjectName("GettingStartedImage");
  GettingStartedImage->setAlignment(Qt::AlignCenter);
  auto* gsLayout = new QVBoxLayout(GettingStartedPanel);
  gsLayout->setContentsMargins(0, 0, 0, 0);
  gsLayout->addWidget(GettingStartedImage);
  ListPages->addWidget(sgList);
  ListPages->addWidget(GettingStartedPanel);
  ListPages->setCurrentWidget(GettingStartedPanel);

  VideoTrackBar = new QSlider(Qt::Horizontal, column);
  VideoTrackBar->setObjectName("VideoTrackBar");
  VideoTrackBar->setFixedHeight(20);
  VideoTrackBar->setRange(0, 1000);
  VideoTrackBar->setPageStep(0);

  auto toolButton = [column](const char* AName, QStyle::StandardPixmap APic) {
    auto* b = new QToolButton(column);
    b->setObjectName(AName);
    b->setIcon(FadedWhenDisabled(b->style()->standardIcon(APic)));
    b->setFixedSize(30, 26);
    return b;
  };
  PlayButton = toolButton("PlayButton", QStyle::SP_MediaPlay);
  PauseButton = toolButton("PauseButton", QStyle::SP_MediaPause);
  StopButton = toolButton("StopButton", QStyle::SP_MediaStop);
  PlayButton->setCheckable(true);
  PauseButton->setCheckable(true);
  connect(PlayButton, &QToolButton::clicked, this, &TMainForm::PlayButtonClick);
  connect(PauseButton, &QToolButton::clicked, this, &TMainForm::PauseButtonClick);
  connect(StopButton, &QToolButton::clicked, this, &TMainForm::StopButtonClick);

  VolumeTrackBar = new QSlider(Qt::Horizontal, column);
  VolumeTrackBar->setObjectName("VolumeTrackBar");
  VolumeTrackBar->setFixedSize(96, 20);
  VolumeTrackBar->setRange(0, 128);
  VolumeTrackBar->setValue(128);
  lblPlayTime = new QLabel("00:00:00 / 00:00:00", column);
  lblPlayTime->setObjectName("lblPlayTime");
  lblPlayTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  panPreview = new QWidget(column);
  panPreview->setObjectName("panPreview");
  panPreview->setMinimumHeight(120);
  panPreview->setAutoFillBackground(true);
  QPalette white = panPreview->palette();
  white.setColor(QPalette::Window, Qt::white);
  panPreview->setPalette(white);
  panPreview->hide();
  for (auto [box, name] :
       {std::pair{&cboVideo, "cboVideo"}, {&cboAudio, "cboAudio"}, {&cboSubtitle, "cboSubtitle"}}) {
    *box = new QComboBox(column);
    (*box)->setObjectName(name);
    (*box)->setEnabled(false);
    (*box)->hide();
  }

  SupportButton = Button(column, "SupportButton", "Support   ", {113, 32}, "Opens the support web page");
  SupportButton->setIcon(style()->standardIcon(QStyle::SP_DialogHelpButton));
  connect(SupportButton, &QPushButton::clicked, this, &TMainForm::SupportButtonClick);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  buttons->addWidget(AddButton);
  buttons->addWidget(EditButton);
  buttons->addWidget(ClipButton);
  buttons->addStretch();
  auto* player = new QHBoxLayout;
  player->setSpacing(2);
  player->addWidget(PlayButton);
  player->addWidget(PauseButton);
  player->addWidget(StopButton);
  player->addSpacing(8);
  player->addWidget(VolumeTrackBar);
  player->addSpacing(6);
  player->addWidget(lblPlayTime, 1);
  // How the list's outputs are named, under the list whose destination
  // column shows the names (the output settings have no room left at the
  // window's design size).
  edNamePattern = new QLineEdit(column);
  edNamePattern->setObjectName("edNamePattern");
  edNamePattern->setPlaceholderText(DefaultNamePattern);
  edNamePattern->setMinimumWidth(80);
  chKeepTree = new TWrapCheckBox("Keep folder structure", column);
  chKeepTree->setObjectName("chKeepTree");
  chKeepTree->setToolTip(
      "Outputs of files added from a folder go into the same subfolders below the output folder");
  chKeepTree->setMinimumWidth(100);
  auto* naming = new QHBoxLayout;
  naming->setSpacing(6);
  auto* namesLabel = new QLabel("Output names:", column);
  namesLabel->setBuddy(edNamePattern);
  naming->addWidget(namesLabel);
  naming->addWidget(edNamePattern, 1);
  naming->addWidget(chKeepTree);
  auto* support = new QHBoxLayout;
  support->addWidget(SupportButton);
  support->addStretch();
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addLayout(buttons);
  layout->addWidget(ListPages, 1);
  layout->addWidget(VideoTrackBar);
  layout->addLayout(player);
  layout->addWidget(panPreview);
  layout->addLayout(naming);
  layout->addLayout(support);
  return column;
}

QWidget* TMainForm::BuildSettingsColumn(QWidget* AParent) {
  auto* column = new QWidget(AParent);
  column->setObjectName("SettingsColumn");
  OutputSettings = new QGroupBox("Output Settings", column);
  OutputSettings->setObjectName("OutputSettings");
  OutputSettings->setMinimumWidth(177);
  cmbProfile = new QComboBox(OutputSettings);
  cmbProfile->setObjectName("cmbProfile");
  // The FLAC lock's note: a padlock beside the box, saying why on hover.
  lblProfileLock = new QLabel(OutputSettings);
  lblProfileLock->setObjectName("lblProfileLock");
  lblProfileLock->setPixmap(PadlockPicture());
  lblProfileLock->setFixedSize(16, 16);
  lblProfileLock->setToolTip(ProfileLockReason());
  lblProfileLock->setAccessibleName("Profile locked");
  lblProfileLock->hide();
  cmbAudioEncoder = new TCloseUpComboBox(OutputSettings);
  cmbAudioEncoder->setObjectName("cmbAudioEncoder");
  cmbSampleRate = new TCloseUpComboBox(OutputSettings);
  cmbSampleRate->setObjectName("cmbSampleRate");
  cmbAudioBitRate = new TCloseUpComboBox(OutputSettings);
  cmbAudioBitRate->setObjectName("cmbAudioBitRate");
  cmbChannel = new TCloseUpComboBox(OutputSettings);
  cmbChannel->setObjectName("cmbChannel");
  cmbMode = new TCloseUpComboBox(OutputSettings);
  cmbMode->setObjectName("cmbMode");
  cmbMode->setToolTip("How the encoder keeps to the bit rate");
  cmbMode->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  cmbMode->setMinimumContentsLength(6);
  cmbMode->setFixedHeight(22);
  for (QComboBox* c :
       {cmbProfile, static_cast<QComboBox*>(cmbAudioEncoder), static_cast<QComboBox*>(cmbSampleRate),
        static_cast<QComboBox*>(cmbAudioBitRate), static_cast<QComboBox*>(cmbChannel)}) {
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    c->setMinimumContentsLength(6);
  }
  edVolume = new QSpinBox(OutputSettings);
  edVolume->setObjectName("edVolume");
  edVolume->setRange(1, 5000);
  edVolume->setSingleStep(1);
  edVolume->setValue(100);
  chApplyToAll = new TWrapCheckBox("Apply the settings to all  items", OutputSettings);
  chApplyToAll->setObjectName("chApplyToAll");
  chApplyToAll->setChecked(true);
  chMerge = new TWrapCheckBox("Merge output music to one file", OutputSettings);
  chMerge->setObjectName("chMerge");
  cmbExistingFiles = new QComboBox(OutputSettings);
  cmbExistingFiles->setObjectName("cmbExistingFiles");
  cmbExistingFiles->addItem("Keep both (rename new)", static_cast<int>(TExistingFiles::KeepBoth));
  cmbExistingFiles->addItem("Replace", static_cast<int>(TExistingFiles::Replace));
  cmbExistingFiles->addItem("Skip", static_cast<int>(TExistingFiles::Skip));
  cmbExistingFiles->addItem("Skip if up to date", static_cast<int>(TExistingFiles::Update));
  cmbExistingFiles->setItemData(
      3, "Keeps an output that is not older than its source; converts again the others", Qt::ToolTipRole);
  cmbExistingFiles->setToolTip("Existing files: what a conversion does when the output folder already "
                               "holds a file of the output's name");
  cmbExistingFiles->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  cmbExistingFiles->setMinimumContentsLength(6);
  // The mode and album mode in one box: the panel has room for one field a
  // row. The target is a stored setting ("loudnesstarget", -18 LUFS).
  cmbLoudness = new QComboBox(OutputSettings);
  cmbLoudness->setObjectName("cmbLoudness");
  cmbLoudness->addItem("Off", LoudnessItemData(TLoudnessMode::Off, false));
  cmbLoudness->addItem("Tag (ReplayGain)", LoudnessItemData(TLoudnessMode::Tag, false));
  cmbLoudness->addItem("Tag as an album", LoudnessItemData(TLoudnessMode::Tag, true));
  cmbLoudness->addItem("Normalize", LoudnessItemData(TLoudnessMode::Normalize, false));
  cmbLoudness->addItem("Normalize as an album", LoudnessItemData(TLoudnessMode::Normalize, true));
  cmbLoudness->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  cmbLoudness->setMinimumContentsLength(6);
  ShowLoudnessTip();
  edDestinationFolder = new QLineEdit(OutputSettings);
  edDestinationFolder->setObjectName("edDestinationFolder");
  edDestinationFolder->setPlaceholderText("Type or choose a folder");
  connect(edDestinationFolder, &QLineEdit::textChanged, edDestinationFolder,
          [this](const QString& AText) { edDestinationFolder->setToolTip(AText); });
  spSkinButton1 = new QPushButton("Change", OutputSettings);
  spSkinButton1->setObjectName("spSkinButton1");
  spSkinButton1->setToolTip("Chooses the output folder");
  spSkinButton3 = new QPushButton("Open", OutputSettings);
  spSkinButton3->setObjectName("spSkinButton3");
  spSkinButton3->setToolTip("Opens the output folder");

  // Compact rows: the panel holds ten of them at the window's design size.
  for (QWidget* w : std::initializer_list<QWidget*>{
           cmbProfile, cmbAudioEncoder, cmbSampleRate, cmbAudioBitRate, cmbChannel, edVolume, cmbLoudness,
           cmbExistingFiles, edDestinationFolder, spSkinButton1, spSkinButton3})
    w->setFixedHeight(20);
  auto* form = new QFormLayout;
  FSettingsForm = form;
  form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->setHorizontalSpacing(4);
  form->setVerticalSpacing(1);
  form->addRow("Codec:", cmbAudioEncoder);
  form->addRow("Sample:", cmbSampleRate);
  lblAudioBitRate = new QLabel("Bit rate:", OutputSettings);
  form->addRow(lblAudioBitRate, cmbAudioBitRate);
  form->addRow("Mode:", cmbMode);
  form->setRowVisible(cmbMode, false);
  form->addRow("Channels:", cmbChannel);
  form->addRow("Vol. (%):", edVolume);
  form->addRow("Loudness:", cmbLoudness);
  form->addRow("Existing:", cmbExistingFiles);
  auto* folderRow = new QHBoxLayout;
  folderRow->setSpacing(4);
  folderRow->addWidget(new QLabel("Output:", OutputSettings), 1);
  folderRow->addWidget(spSkinButton1);
  folderRow->addWidget(spSkinButton3);
  for (QPushButton* b : {spSkinButton1, spSkinButton3}) b->setMaximumWidth(60);
  auto* panel = new QVBoxLayout(OutputSettings);
  panel->setContentsMargins(6, 4, 6, 5);
  panel->setSpacing(3);
  auto* profileRow = new QHBoxLayout;
  profileRow->setSpacing(3);
  profileRow->addWidget(cmbProfile, 1);
  profileRow->addWidget(lblProfileLock);
  panel->addLayout(profileRow);
  panel->addLayout(form);
  panel->addWidget(chApplyToAll);
  panel->addWidget(chMerge);
  panel->addStretch();
  panel->addLayout(folderRow);
  panel->addWidget(edDestinationFolder);

  StartButton = new QPushButton("Start", column);
  StartButton->setObjectName("StartButton");
  StartButton->setFixedHeight(55);
  StartButton->setMinimumWidth(176);
  StartButton->setToolTip("Converts every file of the list into the output folder");
  QFont big = StartButton->font();
  big.setPointSizeF(big.pointSizeF() * 1.4);
  big.setBold(true);
  StartButton->setFont(big);
  StartButton->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  connect(StartButton, &QPushButton::clicked, this, &TMainForm::StartButtonClick);

  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  layout->addWidget(OutputSettings, 1);
  layout->addWidget(StartButton);
  return column;
}

void TMainForm::BuildAddingBar() {
  lblAdding = new QLabel(this);
  lblAdding->setObjectName("lblAdding");
  AddingProgress = new QProgressBar(this);
  AddingProgress->setObjectName("AddingProgress");
  AddingProgress->setMaximumWidth(160);
  AddingProgress->setTextVisible(false);
  AddingCancelButton = new QPushButton("Cancel", this);
  AddingCancelButton->setObjectName("AddingCancelButton");
  AddingCancelButton->setToolTip("Stops adding files; the files added so far stay in the list");
  statusBar()->addWidget(lblAdding, 1);
  statusBar()->addPermanentWidget(AddingProgress);
  statusBar()->addPermanentWidget(AddingCancelButton);
  statusBar()->setSizeGripEnabled(false);
  statusBar()->hide();
}

void TMainForm::BuildControls() {
  auto* central = new QWidget(this);
  central->setObjectName("MainPanel");
  setCentralWidget(central);
  QWidget* list = BuildListColumn(central);
  QWidget* settings = BuildSettingsColumn(central);
  auto* root = new QHBoxLayout(central);
  root->setContentsMargins(8, 8, 8, 8);
  root->setSpacing(40);
  // The list takes most of the width the window gains.
  root->addWidget(list, 3);
  root->addWidget(settings, 1);
  BuildAddingBar();

  connect(sgList->horizontalHeader(), &QHeaderView::sectionResized, sgList, &TListView::ColumnResizedByUser);
  connect(cmbProfile, qOverload<int>(&QComboBox::activated), this, [this](int) { cmbProfileClick(); });
  connect(cmbProfile, &QComboBox::currentTextChanged, cmbProfile, [this](const QString& ATitle) {
    cmbProfile->setToolTip(FProfileLocked ? ProfileLockReason() : ATitle);
  });
  // A box's value is stored whenever its item changes (popup, wheel or
  // keyboard), and a close-up without a change still records the profile.
  for (auto [box, handler] : {std::pair{cmbSampleRate, &TMainForm::cmbSampleRateCloseUp},
                              {cmbAudioBitRate, &TMainForm::cmbAudioBitRateCloseUp},
                              {cmbChannel, &TMainForm::cmbChannelCloseUp},
                              {cmbAudioEncoder, &TMainForm::cmbAudioEncoderCloseUp},
                              {cmbMode, &TMainForm::cmbAudioBitRateCloseUp}}) {
    connect(box, &TCloseUpComboBox::closedUp, this, handler);
    connect(box, &TCloseUpComboBox::valueChosen, this, handler);
  }
  connect(chApplyToAll, &QCheckBox::clicked, this, &TMainForm::chApplyToAllClick);
  connect(chMerge, &QCheckBox::clicked, this, &TMainForm::chMergeClick);
  connect(edVolume, qOverload<int>(&QSpinBox::valueChanged), this, &TMainForm::edVolumeChange);
  connect(edNamePattern, &QLineEdit::textChanged, this, &TMainForm::NamePatternEdited);
  connect(chKeepTree, &QCheckBox::toggled, this, &TMainForm::NamePatternEdited);
  connect(spSkinButton1, &QPushButton::clicked, this, &TMainForm::spSkinButton1Click);
  connect(spSkinButton3, &QPushButton::clicked, this, &TMainForm::spSkinButton3Click);
  NamePatternEdited();
}
