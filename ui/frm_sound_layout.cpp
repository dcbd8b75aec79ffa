// The window's layout: the client size, each control's place, caption, tab index and settings,
// and the wiring of each control's event to its handler.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/frm_sound.h"

namespace ui {

namespace {

constexpr int kClientWidthTwips = 3180;
constexpr int kClientHeightTwips = 6780;

// One control array: where its two members stand, in twips, and their tab indexes.
struct Placement {
    int left[2];
    int top, width, height;
    int tab[2];
};

constexpr Placement kLabel1{{240, 1920}, 120, 975, 255, {5, 11}};
constexpr Placement kCmdLoad{{120, 1800}, 480, 1215, 495, {0, 6}};
constexpr Placement kCmdDelete{{120, 1800}, 1080, 1215, 495, {1, 7}};
constexpr Placement kCmdPlay{{120, 1800}, 1680, 1215, 495, {2, 8}};
constexpr Placement kCmdPause{{120, 1800}, 2280, 1215, 495, {3, 9}};
constexpr Placement kCmdStop{{120, 1800}, 2880, 1215, 495, {4, 10}};
constexpr Placement kChkDelete{{120, 1800}, 3480, 1215, 255, {13, 18}};
constexpr Placement kChkFrequency{{120, 1800}, 3720, 1215, 255, {14, 19}};
constexpr Placement kChkLoop{{120, 1800}, 3960, 1215, 255, {12, 17}};
constexpr Placement kChkPan{{120, 1800}, 4200, 1215, 255, {15, 20}};
constexpr Placement kChkVolume{{120, 1800}, 4440, 1215, 255, {16, 21}};
constexpr Placement kLblFrequency{{90, 1850}, 4920, 1215, 375, {22, 33}};
constexpr Placement kSldFrequency{{50, 1800}, 5160, 1335, 255, {23, 28}};
constexpr Placement kLblPan{{90, 1850}, 5520, 1215, 375, {24, 32}};
constexpr Placement kSldPan{{50, 1800}, 5760, 1335, 255, {25, 29}};
constexpr Placement kLblVolume{{90, 1850}, 6120, 1215, 375, {26, 31}};
constexpr Placement kSldVolume{{50, 1800}, 6360, 1335, 255, {27, 30}};

// The captions' font. The controls' sizes are fixed, so the font is too, whatever the desktop's:
// a sans Debian always has (fonts-dejavu-core) at the largest size at which "Delete Sound", the
// widest caption, keeps the style's margins in its button. Being in points, it scales with the
// screen as the twips do.
constexpr const char* kFontFamily = "DejaVu Sans";
constexpr double kFontPointSize = 7.5;

struct SliderSettings {
    int minimum, maximum, tickSpacing, value;
};
constexpr SliderSettings kVolumeSettings{-10000, 0, 2000, 0};
constexpr SliderSettings kPanSettings{-10000, 10000, 5000, 5};
constexpr SliderSettings kFrequencySettings{100, 100000, 20000, 100};

// A push button that Return and Enter press as Space does: the window has no default button, so
// the key a keyboard user reaches for first presses the focused one (Qt clicks on Return only for
// a dialog's default buttons). One click per press: the keyboard's repeats of a held key are
// ignored.
class PushButton : public QPushButton {
  public:
    using QPushButton::QPushButton;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
            QPushButton::keyPressEvent(event);
            return;
        }
        if (!event->isAutoRepeat())
            click();
    }
};

