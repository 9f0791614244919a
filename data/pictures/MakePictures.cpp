// Draws the pictures shipped in sondel-profiles/: gs.bmp (the getting-started
// picture over the empty file list; gs_de.bmp in German) and logo.bmp (the
// about box), and each at twice the size (gs@2x.bmp, ...) for screens scaled by 2.
//   sondel_pictures <output folder>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <cstdlib>

namespace {

// The accent colour fills the logo and the circle behind the mark; ink colours the title.
const QColor Accent(0x3C, 0x8A, 0xBF);
const QColor Ink(0x22, 0x2A, 0x33);

// A few bars of a level meter: the mark used in both pictures.
void DrawWave(QPainter& APainter, QRectF ABox, const QColor& AColor) {
  // Relative bar heights from left to right, as fractions of the box height; n bars are drawn.
  const double heights[] = {0.35, 0.7, 1.0, 0.55, 0.85, 0.45, 0.25};
  const int n = 7;
  // Seven bars and six gaps of equal width fill the box, 13 units in all, so a box 34 wide gives
  // bars about 2.6 wide.
  double w = ABox.width() / (n * 2 - 1);
  APainter.setPen(Qt::NoPen);
  APainter.setBrush(AColor);
  for (int i = 0; i < n; ++i) {
    double h = ABox.height() * heights[i];
    // Each bar is centred vertically in the box, and bar i starts at 2i units, leaving one unit of
    // gap after it.
    QRectF bar(ABox.left() + i * 2 * w, ABox.center().y() - h / 2, w, h);
    // A radius of half the width rounds the bar ends fully.
    APainter.drawRoundedRect(bar, w / 2, w / 2);
  }
}

bool SaveBmp(const QImage& AImage, const QString& AFile) {
  // Converted to 24-bit RGB before saving, so the BMP has no alpha channel.
  return AImage.convertToFormat(QImage::Format_RGB888).save(AFile, "BMP");
}

// The getting-started picture's title and three steps.
struct TSteps {
  const char* File;
  const char* Lines[4];
};
// One entry per picture; the texts are UTF-8, and the first text is the title.
const TSteps StepTexts[] = {
    {"gs.bmp",
     {"Getting started", "1. Click \"Open file\" to add audio files.", "2. Choose an output profile on the right.",
      "3. Press \"Start\" to convert them."}},
    {"gs_de.bmp",
     {"Erste Schritte", "1. \"Datei öffnen\" fügt Audiodateien hinzu.", "2. Rechts ein Ausgabeprofil wählen.",
      "3. \"Start\" wandelt sie um."}},
};

QImage GettingStarted(const TSteps& ASteps, int AScale) {
  QImage img(360 * AScale, 114 * AScale, QImage::Format_RGB32);
  QPainter p(&img);
  // Drawing works in 360 by 114 logical units; the scale makes the 2x picture the same drawing at
  // double resolution.
  p.scale(AScale, AScale);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient bg(0, 0, 0, 114);
  bg.setColorAt(0, QColor(0xFF, 0xFF, 0xFF));
  bg.setColorAt(1, QColor(0xE8, 0xEF, 0xF5));
  p.fillRect(QRect(0, 0, 360, 114), bg);
  p.setPen(QPen(QColor(0xC9, 0xD6, 0xE2), 1, Qt::DashLine));
  p.setBrush(Qt::NoBrush);
  // Half-unit offsets put the 1-wide dashed border on pixel centres at scale 1.
  p.drawRoundedRect(QRectF(4.5, 4.5, 351, 105), 8, 8);
  p.setPen(Qt::NoPen);
  p.setBrush(Accent);
  // The circle and the mark share the centre (46, 57), the vertical middle of the picture.
  p.drawEllipse(QRectF(18, 29, 56, 56));
  DrawWave(p, QRectF(29, 40, 34, 34), Qt::white);

  QFont title("DejaVu Sans");
  title.setPixelSize(15);
  title.setBold(true);
  p.setFont(title);
  p.setPen(Ink);
  p.drawText(QPointF(90, 32), QString::fromUtf8(ASteps.Lines[0]));
  QFont body("DejaVu Sans");
  body.setPixelSize(11);
  p.setFont(body);
  p.setPen(QColor(0x44, 0x4E, 0x59));
  // The steps are drawn 18 apart, on baselines 54, 72 and 90.
  for (int i = 1; i < 4; ++i) p.drawText(QPointF(90, 36 + 18 * i), QString::fromUtf8(ASteps.Lines[i]));
  return img;
}

QImage Logo(int AScale) {
  QImage img(96 * AScale, 96 * AScale, QImage::Format_RGB32);
  img.fill(QColor(0xEE, 0xF1, 0xF4));
  QPainter p(&img);
  p.scale(AScale, AScale);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 96, 96);
  g.setColorAt(0, Accent.lighter(120));
  g.setColorAt(1, Accent.darker(130));
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawRoundedRect(QRectF(6, 6, 84, 84), 18, 18);
  DrawWave(p, QRectF(21, 24, 54, 48), Qt::white);
  return img;
}

} // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  // The offscreen platform lets this run without a display.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  QString dir = QString::fromLocal8Bit(argv[1]);
  bool ok = SaveBmp(Logo(1), dir + "/logo.bmp") && SaveBmp(Logo(2), dir + "/logo@2x.bmp");
  for (const TSteps& s : StepTexts) {
    const QString file = dir + "/" + s.File;
    ok = SaveBmp(GettingStarted(s, 1), file) && SaveBmp(GettingStarted(s, 2), file.left(file.size() - 4) + "@2x.bmp") && ok;
  }
  if (!ok) {
    std::fprintf(stderr, "cannot write the pictures into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
