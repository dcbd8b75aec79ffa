// The window's scaling: the client size and each control's place, from twips at the screen's DPI
// times the scale the font and style in effect need, within the room its screen has, laid out
// again when any of them changes.
#include <QAbstractButton>
#include <QCheckBox>
#include <QEvent>
#include <QFont>
#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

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

void FrmSound::PlaceAt(double scale) {
    const double dpi = logicalDpiX() * scale;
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
}

QSize FrmSound::Room() const {
    const QScreen* where = screen();
    if (where == nullptr)
        return {};
    const QMargins frame = windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
    return where->availableGeometry().size().shrunkBy(frame);
}

void FrmSound::ApplyGeometry() {
    geometryPending_ = false;
    ensurePolished();  // fonts for a class of widgets apply from here on
    if (fontsShrunk_) {
        // What the font in effect needs, from the font the controls inherit.
        for (const PlacedControl& p : placed_)
            p.control->setFont(QFont());
        fontsShrunk_ = false;
    }
    auto scaleNeeded = [this] {
        double needed = 1;
        for (const PlacedControl& p : placed_)
            needed = std::max(needed, ScaleNeeded(p.control));
        return needed;
    };
    const QSize room = Room();
    laidOutFor_ = room;
    // The largest scale whose whole pixels stay within the room; half a pixel spare for the
    // rounding.
    double largest = std::numeric_limits<double>::infinity();
    if (!room.isEmpty()) {
        const double twipsPerPixel = 1440.0 / logicalDpiX();
        const int top = titleStrip_ != nullptr ? titleStrip_->Height() : 0;
        largest = std::max(
            1.0, std::min((room.width() - 0.5) * twipsPerPixel / kClientWidthTwips,
                          (room.height() - top - 0.5) * twipsPerPixel / kClientHeightTwips));
    }
    double scale = 1;
    // Sizes are whole pixels: a few rounds settle what one ratio leaves short.
    for (int round = 0; round < 4; ++round) {
        PlaceAt(scale);
        const double needed = scaleNeeded();
        if (needed <= 1)
            return;
        if (scale >= largest)
            break;
        scale = std::min(largest, scale * needed * 1.01);
    }
    if (scale < largest)
        return;
    PlaceAt(largest);
    // No room for the scale the font needs: at the largest that fits, the largest font at which
    // every caption is whole. Frames and indicators keep their size, so the font's share is
    // found by halving.
    std::vector<QFont> inherited;
    inherited.reserve(placed_.size());
    for (const PlacedControl& p : placed_)
        inherited.push_back(p.control->font());
    auto shrinkFonts = [&](double ratio) {
        for (size_t i = 0; i < placed_.size(); ++i) {
            QFont font = inherited[i];
            if (font.pointSizeF() > 0)
                font.setPointSizeF(font.pointSizeF() * ratio);
            else
                font.setPixelSize(std::max(1, static_cast<int>(font.pixelSize() * ratio)));
            placed_[i].control->setFont(font);
        }
        fontsShrunk_ = true;
    };
    double fits = 0, fitsNot = 1;
    for (int round = 0; round < 12; ++round) {
        const double ratio = round == 0 ? 1 / scaleNeeded() : (fits + fitsNot) / 2;
        shrinkFonts(ratio);
        (scaleNeeded() <= 1 ? fits : fitsNot) = ratio;
    }
    shrinkFonts(fits > 0 ? fits : fitsNot);
}

void FrmSound::ScheduleGeometry() {
    if (placed_.empty() || geometryPending_)
        return;
    geometryPending_ = true;
    QTimer::singleShot(0, this, [this] { ApplyGeometry(); });
}

void FrmSound::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        ScheduleGeometry();  // once every control has the new font or style
}

void FrmSound::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QWindow* window = windowHandle();
    if (window != nullptr && window != watchedWindow_) {
        watchedWindow_ = window;
        connect(window, &QWindow::screenChanged, this, &FrmSound::ScreenChanged);
        ScreenChanged(window->screen());
    }
    // Before it is on screen: it appears at its size.
    if (Room() != laidOutFor_)
        ApplyGeometry();
}

void FrmSound::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    RoomChanged();
}

void FrmSound::ScreenChanged(QScreen* screen) {
    disconnect(roomWatch_);
    if (screen != nullptr) {
        roomWatch_ =
            connect(screen, &QScreen::availableGeometryChanged, this, &FrmSound::RoomChanged);
    }
    if (isVisible())
        RoomChanged();  // a window not yet shown lays out as it appears
}

void FrmSound::RoomChanged() {
    if (Room() != laidOutFor_)
        ScheduleGeometry();
}

}  // namespace ui