// The window's own title bar, where the toolkit would draw one that cannot show it: on Wayland,
// where the compositor leaves the title bar to the program (GNOME, weston), Qt's decoration
// centres the title over the whole width at a fixed size and cuts it at its buttons, and offers
// to maximize a window of fixed size. This one shows the whole title, minimize and close; a drag
// on it moves the window.
class TitleStrip : public QWidget {
  public:
    explicit TitleStrip(QWidget* window) : QWidget(window) {
        setAutoFillBackground(true);
        setBackgroundRole(QPalette::Button);  // set off from the client area below
        setFocusPolicy(Qt::NoFocus);
        title_ = new QLabel(window->windowTitle(), this);
        title_->setAlignment(Qt::AlignCenter);
        QFont bold = title_->font();
        bold.setBold(true);
        title_->setFont(bold);
        title_->setAttribute(Qt::WA_TransparentForMouseEvents);
        minimize_ = new QToolButton(this);
        minimize_->setIcon(style()->standardIcon(QStyle::SP_TitleBarMinButton));
        minimize_->setAccessibleName(FrmSound::tr("Minimize"));
        minimize_->setAutoRaise(true);
        minimize_->setFocusPolicy(Qt::NoFocus);
        close_ = new QToolButton(this);
        close_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
        close_->setAccessibleName(FrmSound::tr("Close"));
        close_->setAutoRaise(true);
        close_->setFocusPolicy(Qt::NoFocus);
        connect(minimize_, &QToolButton::clicked, window, &QWidget::showMinimized);
        connect(close_, &QToolButton::clicked, window, &QWidget::close);
    }

    // Its height for the window's font.
    int Height() const { return QFontMetrics(title_->font()).height() + 10; }

    void Place(int width) {
        const int height = Height();
        setGeometry(0, 0, width, height);
        const int button = height - 4;
        close_->setGeometry(width - button - 2, 2, button, button);
        minimize_->setGeometry(width - 2 * button - 4, 2, button, button);
        // Centred over the whole width, as title bars are, unless the buttons would cover it.
        const int room = width - 2 * (2 * button + 6);
        title_->setGeometry(room >= title_->sizeHint().width() ? 2 * button + 6 : 4, 0,
                            room >= title_->sizeHint().width() ? room : width - 2 * button - 10,
                            height);
    }

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && window()->windowHandle() != nullptr)
            window()->windowHandle()->startSystemMove();
    }

  private:
    QLabel* title_ = nullptr;
    QToolButton* minimize_ = nullptr;
    QToolButton* close_ = nullptr;
};

// Whether the window draws its own title bar: on Wayland, unless the user asked Qt for its own
// decorations (QT_WAYLAND_DISABLE_WINDOWDECORATION set to 0 keeps them, as any other value
// removes all).
bool OwnTitleBar() {
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return false;
    return qEnvironmentVariableIsEmpty("QT_WAYLAND_DISABLE_WINDOWDECORATION");
}

}  // namespace

void ApplyPlayerFont() {
    QFont font(kFontFamily);
    font.setStyleHint(QFont::SansSerif);  // where that family is missing, another sans
    font.setPointSizeF(kFontPointSize);
    // The application's font, so that it also replaces any font the platform theme set for a
    // class of widgets.
    QApplication::setFont(font);
}

int FrmSound::TwipsToPixels(int twips, double dpi) {
    return static_cast<int>(std::lround(twips * dpi / 1440.0));
}

