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
#include <QStyleOptionSlider>
#include <QMouseEvent>
#include <QAbstractItemView>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "app/Settings.h"
#include "app/qt/MainForm.h"
#include "app/qt/CopyFittingAction.h"
#include "app/qt/VerifyControls.h"

namespace {

// The list's design widths: Source, Trimmed Length, Estimated Size,
// Destination File, Format, Status.
constexpr int ColumnWidths[] = {132, 92, 87, 115, 48, 90};
// Only marked for translation here. BuildList passes each caption through tr() when it fills the
// header, and the marks name the TMainForm context that tr() uses.
const char* const ColumnCaptions[] = {
    QT_TRANSLATE_NOOP("TMainForm", "Source"),           QT_TRANSLATE_NOOP("TMainForm", "Trimmed Length"),
    QT_TRANSLATE_NOOP("TMainForm", "Estimated Size"),   QT_TRANSLATE_NOOP("TMainForm", "Destination File"),
    QT_TRANSLATE_NOOP("TMainForm", "Format"),           QT_TRANSLATE_NOOP("TMainForm", "Status")};
// Must equal the entry count of ColumnWidths and ColumnCaptions. FitColumns indexes both arrays up
// to this count, and BuildList creates the header model with this many columns.
constexpr int ColumnCount = 6;

// A check box whose caption wraps onto a second line in a narrow panel.
class TWrapCheckBox : public QCheckBox {
public:
  using QCheckBox::QCheckBox;
  // Before the layout has given the box a width (width() is 0), 160 pixels stands in for it, so
  // the first hint already asks for the wrapped height.
  QSize sizeHint() const override {
    int w = width() > 0 ? width() : 160;
    return {w, heightForWidth(w)};
  }
  // Measures the caption wrapped into the width left beside the indicator; 1000 is only a tall
  // enough box for the measurement. The result is 2 pixels above the text's height and never below
  // the height an ordinary check box asks for.
  int heightForWidth(int AWidth) const override {
    QRect r = fontMetrics().boundingRect(QRect(0, 0, AWidth - TextLeft(), 1000), TextFlags, text());
    return std::max(r.height() + 2, QCheckBox::sizeHint().height());
  }
  // Tells the layouts to call heightForWidth, so a narrower panel gives the box a second line
  // instead of clipping it.
  bool hasHeightForWidth() const override { return true; }

protected:
  // Wrapped, the marked letter underlined.
  static constexpr int TextFlags = Qt::TextWordWrap | Qt::TextShowMnemonic;
  // Where the caption starts: the indicator's width plus the style's gap between indicator and
  // label. Painting and measuring both use it, so the measured wrap matches the drawn one.
  int TextLeft() const {
    return style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) +
           style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this);
  }
  // Draws the indicator and the caption itself, because the style would draw a single-line label
  // centred on the box.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    // The style draws only the indicator; the wrapped text is drawn below with the painter.
    opt.text.clear();
    QRect ind = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, this);
    // The indicator keeps its horizontal place but sits at the top (y 1), level with the first
    // line of a two-line caption rather than centred between the lines.
    opt.rect = QRect(ind.left(), 1, ind.width(), ind.height());
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &p, this);
    // The disabled colour group greys the text the style no longer draws.
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(rect().adjusted(TextLeft(), 0, 0, 0), TextFlags | Qt::AlignLeft | Qt::AlignTop, text());
  }
  // The whole box reacts to a click, including the caption this class paints outside the style's
  // label area.
  bool hitButton(const QPoint& APos) const override { return rect().contains(APos); }
};

// A menu item; "&" marks its accelerator.
QAction* MenuItem(QMenu* AMenu, const char* AName, const QString& ACaption,
                  QKeySequence AShortcut = QKeySequence()) {
  // Qt reads the "&" in the caption as the mnemonic. The object name lets the item be found by
  // name.
  QAction* a = AMenu->addAction(ACaption);
  a->setObjectName(AName);
  // An empty sequence leaves the item without a key, rather than setting an empty one.
  if (!AShortcut.isEmpty()) a->setShortcut(AShortcut);
  return a;
}

QPushButton* Button(QWidget* AParent, const char* AName, const QString& ACaption, QSize ASize,
                    const QString& AToolTip) {
  // The size is fixed, so these buttons neither grow nor shrink with the window.
  auto* b = new QPushButton(ACaption, AParent);
  b->setObjectName(AName);
  b->setFixedSize(ASize);
  b->setToolTip(AToolTip);
  return b;
}

// The icon with a faint picture for its disabled state (the style's own
// disabled picture of a dark icon stays dark).
QIcon FadedWhenDisabled(const QIcon& AIcon) {
  // Copies four common sizes into a new icon. Sizes the source cannot provide are skipped, so the
  // result may hold fewer than four pictures.
  QIcon icon;
  for (int size : {16, 24, 32, 48}) {
    QPixmap normal = AIcon.pixmap(size, size);
    if (normal.isNull()) continue;
    icon.addPixmap(normal, QIcon::Normal);
    QPixmap faded(normal.size());
    // Keeps the source's pixel ratio, so on a high-density screen the faded copy is drawn at the
    // same logical size as the normal picture.
    faded.setDevicePixelRatio(normal.devicePixelRatio());
    faded.fill(Qt::transparent);
    QPainter p(&faded);
    // The disabled picture is the normal one drawn at 30% opacity over a transparent background.
    p.setOpacity(0.3);
    p.drawPixmap(0, 0, normal);
    p.end();
    icon.addPixmap(faded, QIcon::Disabled);
  }
  return icon;
}

} // namespace

// Only a left click on a horizontal slider jumps; every other press, and a press on the handle,
// goes straight to QSlider's own handling.
void TJumpSlider::mousePressEvent(QMouseEvent* AEvent) {
  if (AEvent->button() == Qt::LeftButton && orientation() == Qt::Horizontal) {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const int x = AEvent->position().toPoint().x();
    // A click on the handle is an ordinary drag. A groove no wider than the handle gives no span
    // to map the click onto.
    if (!handle.contains(AEvent->position().toPoint()) && groove.width() > handle.width()) {
      // The handle goes under the pointer, which then drags it.
      const int span = groove.width() - handle.width();
      // The pointer's x, less the groove's left edge and half the handle, is mapped over the span
      // the handle's left edge can travel. Example: groove 220 wide at x 0, handle 20, range
      // 0..1000, click at x 110: 110 - 0 - 10 = 100 over a span of 200 gives 500.
      setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), x - groove.left() - handle.width() / 2,
                                               span, opt.upsideDown));
    }
  }
  // Runs after setValue has moved the handle under the pointer, so QSlider starts a drag from
  // there.
  QSlider::mousePressEvent(AEvent);
}

