/*
 * Chooses a light or dark palette once, applies it with the Fusion style to the whole application,
 * and keeps the choice in the file-scope flag Dark. DarkPalette, ReadableColour and WarningGround
 * only read that flag, so they answer as for the light palette until ApplySondelTheme has run.
 * SharpPicture does not depend on the palette.
 */
#include "app/qt/Theme.h"

#include <QApplication>
#include <QFileInfo>
#include <QPalette>
#include <QStyleFactory>
#include <cstdlib>
#include <cstring>

namespace {

// The dark palette: asked for by SONDEL_PALETTE (dark or light), else by a
// dark desktop palette or a GTK theme variant named ":dark".
bool WantDark(const QPalette& ADesktop) {
  // A non-empty SONDEL_PALETTE decides alone and case-sensitively: only the exact value "dark"
  // gives the dark palette, so "Dark" or "light" both give the light one.
  if (const char* asked = std::getenv("SONDEL_PALETTE"); asked && *asked)
    return std::strcmp(asked, "dark") == 0;
  // A GTK_THEME such as "Adwaita:dark" can turn the dark palette on, but it never forces the light
  // one.
  if (const char* gtk = std::getenv("GTK_THEME"); gtk && std::strstr(gtk, ":dark")) return true;
  // Last, the desktop's own window colour counts as dark when its lightness, on Qt's 0 to 255
  // scale, is below 110.
  return ADesktop.color(QPalette::Window).lightness() < 110;
}

// One palette's ten colours; the two constants below list them in the order of these fields.
struct TColours {
  QColor Window, Base, Alternate, Text, Button, Mid, Disabled, DisabledHighlight, DisabledButton,
      DisabledBase;
};

const TColours LightColours{{0xEE, 0xF1, 0xF4}, {0xFF, 0xFF, 0xFF}, {0xF6, 0xF8, 0xFA}, {0x22, 0x2A, 0x33},
                            {0xE3, 0xE8, 0xED}, {0xB8, 0xC2, 0xCC}, {0x9A, 0xA3, 0xAD}, {0xC9, 0xD0, 0xD7},
                            {0xEA, 0xED, 0xF0}, {0xF3, 0xF5, 0xF7}};
const TColours DarkColours{{0x2B, 0x2F, 0x34}, {0x1E, 0x21, 0x25}, {0x26, 0x2A, 0x2F}, {0xE6, 0xEA, 0xEE},
                           {0x3A, 0x40, 0x47}, {0x55, 0x5D, 0x66}, {0x82, 0x8B, 0x95}, {0x4A, 0x52, 0x5A},
                           {0x33, 0x38, 0x3E}, {0x27, 0x2B, 0x30}};

bool Dark = false;

} // namespace

void ApplySondelTheme(QApplication& AApp) {
  Dark = WantDark(AApp.palette());
  AApp.setStyle(QStyleFactory::create("Fusion"));
  const TColours& c = Dark ? DarkColours : LightColours;
  QPalette p;
  const QColor accent(0x3C, 0x8A, 0xBF);
  // Setting a role without a group sets it for every group, so these calls must come before the
  // Disabled ones below, which then override only that group.
  p.setColor(QPalette::Window, c.Window);
  p.setColor(QPalette::WindowText, c.Text);
  p.setColor(QPalette::Base, c.Base);
  p.setColor(QPalette::AlternateBase, c.Alternate);
  p.setColor(QPalette::Text, c.Text);
  p.setColor(QPalette::Button, c.Button);
  p.setColor(QPalette::ButtonText, c.Text);
  p.setColor(QPalette::Highlight, accent);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::ToolTipBase, c.Base);
  p.setColor(QPalette::ToolTipText, c.Text);
  p.setColor(QPalette::Link, Dark ? accent.lighter(150) : accent);
  p.setColor(QPalette::Mid, c.Mid);
  p.setColor(QPalette::PlaceholderText, c.Disabled);
  p.setColor(QPalette::Disabled, QPalette::WindowText, c.Disabled);
  p.setColor(QPalette::Disabled, QPalette::Text, c.Disabled);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, c.Disabled);
  // Disabled controls must look disabled: no accent, flatter buttons.
  p.setColor(QPalette::Disabled, QPalette::Highlight, c.DisabledHighlight);
  p.setColor(QPalette::Disabled, QPalette::Button, c.DisabledButton);
  p.setColor(QPalette::Disabled, QPalette::Base, c.DisabledBase);
  AApp.setPalette(p);
}

bool DarkPalette() {
  return Dark;
}

QColor ReadableColour(const QColor& AColour) {
  if (!Dark) return AColour;
  QColor hsl = AColour.toHsl();
  // Keeps hue and saturation and only raises the lightness to at least 175: a colour of lightness
  // 60 comes back at 175, one of 200 comes back unchanged.
  hsl.setHsl(hsl.hslHue(), hsl.hslSaturation(), std::max(hsl.lightness(), 175));
  return hsl.toRgb();
}

QPixmap SharpPicture(const QString& AFile) {
  const int dot = AFile.lastIndexOf('.');
  const QString twice =
      dot > AFile.lastIndexOf('/') ? AFile.left(dot) + "@2x" + AFile.mid(dot) : AFile + "@2x";
  // With no application object, on an unscaled screen, or when the double is missing or fails to
  // load, the plain file is used.
  if (qApp && qApp->devicePixelRatio() > 1.0 && QFileInfo::exists(twice)) {
    QPixmap p(twice);
    if (!p.isNull()) {
      // The ratio is fixed at 2 whatever the screen's own ratio, so the double is drawn at the
      // size of the plain picture.
      p.setDevicePixelRatio(2.0);
      return p;
    }
  }
  return QPixmap(AFile);
}

QColor WarningGround() {
  return Dark ? QColor(0x70, 0x28, 0x28) : QColor(0xFF, 0xB0, 0xB0);
}
