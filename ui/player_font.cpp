#include "ui/player_font.h"

#include <QApplication>
#include <QFont>

namespace ui {

namespace {

// The captions' font. The controls' sizes are fixed, so the font is too, whatever the desktop's:
// a sans Debian always has (fonts-dejavu-core) at the largest size at which "Delete Sound", the
// widest caption, keeps the style's margins in its button. Being in points, it scales with the
// screen as the twips do.
constexpr const char* kFontFamily = "DejaVu Sans";
constexpr double kFontPointSize = 7.5;

}  // namespace

void ApplyPlayerFont() {
    QFont font(kFontFamily);
    font.setStyleHint(QFont::SansSerif);  // where that family is missing, another sans
    font.setPointSizeF(kFontPointSize);
    // The application's font, so that it also replaces any font the platform theme set for a
    // class of widgets.
    QApplication::setFont(font);
}

}  // namespace ui