// Measures every item's text in the box's font and keeps the widest. An empty box keeps only the
// fixed extra width.
void FitPopupToItems(QComboBox* ABox) {
  int widest = 0;
  for (int i = 0; i < ABox->count(); ++i)
    widest = std::max(widest, ABox->fontMetrics().horizontalAdvance(ABox->itemText(i)));
  // The item's margins, a check mark's room and a scroll bar.
  const int extra = ABox->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, ABox) +
                    ABox->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, ABox) + 24;
  // Only the popup's list is widened; the closed box keeps the width its layout gives it.
  ABox->view()->setMinimumWidth(widest + extra);
}

// Returns one x per column, six in all: the last pixel of each column's right edge, counted from
// the viewport's left.
std::vector<int> TListView::ColumnLinePositions() const {
  std::vector<int> xs;
  QHeaderView* h = horizontalHeader();
  int x = h->sectionViewportPosition(0);
  // With no sections, the start follows the header's scroll offset alone.
  if (h->count() == 0) x = -h->offset();
  for (int i = 0; i <= 5; ++i) {
    // Columns the header does not have yet take the default section size, so six positions come
    // back whatever the model holds.
    x += i < h->count() ? h->sectionSize(i) : h->defaultSectionSize();
    // Example at the design widths with no scrolling: 132 - 1 = 131, then 132 + 92 - 1 = 223.
    xs.push_back(x - 1);
  }
  return xs;
}

// The table paints first and the lines go on top. The grid is switched off in BuildList, so these
// lines are the only column separators.
void TListView::paintEvent(QPaintEvent* AEvent) {
  QTableView::paintEvent(AEvent);
  QPainter p(viewport());
  p.setPen(QColor(ColumnLineColor));
  // The lines run the full viewport height, including below the last row.
  int bottom = viewport()->height();
  for (int x : ColumnLinePositions()) p.drawLine(x, 0, x, bottom);
}

void TListView::keyPressEvent(QKeyEvent* AEvent) {
  // Only a plain Return or Enter is reported. A press with any modifier, such as Shift+Return,
  // goes on to QTableView.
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
  // Every resize refits the columns, so extra width goes to the long-text columns until the user
  // drags a column.
  FitColumns();
}

void TListView::FitColumns() {
  QHeaderView* h = horizontalHeader();
  // Once the user has sized a column, the widths stay theirs. With fewer than six sections there
  // is nothing to fit.
  if (FUserSizedColumns || h->count() < ColumnCount) return;
  // The design widths; room beyond them goes to the texts that may be long.
  int extra = viewport()->width() - DesignWidth();
  int grow[ColumnCount] = {};
  if (extra > 0) {
    grow[0] = extra * 45 / 100;
    grow[3] = extra * 35 / 100;
    // Status takes what integer division leaves over, so the columns fill the viewport exactly.
    // Example: extra 7 gives 3, 2 and 2.
    grow[5] = extra - grow[0] - grow[3];
  }
  // The resizes below emit sectionResized, and ColumnResizedByUser must not take them for the
  // user's.
  FFitting = true;
  for (int c = 0; c < ColumnCount; ++c) h->resizeSection(c, ColumnWidths[c] + grow[c]);
  FFitting = false;
}

// Sums ColumnWidths, which is 564 as the arrays stand.
int TListView::DesignWidth() {
  int sum = 0;
  for (int w : ColumnWidths) sum += w;
  return sum;
}

// Connected to the header's sectionResized. A resize made while the left button is held, and not
// by FitColumns, turns fitting off from then on.
void TListView::ColumnResizedByUser() {
  // Only a drag of the header by the user stops the fitting.
  if (!FFitting && (QApplication::mouseButtons() & Qt::LeftButton)) FUserSizedColumns = true;
}

// Help comes after File, Edit and Tools in the menu bar. The pop-up must be built after the
// menu-bar items, because BuildListMenu copies their keys. ConnectMenus comes last, because it
// needs every action.
void TMainForm::BuildMenus() {
  BuildFileAndEditMenus();
  BuildToolsMenu();
  QMenu* help = menuBar()->addMenu(tr("&Help"));
  Help2 = MenuItem(help, "Help2", tr("Online &Guide"), QKeySequence::HelpContents);
  help->addSeparator();
  Support1 = MenuItem(help, "Support1", tr("&Support"));
  ProductPage1 = MenuItem(help, "ProductPage1", tr("&Product Page"));
  help->addSeparator();
  About1 = MenuItem(help, "About1", tr("&About"));
  help->setToolTipsVisible(true);
  Help2->setToolTip(tr("Opens the user guide installed with the program"));
  // Needs sgList as well, so BuildControls must have run first.
  BuildListMenu();
  ConnectMenus();
}

void TMainForm::BuildFileAndEditMenus() {
  QMenu* file = menuBar()->addMenu(tr("&File"));
  Openaudio1 = MenuItem(file, "Openaudio1", tr("&Add audio files"), QKeySequence::Open);
  Openfolder1 = MenuItem(file, "Openfolder1", tr("Add a &folder..."), QKeySequence("Ctrl+Shift+O"));
  file->addSeparator();
  // Starts disabled. SetFeatureAvailable and the list's state decide when file information can be
  // used.
  FileInformationItem = MenuItem(file, "Someitem31", tr("File &Information"));
  FileInformationItem->setEnabled(false);
  // Despite its object name, this item starts the conversion: ConnectMenus wires it to
  // StartButtonClick.
  Close1 = MenuItem(file, "Close1", tr("&Start Conversion"));
  file->addSeparator();
  Exit1 = MenuItem(file, "Exit1", tr("E&xit"), QKeySequence("Ctrl+Q"));

  QMenu* edit = menuBar()->addMenu(tr("&Edit"));
  edit->setObjectName("EditMenu");
  RemoveItem = MenuItem(edit, "Item11", tr("&Remove"), QKeySequence::Delete);
  ClearAllItem = MenuItem(edit, "Item21", tr("&Clear All"));
  RenameItem = MenuItem(edit, "Item31", tr("Re&name"), QKeySequence("F2"));
  edit->addSeparator();
  MoveUp2 = MenuItem(edit, "MoveUp2", tr("Move &Up"), QKeySequence("Ctrl+Up"));
  MoveDown2 = MenuItem(edit, "MoveDown2", tr("Move &Down"), QKeySequence("Ctrl+Down"));
  edit->addSeparator();
  ClipVideo2 = MenuItem(edit, "ClipVideo2", tr("&Edit Audio..."));
  Tags1 = MenuItem(edit, "Tags1", tr("&Tags\u2026"), QKeySequence("Ctrl+T"));
  for (QMenu* m : {file, edit}) m->setToolTipsVisible(true);
  ClearAllItem->setToolTip(tr("Removes every file from the list"));
  RemoveItem->setToolTip(tr("Removes the selected file from the list"));
  Close1->setToolTip(tr("Converts every file of the list (Return in the list)"));
}