namespace {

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
            auto* strip = static_cast<TitleStrip*>(titleStrip_);
            strip->Place(width);
            top = strip->Height();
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

void FrmSound::BuildControls() {
    if (OwnTitleBar()) {
        setWindowFlag(Qt::FramelessWindowHint, true);
        titleStrip_ = new TitleStrip(this);
    }
    struct Focusable {
        int tab;
        QWidget* widget;
    };
    std::vector<Focusable> focusChain;
    auto place = [&](QWidget* control, const Placement& p, int slot,
                     const QString& accessibleName) {
        placed_.push_back({control, p.left[slot], p.top, p.width, p.height});
        control->setAccessibleName(tr(kSlotTitles[slot]) + ": " + accessibleName);
        control->setProperty("tabIndex", p.tab[slot]);
        if (control->focusPolicy() != Qt::NoFocus)
            focusChain.push_back({p.tab[slot], control});
    };
    auto label = [&](ControlArray<QLabel>& array, const Placement& p, const QString& caption,
                     bool enabled) {
        for (int slot = 0; slot < 2; ++slot) {
            const QString text = caption.isEmpty() ? tr(kSlotTitles[slot]) : caption;
            array[slot] = new QLabel(text, this);
            array[slot]->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            array[slot]->setFocusPolicy(Qt::NoFocus);
            array[slot]->setEnabled(enabled);
            place(array[slot], p, slot, caption.isEmpty() ? tr("Title") : caption);
        }
    };
    auto button = [&](ControlArray<QPushButton>& array, const Placement& p, const QString& caption,
                      bool enabled, void (FrmSound::*handler)(int16_t), const char* doing) {
        for (int slot = 0; slot < 2; ++slot) {
            array[slot] = new PushButton(caption, this);
            array[slot]->setAutoDefault(false);
            array[slot]->setEnabled(enabled);
            place(array[slot], p, slot, caption);
            const auto index = static_cast<int16_t>(slot);
            QPushButton* control = array[slot];
            connect(control, &QPushButton::clicked, this, [this, control, handler, doing, index] {
                RunUserHandler(control, doing, index,
                               [this, handler, index] { (this->*handler)(index); });
            });
        }
    };
    auto checkBox = [&](ControlArray<QCheckBox>& array, const Placement& p,
                        const QString& caption) {
        for (int slot = 0; slot < 2; ++slot) {
            QCheckBox* box = array[slot] = new QCheckBox(caption, this);
            place(box, p, slot, caption);
            connect(box, &QCheckBox::toggled, this,
                    [this, box](bool checked) { HoldBackToggle(box, checked); });
        }
    };
    auto slider = [&](ControlArray<QSlider>& array, const Placement& p, const SliderSettings& s,
                      const QString& name, void (FrmSound::*handler)(int16_t), const char* doing) {
        for (int slot = 0; slot < 2; ++slot) {
            auto* control = new QSlider(Qt::Horizontal, this);
            array[slot] = control;
            control->setRange(s.minimum, s.maximum);
            control->setSingleStep(1);
            control->setPageStep(5);
            control->setTickInterval(s.tickSpacing);
            control->setTickPosition(QSlider::TicksBelow);
            control->setValue(s.value);
            control->setEnabled(false);
            control->setFocusPolicy(Qt::StrongFocus);
            place(control, p, slot, name);
            control->raise();  // drawn over the caption label it overlaps
            const auto index = static_cast<int16_t>(slot);
            connect(control, &QSlider::valueChanged, this, [this, control, handler, doing, index] {
                RunUserHandler(control, doing, index,
                               [this, handler, index] { (this->*handler)(index); });
            });
        }
    };

    label(Label1, kLabel1, QString(), true);
    button(CmdLoad, kCmdLoad, tr("Load Sound"), true, &FrmSound::CmdLoad_Click,
           "loading the sound");
    button(CmdDelete, kCmdDelete, tr("Delete Sound"), false, &FrmSound::CmdDelete_Click,
           "deleting the sound");
    button(CmdPlay, kCmdPlay, tr("Play Sound"), false, &FrmSound::CmdPlay_Click,
           "playing the sound");
    button(CmdPause, kCmdPause, tr("Pause Sound"), false, &FrmSound::CmdPause_Click,
           "pausing the sound");
    button(CmdStop, kCmdStop, tr("Stop Sound"), false, &FrmSound::CmdStop_Click,
           "stopping the sound");
    checkBox(ChkDelete, kChkDelete, tr("Delete"));
    checkBox(ChkFrequency, kChkFrequency, tr("Frequency"));
    checkBox(ChkLoop, kChkLoop, tr("Loop"));
    checkBox(ChkPan, kChkPan, tr("Pan"));
    checkBox(ChkVolume, kChkVolume, tr("Volume"));
    label(LblFrequency, kLblFrequency, tr("Frequency"), false);
    slider(SldFrequency, kSldFrequency, kFrequencySettings, tr("Frequency"),
           &FrmSound::SldFrequency_Change, "changing the frequency");
    label(LblPan, kLblPan, tr("Pan"), false);
    slider(SldPan, kSldPan, kPanSettings, tr("Pan"), &FrmSound::SldPan_Change, "changing the pan");
    label(LblVolume, kLblVolume, tr("Volume"), false);
    slider(SldVolume, kSldVolume, kVolumeSettings, tr("Volume"), &FrmSound::SldVolume_Change,
           "changing the volume");

    std::sort(focusChain.begin(), focusChain.end(),
              [](const Focusable& a, const Focusable& b) { return a.tab < b.tab; });
    for (size_t i = 1; i < focusChain.size(); ++i) {
        setTabOrder(focusChain[i - 1].widget, focusChain[i].widget);
    }
    CmdLoad[0]->setFocus();
    ApplyGeometry();
}

}  // namespace ui
