// The window's scaling: the client size and each control's place, from twips at the screen's DPI
// times the scale the font and style in effect need, laid out again when either changes.
#include <QAbstractButton>
#include <QCheckBox>
#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "ui/frm_sound.h"
#include "ui/title_strip.h"

namespace ui {

namespace {

constexpr int kClientWidthTwips = 3180;
constexpr int kClientHeightTwips = 6780;

// Room a caption keeps on its left and right, beyond what the style draws around it.
constexpr double kCaptionSlack = 2;

// How many times its present size a control needs to show its content whole: its caption (the
// text's advance with kCaptionSlack on each side, and its height) with what the style draws
// around it (a push button's frame and margin, a check box's indicator and spacing), or a
// slider's thickness.
double ScaleNeeded(const QWidget* control) {
    const QStyle* style = control->style();
    QStyleOptionButton option;
    option.initFrom(control);
    auto metric = [&](QStyle::PixelMetric m) {
        return static_cast<double>(style->pixelMetric(m, &option, control));
    };
    QString caption;
    if (const auto* button = qobject_cast<const QAbstractButton*>(control))
        caption = button->text();
    else if (const auto* label = qobject_cast<const QLabel*>(control))
        caption = label->text();
    QSizeF needs;
    if (qobject_cast<const QSlider*>(control)) {
        needs = {0, metric(QStyle::PM_SliderThickness)};
    } else {
        const QFontMetricsF metrics(control->font());
        const QSizeF text(metrics.horizontalAdvance(caption) + 2 * kCaptionSlack, metrics.height());
        if (qobject_cast<const QPushButton*>(control)) {
            const double around =
                metric(QStyle::PM_ButtonMargin) + 2 * metric(QStyle::PM_DefaultFrameWidth);
            needs = text + QSizeF(around, around);
        } else if (qobject_cast<const QCheckBox*>(control)) {
            needs = {metric(QStyle::PM_IndicatorWidth) + metric(QStyle::PM_CheckBoxLabelSpacing) +
                         text.width(),
                     std::max(metric(QStyle::PM_IndicatorHeight), text.height())};
        } else {
            needs = text;
        }
    }
    return std::max(needs.width() / std::max(control->width(), 1),
                    needs.height() / std::max(control->height(), 1));
}

}  // namespace

int FrmSound::TwipsToPixels(int twips, double dpi) {
    return static_cast<int>(std::lround(twips * dpi / 1440.0));
}

void FrmSound::ApplyGeometry() {
    geometryPending_ = false;
    ensurePolished();  // fonts for a class of widgets apply from here on
    const double screenDpi = logicalDpiX();
    double scale = 1;
    // Sizes are whole pixels: a few rounds settle what one ratio leaves short.
    for (int round = 0; round < 4; ++round) {
        const double dpi = screenDpi * scale;
        const int width = TwipsToPixels(kClientWidthTwips, dpi);
        int top = 0;  // the client area starts below the window's own title bar
        if (titleStrip_ != nullptr) {
            titleStrip_->Place(width);
            top = titleStrip_->Height();
        }
        setFixedSize(width, top + TwipsToPixels(kClientHeightTwips, dpi));
        for (const PlacedControl& p : placed_) {
            p.control->setGeometry(TwipsToPixels(p.left, dpi), top + TwipsToPixels(p.top, dpi),
                                   TwipsToPixels(p.width, dpi), TwipsToPixels(p.height, dpi));
        }
        double needed = 1;
        for (const PlacedControl& p : placed_)
            needed = std::max(needed, ScaleNeeded(p.control));
        if (needed <= 1)
            return;
        scale *= needed * 1.01;
    }
}

void FrmSound::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if ((event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) &&
        !placed_.empty() && !geometryPending_) {
        // Once every control has the new font or style.
        geometryPending_ = true;
        QTimer::singleShot(0, this, [this] { ApplyGeometry(); });
    }
}

}  // namespace ui