// Besides the menu's own items, hosts embedded controls that have no room in the settings panel.
void TMainForm::BuildToolsMenu() {
  QMenu* tools = menuBar()->addMenu(tr("&Tools"));
  tools->setToolTipsVisible(true);
  EventsLogAction = MenuItem(tools, "oolsitem11", tr("&Events Log"), QKeySequence("Ctrl+L"));
  tools->addSeparator();
  SaveProfile1 = MenuItem(tools, "SaveProfile1", tr("&Save as new profile\u2026"));
  DeleteProfile1 = MenuItem(tools, "DeleteProfile1", tr("&Delete profile"));
  SaveProfile1->setToolTip(tr("Keeps the current profile with its settings under a name of your own"));
  ReportsAtEnd1 = MenuItem(tools, "ReportsAtEnd1", tr("Show error &reports at the end of a run"));
  ReportsAtEnd1->setCheckable(true);
  ReportsAtEnd1->setToolTip(tr("A run does not show its failures as they come: they wait for its summary"));
  tools->addSeparator();
  // How many files are converted at the same time: a number in the menu (the
  // settings panel holds no further row at the window's design size).
  auto* atOnceBox = new QWidget(tools);
  // A QWidgetAction shows this row inside the menu, in place of a plain item.
  atOnceBox->setObjectName("FilesAtOnceBox");
  auto* atOnceRow = new QHBoxLayout(atOnceBox);
  atOnceRow->setContentsMargins(28, 2, 8, 2);
  atOnceRow->setSpacing(6);
  atOnceRow->addWidget(new QLabel(tr("Files at once:"), atOnceBox));
  edFilesAtOnce = new QSpinBox(atOnceBox);
  edFilesAtOnce->setObjectName("edFilesAtOnce");
  // One means one file after another; 64 is the upper bound accepted here.
  edFilesAtOnce->setRange(1, 64);
  // Starts at DefaultFilesAtOnce() until stored settings replace the value.
  edFilesAtOnce->setValue(DefaultFilesAtOnce());
  edFilesAtOnce->setToolTip(tr("How many files are converted at the same time (1: one after another); a long "
                            "file converted alone uses every core"));
  atOnceRow->addWidget(edFilesAtOnce);
  // The action's text is the item's name for the menu. The widget set below is what the menu
  // shows.
  auto* atOnceAction = new QWidgetAction(tools);
  atOnceAction->setObjectName("FilesAtOnce1");
  atOnceAction->setText(tr("&Files at once"));
  atOnceAction->setDefaultWidget(atOnceBox);
  tools->addAction(atOnceAction);
  // Verifying and the sources after it: in the menu too, for the same reason.
  AddVerifyControls(*tools, chkVerifyOutputs, cmbSourceAfter);
  AddCopyFittingAction(*tools, *this);
  AddDitherAction(*tools, *this);
  // The merged output's chapter controls also go into this menu.
  BuildMergeChapterControls(tools);
}

// The list's right-click menu. It repeats menu-bar items and adds "Convert selected", which exists
// only here.
void TMainForm::BuildListMenu() {
  ListMenu = new QMenu(this);
  ListMenu->setObjectName("ListMenu");
  AddVideoFiles1 = MenuItem(ListMenu, "AddVideoFiles1", tr("&Add Files..."));
  AddFolder1 = MenuItem(ListMenu, "AddFolder1", tr("Add a &Folder..."));
  ListMenu->addSeparator();
  Remove1 = MenuItem(ListMenu, "Remove1", tr("&Remove"));
  ClearAll1 = MenuItem(ListMenu, "ClearAll1", tr("&Clear All"));
  Rename1 = MenuItem(ListMenu, "Rename1", tr("Re&name"));
  ListMenu->addSeparator();
  MoveUp1 = MenuItem(ListMenu, "MoveUp1", tr("Move &Up"));
  MoveDown1 = MenuItem(ListMenu, "MoveDown1", tr("Move &Down"));
  ListMenu->addSeparator();
  // Shift+Return is not reported by TListView, so this item's key handles it.
  ConvertSelected1 = MenuItem(ListMenu, "ConvertSelected1", tr("Convert &selected"), QKeySequence("Shift+Return"));
  // Its key works on the list (built before the menus), where the selection is.
  ConvertSelected1->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  // Added to the list with a widget-and-children context, the key fires only while the focus is
  // inside the list.
  sgList->addAction(ConvertSelected1);
  ListMenu->addSeparator();
  ClipVideo1 = MenuItem(ListMenu, "ClipVideo1", tr("&Trim Audio..."));
  ListMenu->addSeparator();
  FileInformation1 = MenuItem(ListMenu, "FileInformation1", tr("File &Information"));
  // Shares the Tags item's key for display. The widget-only context keeps the key working through
  // the Edit menu's item alone, because two actions with one key active together would make the
  // key ambiguous.
  EditTags1 = MenuItem(ListMenu, "EditTags1", tr("Edit Ta&gs\u2026"));
  EditTags1->setShortcut(Tags1->shortcut());
  EditTags1->setShortcutContext(Qt::WidgetShortcut);
  ListMenu->setToolTipsVisible(true);
  // The pop-up shows the keys of the menu bar's items it repeats.
  Remove1->setShortcut(RemoveItem->shortcut());
  Rename1->setShortcut(RenameItem->shortcut());
  MoveUp1->setShortcut(MoveUp2->shortcut());
  MoveDown1->setShortcut(MoveDown2->shortcut());
  AddVideoFiles1->setShortcut(Openaudio1->shortcut());
  AddFolder1->setShortcut(Openfolder1->shortcut());
  // The widget context makes these keys inactive on the pop-up's own actions, because the pop-up
  // is the only widget they belong to.
  for (QAction* a : {Remove1, Rename1, MoveUp1, MoveDown1, AddVideoFiles1, AddFolder1})
    a->setShortcutContext(Qt::WidgetShortcut); // shown only: the menu bar's items own the keys
  // The list emits a request in place of a default menu, so the pop-up is placed here.
  sgList->setContextMenuPolicy(Qt::CustomContextMenu);
  // The position arrives in viewport coordinates, so it is mapped from the viewport, not from the
  // list widget.
  connect(sgList, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { ListMenu->popup(sgList->viewport()->mapToGlobal(p)); });
}

// Each menu-bar item and its pop-up twin emit the same form signal, which the list and conversion
// units connect to.
void TMainForm::ConnectMenus() {
  for (QAction* a : {Openaudio1, AddVideoFiles1})
    connect(a, &QAction::triggered, this, &TMainForm::AddButtonClick);
  for (QAction* a : {Openfolder1, AddFolder1})
    connect(a, &QAction::triggered, this, &TMainForm::AddFolderClick);
  connect(Close1, &QAction::triggered, this, &TMainForm::StartButtonClick);
  connect(Exit1, &QAction::triggered, this, &TMainForm::Exit1Click);
  for (QAction* a : {RemoveItem, Remove1}) connect(a, &QAction::triggered, this, &TMainForm::Remove1Click);
  for (QAction* a : {ClearAllItem, ClearAll1})
    connect(a, &QAction::triggered, this, &TMainForm::ClearAll1Click);
  for (QAction* a : {RenameItem, Rename1}) connect(a, &QAction::triggered, this, &TMainForm::Rename1Click);
  for (QAction* a : {MoveUp2, MoveUp1}) connect(a, &QAction::triggered, this, &TMainForm::MoveUp1Click);
  for (QAction* a : {MoveDown2, MoveDown1}) connect(a, &QAction::triggered, this, &TMainForm::MoveDown1Click);
  for (QAction* a : {ClipVideo2, ClipVideo1})
    connect(a, &QAction::triggered, this, &TMainForm::ClipButtonClick);
  connect(FileInformation1, &QAction::triggered, this, &TMainForm::FileInformation1Click);
  for (QAction* a : {Tags1, EditTags1}) connect(a, &QAction::triggered, this, &TMainForm::EditTagsClick);
  connect(EventsLogAction, &QAction::triggered, this, &TMainForm::oolsitem11Click);
  connect(SaveProfile1, &QAction::triggered, this, &TMainForm::SaveProfile1Click);
  connect(DeleteProfile1, &QAction::triggered, this, &TMainForm::DeleteProfile1Click);
  connect(Help2, &QAction::triggered, this, &TMainForm::Help2Click);
  connect(Support1, &QAction::triggered, this, &TMainForm::Support1Click);
  connect(ProductPage1, &QAction::triggered, this, &TMainForm::ProductPage1Click);
  connect(About1, &QAction::triggered, this, &TMainForm::About1Click);
}

// From top to bottom: the list buttons, the list pages, the preview controls, the naming row and
// the Support button. Only the list pages stretch with height.
QWidget* TMainForm::BuildListColumn(QWidget* AParent) {
  auto* column = new QWidget(AParent);
  column->setObjectName("ListColumn");
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  // BuildList must run before ListPages is added below, because it creates the stacked widget.
  layout->addLayout(BuildListButtons(column));
  BuildList(column);
  // Stretch 1 hands all spare height to the list pages.
  layout->addWidget(ListPages, 1);
  BuildPreviewControls(column, layout);
  layout->addLayout(BuildNamingRow(column));
  SupportButton =
      Button(column, "SupportButton", tr("S&upport   "), {113, 32}, tr("Opens the user guide's help page"));
  SupportButton->setIcon(style()->standardIcon(QStyle::SP_DialogHelpButton));
  connect(SupportButton, &QPushButton::clicked, this, &TMainForm::SupportButtonClick);
  auto* support = new QHBoxLayout;
  support->addWidget(SupportButton);
  support->addStretch();
  layout->addLayout(support);
  return column;
}

// The three buttons keep their fixed 113 x 41 size; the stretch after them takes spare width.
QHBoxLayout* TMainForm::BuildListButtons(QWidget* AColumn) {
  AddButton =
      Button(AColumn, "AddButton", tr("&Open file"), {113, 41}, tr("Adds audio or video files to the list (Ctrl+O)"));
  EditButton = Button(AColumn, "EditButton", tr("&Clear"), {113, 41},
                      tr("Removes the selected file from the list (Delete); Edit > Clear All empties it"));
  ClipButton = Button(AColumn, "ClipButton", tr("T&rim"), {113, 41}, tr("Trims the selected file"));
  AddButton->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
  EditButton->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
  ClipButton->setIcon(style()->standardIcon(QStyle::SP_MediaSeekForward));
  connect(AddButton, &QPushButton::clicked, this, &TMainForm::AddButtonClick);
  // The "Clear" button removes the selected row: it emits the same signal as the Remove items.
  connect(EditButton, &QPushButton::clicked, this, &TMainForm::Remove1Click);
  connect(ClipButton, &QPushButton::clicked, this, &TMainForm::ClipButtonClick);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  buttons->addWidget(AddButton);
  buttons->addWidget(EditButton);
  buttons->addWidget(ClipButton);
  buttons->addStretch();
  return buttons;
}

// A stacked widget holds the list and the getting-started picture, so ShowList can swap one for
// the other in the same space.
void TMainForm::BuildList(QWidget* AColumn) {
  ListPages = new QStackedWidget(AColumn);
  ListPages->setObjectName("ListPages");
  // The smallest the list area may become when the window is reduced toward its design size.
  ListPages->setMinimumSize(360, 114);
  ListPages->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  sgList = new TListView(ListPages);
  sgList->setObjectName("sgList");
  // The list and header fonts are fixed rather than following the application font, so rows fit
  // the 17- and 20-pixel heights below.
  QFont listFont("Arial");
  listFont.setPointSize(9);
  QFont headerFont = listFont;
  headerFont.setPointSize(8);
  sgList->setFont(listFont);
  sgList->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Several rows may be selected (Shift, Ctrl) for the tags window; the other
  // operations act on the current row.
  sgList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  sgList->setShowGrid(false);
  sgList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  sgList->setWordWrap(false);
  sgList->verticalHeader()->hide();
  // Rows are 17 pixels, and the minimum is set to match so the header cannot make them any higher.
  sgList->verticalHeader()->setDefaultSectionSize(17);
  sgList->verticalHeader()->setMinimumSectionSize(17);
  sgList->horizontalHeader()->setFont(headerFont);
  sgList->horizontalHeader()->setFixedHeight(20);
  // Interactive resizing lets the user drag column edges, which ColumnResizedByUser notices.
  // Nothing stretches on its own, because FitColumns hands out the width.
  sgList->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  sgList->horizontalHeader()->setHighlightSections(false);
  sgList->horizontalHeader()->setStretchLastSection(false);
  // A header-only model with six columns and no rows. It shows the captions until SetListModel
  // gives the real model, and the window owns it as its parent.
  auto* header = new QStandardItemModel(0, ColumnCount, this);
  for (int c = 0; c < ColumnCount; ++c) header->setHeaderData(c, Qt::Horizontal, tr(ColumnCaptions[c]));
  FHeaderModel = header;
  sgList->setModel(header);
  // A plain Return in the list starts the conversion, like the Start button.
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
  // The getting-started picture shows first; ShowList switches to the list once files are added.
  ListPages->setCurrentWidget(GettingStartedPanel);
}

// The position slider, the player buttons, the volume, the play time, the preview panel and the
// hidden stream boxes.
void TMainForm::BuildPreviewControls(QWidget* AColumn, QVBoxLayout* ALayout) {
  VideoTrackBar = new TJumpSlider(Qt::Horizontal, AColumn);
  VideoTrackBar->setObjectName("VideoTrackBar");
  VideoTrackBar->setFixedHeight(20);
  // 0..1000 is the thousandths scale of PreviewPosition and SetPreviewPosition.
  VideoTrackBar->setRange(0, 1000);
  // With no page step, a click on the groove does not step the slider; TJumpSlider moves it to the
  // clicked point instead.
  VideoTrackBar->setPageStep(0);
  auto toolButton = [AColumn](const char* AName, QStyle::StandardPixmap APic) {
    auto* b = new QToolButton(AColumn);
    b->setObjectName(AName);
    // Wrapped by FadedWhenDisabled, so a disabled player button looks faded.
    b->setIcon(FadedWhenDisabled(b->style()->standardIcon(APic)));
    b->setFixedSize(30, 26);
    return b;
  };
  PlayButton = toolButton("PlayButton", QStyle::SP_MediaPlay);
  PauseButton = toolButton("PauseButton", QStyle::SP_MediaPause);
  StopButton = toolButton("StopButton", QStyle::SP_MediaStop);
  // Play and Pause are checkable, so ShowPreviewButtons can show whether the preview is playing or
  // paused.
  PlayButton->setCheckable(true);
  PauseButton->setCheckable(true);
  connect(PlayButton, &QToolButton::clicked, this, &TMainForm::PlayButtonClick);
  connect(PauseButton, &QToolButton::clicked, this, &TMainForm::PauseButtonClick);
  connect(StopButton, &QToolButton::clicked, this, &TMainForm::StopButtonClick);
  VolumeTrackBar = new QSlider(Qt::Horizontal, AColumn);
  VolumeTrackBar->setObjectName("VolumeTrackBar");
  VolumeTrackBar->setFixedSize(96, 20);
  // The volume slider runs 0..128 and starts at its top, 128.
  VolumeTrackBar->setRange(0, 128);
  VolumeTrackBar->setValue(128);
  lblPlayTime = new QLabel("00:00:00 / 00:00:00", AColumn);
  lblPlayTime->setObjectName("lblPlayTime");
  lblPlayTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  panPreview = new QWidget(AColumn);
  panPreview->setObjectName("panPreview");
  panPreview->setMinimumHeight(120);
  panPreview->setAutoFillBackground(true);
  QPalette white = panPreview->palette();
  white.setColor(QPalette::Window, Qt::white);
  panPreview->setPalette(white);
  // Hidden until there is a picture to show. The panel is still laid out under the player row.
  panPreview->hide();
  // The binding holds each member's address, so the loop creates the three stream boxes in place.
  // They stay disabled and hidden.
  for (auto [box, name] :
       {std::pair{&cboVideo, "cboVideo"}, {&cboAudio, "cboAudio"}, {&cboSubtitle, "cboSubtitle"}}) {
    *box = new QComboBox(AColumn);
    (*box)->setObjectName(name);
    (*box)->setEnabled(false);
    (*box)->hide();
  }
  auto* player = new QHBoxLayout;
  player->setSpacing(2);
  for (QWidget* w : std::initializer_list<QWidget*>{PlayButton, PauseButton, StopButton})
    player->addWidget(w);
  player->addSpacing(8);
  player->addWidget(VolumeTrackBar);
  player->addSpacing(6);
  player->addWidget(lblPlayTime, 1);
  ALayout->addWidget(VideoTrackBar);
  ALayout->addLayout(player);
  ALayout->addWidget(panPreview);
}

// How the list's outputs are named, under the list whose destination column
// shows the names (the output settings have no room left at the window's
// design size).
QHBoxLayout* TMainForm::BuildNamingRow(QWidget* AColumn) {
  // The pattern field and the keep-structure box. Both edits go to NamePatternEdited through
  // ConnectControls.
  edNamePattern = new QLineEdit(AColumn);
  edNamePattern->setObjectName("edNamePattern");
  // The default pattern appears as a greyed hint only; the field itself starts empty.
  edNamePattern->setPlaceholderText(DefaultNamePattern);
  edNamePattern->setMinimumWidth(80);
  // A wrapping check box, so the caption takes two lines when the row is narrow.
  chKeepTree = new TWrapCheckBox(tr("&Keep folder structure"), AColumn);
  chKeepTree->setObjectName("chKeepTree");
  chKeepTree->setToolTip(
      tr("Outputs of files added from a folder go into the same subfolders below the output folder"));
  chKeepTree->setMinimumWidth(100);
  auto* naming = new QHBoxLayout;
  naming->setSpacing(6);
  auto* namesLabel = new QLabel(tr("Output names:"), AColumn);
  namesLabel->setBuddy(edNamePattern);
  naming->addWidget(namesLabel);
  naming->addWidget(edNamePattern, 1);
  naming->addWidget(chKeepTree);
  return naming;
}

// The Output Settings group with the Start button under it. Only the group stretches with height.
QWidget* TMainForm::BuildSettingsColumn(QWidget* AParent) {
  auto* column = new QWidget(AParent);
  column->setObjectName("SettingsColumn");
  OutputSettings = new QGroupBox(tr("Output Settings"), column);
  OutputSettings->setObjectName("OutputSettings");
  OutputSettings->setMinimumWidth(177);
  auto* panel = new QVBoxLayout(OutputSettings);
  panel->setContentsMargins(6, 4, 6, 5);
  panel->setSpacing(3);
  panel->addLayout(BuildProfileRow());
  panel->addLayout(BuildSettingBoxes());
  BuildRunChoices(panel);
  // The stretch pushes the output-folder row and field to the bottom of the group.
  panel->addStretch();
  BuildOutputFolderControls(panel);
  // Compact rows: the panel holds ten of them at the window's design size.
  for (QWidget* w : std::initializer_list<QWidget*>{
           cmbProfile, cmbAudioEncoder, cmbSampleRate, cmbAudioBitRate, cmbChannel, edVolume, cmbLoudness,
           edLoudnessTarget, cmbExistingFiles, edMergedName, edDestinationFolder, ChooseFolderButton,
           OpenFolderButton, ProfileLockButton})
    w->setFixedHeight(20);

  StartButton = new QPushButton(tr("&Start"), column);
  StartButton->setObjectName("StartButton");
  StartButton->setFixedHeight(55);
  StartButton->setMinimumWidth(176);
  StartButton->setToolTip(tr("Converts every file of the list into the output folder"));
  QFont big = StartButton->font();
  // The Start button's font is 1.4 times the inherited size, and bold.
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

// The profile box and the lock's padlock beside it.
QHBoxLayout* TMainForm::BuildProfileRow() {
  // The profile box takes the row's spare width, and the padlock keeps 20 pixels beside it. Both
  // need OutputSettings to exist already.
  cmbProfile = new TFitComboBox(OutputSettings);
  cmbProfile->setObjectName("cmbProfile");
  ProfileLockButton = new QToolButton(OutputSettings);
  ProfileLockButton->setObjectName("ProfileLockButton");
  ProfileLockButton->setAutoRaise(true);
  ProfileLockButton->setFixedWidth(20);
  ProfileLockButton->setIconSize({16, 16});
  connect(ProfileLockButton, &QToolButton::clicked, this, &TMainForm::ProfileLockButtonClick);
  auto* row = new QHBoxLayout;
  row->setSpacing(3);
  row->addWidget(cmbProfile, 1);
  row->addWidget(ProfileLockButton);
  return row;
}

// Creates the profile's setting boxes and the run choices, then lays them out as labelled rows.
// FSettingsForm keeps the form so rows can be shown and hidden later.
QFormLayout* TMainForm::BuildSettingBoxes() {
  auto box = [this](const char* AName) {
    auto* c = new TCloseUpComboBox(OutputSettings);
    c->setObjectName(AName);
    return c;
  };
  cmbAudioEncoder = box("cmbAudioEncoder");
  cmbSampleRate = box("cmbSampleRate");
  cmbAudioBitRate = box("cmbAudioBitRate");
  cmbChannel = box("cmbChannel");
  cmbMode = box("cmbMode");
  cmbMode->setToolTip(tr("How the encoder keeps to the bit rate"));
  // Mode is not in the panel's fixed 20-pixel list; it gets 22 pixels here.
  cmbMode->setFixedHeight(22);
  edVolume = new QSpinBox(OutputSettings);
  edVolume->setObjectName("edVolume");
  // Volume is a percentage from 1 to 5000, starting at 100.
  edVolume->setRange(1, 5000);
  edVolume->setSingleStep(1);
  edVolume->setValue(100);
  BuildLoudnessBoxes();
  cmbExistingFiles = new TFitComboBox(OutputSettings);
  cmbExistingFiles->setObjectName("cmbExistingFiles");
  // Each item's data is its policy as an int, which ExistingFiles can read back from the current
  // item.
  cmbExistingFiles->addItem(tr("Keep both (rename new)"), static_cast<int>(TExistingFiles::KeepBoth));
  cmbExistingFiles->addItem(tr("Replace"), static_cast<int>(TExistingFiles::Replace));
  cmbExistingFiles->addItem(tr("Skip"), static_cast<int>(TExistingFiles::Skip));
  cmbExistingFiles->addItem(tr("Skip if up to date"), static_cast<int>(TExistingFiles::Update));
  // Index 3 is "Skip if up to date", the fourth item added. Adding or reordering items would move
  // this tooltip.
  cmbExistingFiles->setItemData(
      3, "Keeps an output that is not older than its source; converts again the others", Qt::ToolTipRole);
  // Mirroring is not a TExistingFiles value; MirrorFoldersChoice marks it in the data.
  cmbExistingFiles->addItem(tr("Mirror the added folders"), MirrorFoldersChoice);
  cmbExistingFiles->setItemData(4,
                                tr("Keeps the output folder a converted copy of the added folders: converts "
                                   "what is new or changed, and moves the outputs of files that are gone "
                                   "to the trash (only files it wrote)"),
                                Qt::ToolTipRole);
  cmbExistingFiles->setToolTip(tr("Existing files: what a conversion does when the output folder already "
                               "holds a file of the output's name"));
  for (QComboBox* c :
       {cmbProfile, static_cast<QComboBox*>(cmbAudioEncoder), static_cast<QComboBox*>(cmbSampleRate),
        static_cast<QComboBox*>(cmbAudioBitRate), static_cast<QComboBox*>(cmbChannel),
        static_cast<QComboBox*>(cmbMode), cmbLoudness, cmbExistingFiles}) {
    // Each box asks for room for only six characters, so the narrow panel can shrink them.
    // FitPopupToItems keeps their lists readable.
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    c->setMinimumContentsLength(6);
  }
  FitPopupToItems(cmbExistingFiles);
  auto* form = new QFormLayout;
  // Saved so ConnectControls and later code can show or hide the Mode and Target rows.
  FSettingsForm = form;
  form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->setHorizontalSpacing(4);
  form->setVerticalSpacing(1);
  form->addRow(tr("Co&dec:"), cmbAudioEncoder);
  form->addRow(tr("S&ample:"), cmbSampleRate);
  lblAudioBitRate = new QLabel(tr("&Bit rate:"), OutputSettings);
  lblAudioBitRate->setBuddy(cmbAudioBitRate);
  lblAudioBitRate->setObjectName("lblAudioBitRate");
  form->addRow(lblAudioBitRate, cmbAudioBitRate);
  form->addRow(tr("Mode:"), cmbMode);
  // The Mode row starts hidden; the profile decides whether it is shown.
  form->setRowVisible(cmbMode, false);
  form->addRow(tr("Channels:"), cmbChannel);
  form->addRow(tr("&Vol. (%):"), edVolume);
  form->addRow(tr("&Loudness:"), cmbLoudness);
  // The target right under its box (the row has no room for both), shown
  // while the loudness is measured.
  form->addRow(tr("Target:"), edLoudnessTarget);
  // Hidden while the loudness is off. ConnectControls shows it on any other choice.
  form->setRowVisible(edLoudnessTarget, false);
  form->addRow(tr("E&xisting:"), cmbExistingFiles);
  return form;
}

// The mode and album mode in one box, the target (LUFS) under it.
void TMainForm::BuildLoudnessBoxes() {
  // Five items cover the mode and the album choice in one box.
  cmbLoudness = new TFitComboBox(OutputSettings);
  cmbLoudness->setObjectName("cmbLoudness");
  // The data keeps the album choice in the low bit and the mode above it, so each mode gives two
  // distinct values.
  cmbLoudness->addItem(tr("Off"), LoudnessItemData(TLoudnessMode::Off, false));
  cmbLoudness->addItem(tr("Tag (ReplayGain)"), LoudnessItemData(TLoudnessMode::Tag, false));
  cmbLoudness->addItem(tr("Tag as an album"), LoudnessItemData(TLoudnessMode::Tag, true));
  cmbLoudness->addItem(tr("Normalize"), LoudnessItemData(TLoudnessMode::Normalize, false));
  cmbLoudness->addItem(tr("Normalize as an album"), LoudnessItemData(TLoudnessMode::Normalize, true));
  FitPopupToItems(cmbLoudness);
  edLoudnessTarget = new QSpinBox(OutputSettings);
  edLoudnessTarget->setObjectName("edLoudnessTarget");
  // The target accepts -70 to -5 LUFS and starts at the form's LoudnessTarget as it stands when
  // the box is built.
  edLoudnessTarget->setRange(-70, -5);
  edLoudnessTarget->setValue(LoudnessTarget);
  edLoudnessTarget->setSuffix(" LUFS");
  // With no arrows, the box only needs to be wide enough for its text.
  edLoudnessTarget->setButtonSymbols(QAbstractSpinBox::NoButtons);
  edLoudnessTarget->setAlignment(Qt::AlignRight);
  // Wide enough for "-70 LUFS", the widest value in range, plus a margin.
  edLoudnessTarget->setFixedWidth(QFontMetrics(edLoudnessTarget->font()).horizontalAdvance("-70 LUFS") + 12);
  edLoudnessTarget->setToolTip(tr("The loudness that normalising brings the outputs to, and the reference of "
                               "ReplayGain tags (EBU R128: -23; ReplayGain 2.0: -18)"));
  // Runs once at build, so the tip matches the starting target before any change.
  ShowLoudnessTip();
}

// "Apply the settings to all items", "Merge" and the merged file's name.
void TMainForm::BuildRunChoices(QVBoxLayout* APanel) {
  // Both captions wrap, so they fit the panel's narrow width.
  chApplyToAll = new TWrapCheckBox(tr("Appl&y the settings to all  items"), OutputSettings);
  chApplyToAll->setObjectName("chApplyToAll");
  // "Apply to all" starts checked.
  chApplyToAll->setChecked(true);
  chMerge = new TWrapCheckBox(tr("&Merge output music to one file"), OutputSettings);
  chMerge->setObjectName("chMerge");
  edMergedName = new QLineEdit(DefaultMergedTitle, OutputSettings);
  edMergedName->setObjectName("edMergedName");
  edMergedName->setPlaceholderText(DefaultMergedTitle);
  edMergedName->setToolTip(tr("The merged file's name; the profile gives its extension"));
  lblMergedName = new QLabel(tr("Merged f&ile name:"), OutputSettings);
  lblMergedName->setObjectName("lblMergedName");
  lblMergedName->setBuddy(edMergedName);
  APanel->addWidget(chApplyToAll);
  APanel->addWidget(chMerge);
  APanel->addWidget(lblMergedName);
  APanel->addWidget(edMergedName);
  // Label and field stay hidden until Merge is on; ShowMergedName follows chMerge's toggled
  // signal.
  lblMergedName->hide();
  edMergedName->hide();
}

void TMainForm::BuildOutputFolderControls(QVBoxLayout* APanel) {
  edDestinationFolder = new QLineEdit(OutputSettings);
  edDestinationFolder->setObjectName("edDestinationFolder");
  edDestinationFolder->setPlaceholderText(tr("Type or choose a folder"));
  // The tooltip always holds the full path, which a narrow field may cut off.
  connect(edDestinationFolder, &QLineEdit::textChanged, edDestinationFolder,
          [this](const QString& AText) { edDestinationFolder->setToolTip(AText); });
  ChooseFolderButton = new QPushButton(tr("Chan&ge"), OutputSettings);
  // The object names match the handler names these buttons are connected to.
  ChooseFolderButton->setObjectName("spSkinButton1");
  ChooseFolderButton->setToolTip(tr("Chooses the output folder"));
  OpenFolderButton = new QPushButton(tr("Ope&n"), OutputSettings);
  OpenFolderButton->setObjectName("spSkinButton3");
  OpenFolderButton->setToolTip(tr("Opens the output folder"));
  auto* folderRow = new QHBoxLayout;
  folderRow->setSpacing(4);
  folderRow->addWidget(new QLabel(tr("Output:"), OutputSettings), 1);
  folderRow->addWidget(ChooseFolderButton);
  folderRow->addWidget(OpenFolderButton);
  // Both buttons are capped at 60 pixels, so the label takes the rest of the row.
  for (QPushButton* b : {ChooseFolderButton, OpenFolderButton}) b->setMaximumWidth(60);
  APanel->addLayout(folderRow);
  APanel->addWidget(edDestinationFolder);
}

// The status bar's widgets for the adding progress. The bar stays hidden until ShowAddingProgress.
void TMainForm::BuildAddingBar() {
  lblAdding = new QLabel(this);
  lblAdding->setObjectName("lblAdding");
  AddingProgress = new QProgressBar(this);
  AddingProgress->setObjectName("AddingProgress");
  AddingProgress->setMaximumWidth(160);
  AddingProgress->setTextVisible(false);
  AddingCancelButton = new QPushButton(tr("Cancel"), this);
  AddingCancelButton->setObjectName("AddingCancelButton");
  AddingCancelButton->setToolTip(tr("Stops adding files; the files added so far stay in the list"));
  // The label stretches; the progress bar and the Cancel button sit at the right as permanent
  // widgets.
  statusBar()->addWidget(lblAdding, 1);
  statusBar()->addPermanentWidget(AddingProgress);
  statusBar()->addPermanentWidget(AddingCancelButton);
  statusBar()->setSizeGripEnabled(false);
  // Hidden at start, so the window has no empty status line when nothing is being added.
  statusBar()->hide();
}

// The list column is built before the settings column, then the status bar. ConnectControls runs
// last, because it needs every control.
void TMainForm::BuildControls() {
  auto* central = new QWidget(this);
  central->setObjectName("MainPanel");
  setCentralWidget(central);
  QWidget* list = BuildListColumn(central);
  QWidget* settings = BuildSettingsColumn(central);
  auto* root = new QHBoxLayout(central);
  root->setContentsMargins(8, 8, 8, 8);
  // A 40-pixel gap separates the list column from the settings column.
  root->setSpacing(40);
  // The list takes most of the width the window gains.
  root->addWidget(list, 3);
  root->addWidget(settings, 1);
  BuildAddingBar();
  // Must come after both columns and the adding bar, whose widgets it connects.
  ConnectControls();
}

void TMainForm::ConnectControls() {
  // Every section resize, whether fitted or dragged, reaches the list; the list itself decides
  // which ones the user made.
  connect(sgList->horizontalHeader(), &QHeaderView::sectionResized, sgList, &TListView::ColumnResizedByUser);
  // activated fires only for a user's choice, not when code sets the index. SelectProfile
  // therefore calls cmbProfileClick itself.
  connect(cmbProfile, qOverload<int>(&QComboBox::activated), this, [this](int) { cmbProfileClick(); });
  connect(cmbProfile, &QComboBox::currentTextChanged, cmbProfile, [this](const QString& ATitle) {
    // While locked, the tooltip gives the lock's reason instead of the profile's title.
    cmbProfile->setToolTip(FProfileLocked ? ProfileLockReason() : ATitle);
  });
  // A box's value is stored whenever its item changes (popup, wheel or
  // keyboard), and a close-up without a change still records the profile.
  for (auto [box, handler] : {std::pair{cmbSampleRate, &TMainForm::cmbSampleRateCloseUp},
                              {cmbAudioBitRate, &TMainForm::cmbAudioBitRateCloseUp},
                              {cmbChannel, &TMainForm::cmbChannelCloseUp},
                              {cmbAudioEncoder, &TMainForm::cmbAudioEncoderCloseUp},
                              {cmbMode, &TMainForm::cmbAudioBitRateCloseUp}}) {
    // Every handler in the list leads to ApplyCombosToProfile; the Mode box shares the bit-rate
    // handler.
    connect(box, &TCloseUpComboBox::closedUp, this, handler);
    connect(box, &TCloseUpComboBox::valueChosen, this, handler);
  }
  connect(chApplyToAll, &QCheckBox::clicked, this, &TMainForm::chApplyToAllClick);
  connect(chMerge, &QCheckBox::clicked, this, &TMainForm::chMergeClick);
  // toggled also fires when code checks the box, so the name field follows a restored setting too;
  // clicked fires only for the user.
  connect(chMerge, &QCheckBox::toggled, this, &TMainForm::ShowMergedName);
  connect(edMergedName, &QLineEdit::textChanged, this, &TMainForm::OutputsChanged);
  // Shows the Target row for any loudness choice other than Off.
  connect(cmbLoudness, qOverload<int>(&QComboBox::currentIndexChanged), this,
          [this] { FSettingsForm->setRowVisible(edLoudnessTarget, Loudness() != TLoudnessMode::Off); });
  // Keeps the form's LoudnessTarget equal to the box, and refreshes the tip that depends on it.
  connect(edLoudnessTarget, qOverload<int>(&QSpinBox::valueChanged), this, [this](int AValue) {
    LoudnessTarget = AValue;
    ShowLoudnessTip();
  });
  connect(edVolume, qOverload<int>(&QSpinBox::valueChanged), this, &TMainForm::edVolumeChange);
  // Both the pattern text and the keep-structure box go to the same handler.
  connect(edNamePattern, &QLineEdit::textChanged, this, &TMainForm::NamePatternEdited);
  connect(chKeepTree, &QCheckBox::toggled, this, &TMainForm::NamePatternEdited);
  connect(ChooseFolderButton, &QPushButton::clicked, this, &TMainForm::spSkinButton1Click);
  connect(OpenFolderButton, &QPushButton::clicked, this, &TMainForm::spSkinButton3Click);
  connect(AddingCancelButton, &QPushButton::clicked, this, &TMainForm::CancelAddingClick);
  connect(VideoTrackBar, &QSlider::sliderPressed, this, &TMainForm::PositionPressed);
  connect(VideoTrackBar, &QSlider::sliderReleased, this, &TMainForm::PositionReleased);
  // Keys and page steps move the slider too: the value is set after the
  // action is reported.
  connect(VideoTrackBar, &QSlider::actionTriggered, this, [this](int AAction) {
    // Drags are reported through pressed and released; SliderNoAction carries no move.
    if (AAction == QAbstractSlider::SliderMove || AAction == QAbstractSlider::SliderNoAction) return;
    // Queued: when actionTriggered fires, the slider's value is not yet set, so PositionStepped
    // runs once the new value is in place.
    QMetaObject::invokeMethod(this, &TMainForm::PositionStepped, Qt::QueuedConnection);
  });
  connect(VolumeTrackBar, &QSlider::valueChanged, this, &TMainForm::PreviewVolumeChanged);
  // Runs the handler once on the fields as built, before any user edit.
  NamePatternEdited();
}
