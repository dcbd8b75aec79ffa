// The player window under Qt's offscreen platform: layout, keyboard, and every handler over the
// recording double; one round trip over the real sound layer with SDL's dummy driver.
#include "ui/frm_sound.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDeadlineTimer>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "sound/device_objects/direct_x.h"
#include "sound/sound_errors.h"
#include "tests/support/recording_device.h"
#include "tests/support/sdl_device_options.h"
#include "ui/player_font.h"
#include "ui/startup_failure.h"

namespace {

using namespace sound;
using test_support::RecordingDevice;
using Log = std::vector<std::string>;

class FrmSoundTest : public ::testing::Test {
  protected:
    FrmSoundTest()
        : bank(device.Factory(), "/prog"),
          window(bank, [this](const QString& text) { errors.push_back(text.toStdString()); }) {
        // Building the window already opens the device. Those calls are dropped so that each test
        // compares only what its own actions log.
        device.ClearLog();
    }

    // The enabled states of a slot as a word per control group, for compact comparisons.
    std::string SlotState(int i) {
        // The four words are Load; Delete, Play, Pause, Stop; the tick boxes Delete, Frequency,
        // Loop, Pan, Volume; then slider and label of frequency, pan and volume. A slot loaded
        // with every capability reads "0 1111 00000 111111"; with frequency alone the last word
        // would be 110000.
        auto on = [](QWidget* w) { return w->isEnabled() ? '1' : '0'; };
        std::string s;
        s += on(window.CmdLoad[i]);
        s += ' ';
        for (QWidget* w : std::initializer_list<QWidget*>{window.CmdDelete[i], window.CmdPlay[i],
                                                          window.CmdPause[i], window.CmdStop[i]})
            s += on(w);
        s += ' ';
        for (QWidget* w : std::initializer_list<QWidget*>{window.ChkDelete[i],
                                                          window.ChkFrequency[i], window.ChkLoop[i],
                                                          window.ChkPan[i], window.ChkVolume[i]})
            s += on(w);
        s += ' ';
        for (QWidget* w : std::initializer_list<QWidget*>{
                 window.SldFrequency[i], window.LblFrequency[i], window.SldPan[i], window.LblPan[i],
                 window.SldVolume[i], window.LblVolume[i]})
            s += on(w);
        return s;
    }
    // An empty slot can be loaded and have its boxes ticked, and nothing else.
    static constexpr const char* kEmpty = "1 0000 11111 000000";

    // Takes the ticks in the order of SlotState's third word. A load turns them into the
    // capabilities of the sound, so call this before clicking CmdLoad.
    void Tick(int i, bool del, bool freq, bool loop, bool pan, bool vol) {
        window.ChkDelete[i]->setChecked(del);
        window.ChkFrequency[i]->setChecked(freq);
        window.ChkLoop[i]->setChecked(loop);
        window.ChkPan[i]->setChecked(pan);
        window.ChkVolume[i]->setChecked(vol);
    }

    RecordingDevice device;
    SoundBank bank;
    std::vector<std::string> errors;
    ui::FrmSound window;
};

// ---- Layout --------------------------------------------------------------------------------

TEST_F(FrmSoundTest, WindowOpensWithEveryControlInPlaceAndBothSlotsEmpty) {
    EXPECT_EQ(window.windowTitle(), "DirectSound Player");
    EXPECT_EQ(window.size(), QSize(212, 452));
    // One row describes a kind of control in both slots; index 0 of each pair is Sound One, index
    // 1 Sound Two.
    struct Row {
        const char* name;
        std::array<QWidget*, 2> controls;
        QString captions[2];
        QRect geometry[2];  // pixels at 96 DPI
        int tab[2];
        bool enabled;
    };
    // Copies the two pointers as plain widgets, so that buttons, boxes, labels and sliders fit in
    // one table.
    auto w2 = [](auto& array) { return std::array<QWidget*, 2>{array[0], array[1]}; };
    const Row rows[] = {
        {"Label1",
         w2(window.Label1),
         {"Sound One", "Sound Two"},
         {{16, 8, 65, 17}, {128, 8, 65, 17}},
         {5, 11},
         true},
        {"CmdLoad",
         w2(window.CmdLoad),
         {"Load Sound", "Load Sound"},
         {{8, 32, 81, 33}, {120, 32, 81, 33}},
         {0, 6},
         true},
        {"CmdDelete",
         w2(window.CmdDelete),
         {"Delete Sound", "Delete Sound"},
         {{8, 72, 81, 33}, {120, 72, 81, 33}},
         {1, 7},
         false},
        {"CmdPlay",
         w2(window.CmdPlay),
         {"Play Sound", "Play Sound"},
         {{8, 112, 81, 33}, {120, 112, 81, 33}},
         {2, 8},
         false},
        {"CmdPause",
         w2(window.CmdPause),
         {"Pause Sound", "Pause Sound"},
         {{8, 152, 81, 33}, {120, 152, 81, 33}},
         {3, 9},
         false},
        {"CmdStop",
         w2(window.CmdStop),
         {"Stop Sound", "Stop Sound"},
         {{8, 192, 81, 33}, {120, 192, 81, 33}},
         {4, 10},
         false},
        {"ChkDelete",
         w2(window.ChkDelete),
         {"Delete", "Delete"},
         {{8, 232, 81, 17}, {120, 232, 81, 17}},
         {13, 18},
         true},
        {"ChkFrequency",
         w2(window.ChkFrequency),
         {"Frequency", "Frequency"},
         {{8, 248, 81, 17}, {120, 248, 81, 17}},
         {14, 19},
         true},
        {"ChkLoop",
         w2(window.ChkLoop),
         {"Loop", "Loop"},
         {{8, 264, 81, 17}, {120, 264, 81, 17}},
         {12, 17},
         true},
        {"ChkPan",
         w2(window.ChkPan),
         {"Pan", "Pan"},
         {{8, 280, 81, 17}, {120, 280, 81, 17}},
         {15, 20},
         true},
        {"ChkVolume",
         w2(window.ChkVolume),
         {"Volume", "Volume"},
         {{8, 296, 81, 17}, {120, 296, 81, 17}},
         {16, 21},
         true},
        {"LblFrequency",
         w2(window.LblFrequency),
         {"Frequency", "Frequency"},
         {{6, 328, 81, 25}, {123, 328, 81, 25}},
         {22, 33},
         false},
        {"SldFrequency",
         w2(window.SldFrequency),
         {"", ""},
         {{3, 344, 89, 17}, {120, 344, 89, 17}},
         {23, 28},
         false},
        {"LblPan",
         w2(window.LblPan),
         {"Pan", "Pan"},
         {{6, 368, 81, 25}, {123, 368, 81, 25}},
         {24, 32},
         false},
        {"SldPan",
         w2(window.SldPan),
         {"", ""},
         {{3, 384, 89, 17}, {120, 384, 89, 17}},
         {25, 29},
         false},
        {"LblVolume",
         w2(window.LblVolume),
         {"Volume", "Volume"},
         {{6, 408, 81, 25}, {123, 408, 81, 25}},
         {26, 31},
         false},
        {"SldVolume",
         w2(window.SldVolume),
         {"", ""},
         {{3, 424, 89, 17}, {120, 424, 89, 17}},
         {27, 30},
         false},
    };
    std::vector<int> tabs;
    for (const Row& row : rows) {
        for (int slot = 0; slot < 2; ++slot) {
            SCOPED_TRACE(testing::Message() << row.name << "(" << slot << ")");
            QWidget* w = row.controls[static_cast<size_t>(slot)];
            EXPECT_EQ(w->geometry(), row.geometry[slot]);
            EXPECT_EQ(w->property("tabIndex").toInt(), row.tab[slot]);
            EXPECT_EQ(w->isEnabled(), row.enabled);
            // Stays empty for a slider, which matches the empty captions in its row.
            QString caption;
            if (auto* b = qobject_cast<QPushButton*>(w))
                caption = b->text();
            if (auto* c = qobject_cast<QCheckBox*>(w)) {
                caption = c->text();
                EXPECT_FALSE(c->isChecked());
            }
            if (auto* l = qobject_cast<QLabel*>(w)) {
                caption = l->text();
                EXPECT_EQ(l->alignment(), Qt::AlignHCenter | Qt::AlignTop);
                // A label has a tab index of its own but must not take the focus, so the Tab key
                // passes it by.
                EXPECT_EQ(l->focusPolicy(), Qt::NoFocus);
            }
            EXPECT_EQ(caption, row.captions[slot]);
            EXPECT_TRUE(w->accessibleName().startsWith(slot == 0 ? "Sound One: " : "Sound Two: "));
            tabs.push_back(row.tab[slot]);
        }
    }
    // 17 rows with two slots give 34 indices. Sorted, they must be exactly 0 to 33, which rules
    // out a gap or a duplicate that the comparison by row would accept if the table itself held
    // one.
    std::sort(tabs.begin(), tabs.end());
    for (int i = 0; i < 34; ++i)
        EXPECT_EQ(tabs[static_cast<size_t>(i)], i);
    // Sliders are drawn over the labels they overlap: later in the stacking order.
    const QObjectList& children = window.children();
    EXPECT_GT(children.indexOf(window.SldFrequency[0]), children.indexOf(window.LblFrequency[0]));
}

TEST_F(FrmSoundTest, SlidersHaveTheirRangesStepsTicksAndOpeningValues) {
    struct Row {
        const char* name;
        std::array<QSlider*, 2> sliders;
        int minimum, maximum, ticks, value;
    };
    const Row rows[] = {
        {"volume", {window.SldVolume[0], window.SldVolume[1]}, -10000, 0, 2000, 0},
        {"pan", {window.SldPan[0], window.SldPan[1]}, -10000, 10000, 5000, 5},
        {"frequency", {window.SldFrequency[0], window.SldFrequency[1]}, 100, 100000, 20000, 100},
    };
    for (const Row& row : rows) {
        for (QSlider* s : row.sliders) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(s->orientation(), Qt::Horizontal);
            EXPECT_EQ(s->minimum(), row.minimum);
            EXPECT_EQ(s->maximum(), row.maximum);
            EXPECT_EQ(s->singleStep(), 1);
            // Qt's own default is 10, so this shows that the window sets its page step.
            EXPECT_EQ(s->pageStep(), 5);
            EXPECT_EQ(s->tickInterval(), row.ticks);
            EXPECT_NE(s->tickPosition(), QSlider::NoTicks);
            EXPECT_EQ(s->value(), row.value);
        }
    }
}

// ---- Captions ------------------------------------------------------------------------------

// The desktop's font, DejaVu Sans, as the platform theme sets it before the program's choice
// runs: the application's font, and maybe a larger one for one class of widgets.
struct DesktopFont {
    int pointSize;
    // Null when all widgets share one font; classPointSize then means nothing.
    const char* widgetClass = nullptr;
    int classPointSize = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DesktopFont. Without it a failing case would print the parameter as raw bytes.
void PrintTo(const DesktopFont& font, std::ostream* out) {
    *out << font.pointSize << " pt";
    if (font.widgetClass)
        *out << ", " << font.widgetClass << " " << font.classPointSize << " pt";
}

class FrmSoundCaptionTest : public ::testing::TestWithParam<DesktopFont> {
  protected:
    // The font in force is saved before the body replaces it, and the destructor puts it back,
    // because the application and its font outlive the test.
    FrmSoundCaptionTest() : desktop(QApplication::font()), bank(device.Factory(), "/prog") {
        QApplication::setFont(QFont("DejaVu Sans", GetParam().pointSize));
        if (GetParam().widgetClass)
            QApplication::setFont(QFont("DejaVu Sans", GetParam().classPointSize),
                                  GetParam().widgetClass);
        // Has to come after the desktop's fonts and before the window: it is the program's answer
        // to those fonts, and the window is to be built under the result.
        ui::ApplyPlayerFont();  // as the composition root does
        window = std::make_unique<ui::FrmSound>(bank);
    }
    ~FrmSoundCaptionTest() override {
        // The window goes first, so that restoring the font does not restyle it.
        window.reset();
        QApplication::setFont(desktop);
    }

    const QFont desktop;
    RecordingDevice device;
    SoundBank bank;
    // Held by pointer because it may be built only after the fonts are set in the constructor's
    // body, which is too late for a plain member.
    std::unique_ptr<ui::FrmSound> window;
};

// Room a caption keeps on its left and right, beyond what the style draws around it.
constexpr double kCaptionSlack = 2;

// The size a control needs for its caption: the text's advance with kCaptionSlack on each side
// and its height, plus what the style draws around the text. For a push button its frame on
// each side and its button margin (what the style's size hint allows), for a check box the
// indicator and the spacing after it; a label draws nothing else.
QSizeF CaptionNeeds(QWidget* control, const QString& caption) {
    const QFontMetricsF metrics(control->font());
    const QSizeF text(metrics.horizontalAdvance(caption) + 2 * kCaptionSlack, metrics.height());
    const QStyle* style = control->style();
    QStyleOptionButton option;
    // Copies the control's state, size and font metrics into the option, on which a style may base
    // its measures.
    option.initFrom(control);
    option.text = caption;
    auto metric = [&](QStyle::PixelMetric m) {
        return static_cast<double>(style->pixelMetric(m, &option, control));
    };
    if (qobject_cast<QPushButton*>(control)) {
        // The same allowance is added to the width and to the height: one button margin in all,
        // and the frame twice, for the two opposite sides.
        const double around =
            metric(QStyle::PM_ButtonMargin) + 2 * metric(QStyle::PM_DefaultFrameWidth);
        return text + QSizeF(around, around);
    }
    if (qobject_cast<QCheckBox*>(control)) {
        // Indicator and text stand side by side, so their widths add up with the spacing, while
        // the height is that of the taller one.
        return {metric(QStyle::PM_IndicatorWidth) + metric(QStyle::PM_CheckBoxLabelSpacing) +
                    text.width(),
                std::max(metric(QStyle::PM_IndicatorHeight), text.height())};
    }
    return text;
}

// Every control of the window, as the window holds them; each caption against its control's
// size. The screen's scale is the process's: tests/CMakeLists.txt runs these again at 1.5 and 2.
// Every caption of the window against its control's size, and each check box's indicator and
// slider's thickness; the number of captions checked.
int ExpectEveryCaptionFits(ui::FrmSound& window) {
    window.ensurePolished();  // as shown: a font for a class of widgets applies from here on
    const auto controls = window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    EXPECT_EQ(controls.size(), 34);
    int captions = 0;
    for (QWidget* control : controls) {
        QString caption;
        if (auto* button = qobject_cast<QAbstractButton*>(control))
            caption = button->text();
        else if (auto* label = qobject_cast<QLabel*>(control))
            caption = label->text();
        if (auto* slider = qobject_cast<QSlider*>(control)) {
            QStyleOptionSlider option;
            option.initFrom(slider);
            EXPECT_LE(slider->style()->pixelMetric(QStyle::PM_SliderThickness, &option, slider),
                      slider->height())
                << slider->accessibleName().toStdString();
            continue;
        }
        ++captions;
        const QSizeF needs = CaptionNeeds(control, caption);
        EXPECT_TRUE(needs.width() <= control->width() && needs.height() <= control->height())
            << control->accessibleName().toStdString() << " [" << caption.toStdString()
            << "] needs " << needs.width() << " x " << needs.height() << " in " << control->width()
            << " x " << control->height() << " (" << control->font().toString().toStdString()
            << ")";
    }
    return captions;
}

// Every control of the window, as the window holds them; each caption against its control's
// size. The screen's scale is the process's: tests/CMakeLists.txt runs these again at 1.5 and 2.
TEST_P(FrmSoundCaptionTest, EveryCaptionFitsItsControlWithAMargin) {
    if (const char* scale = std::getenv("QT_SCALE_FACTOR")) {
        EXPECT_DOUBLE_EQ(window->devicePixelRatioF(), std::atof(scale));
    }
    EXPECT_EQ(ExpectEveryCaptionFits(*window), 28);  // 2 titles, 10 buttons, 10 check boxes, 6
                                                     // slider captions
}

// A font or a style the desktop imposes once the program runs (a platform theme such as qt6ct
// applies its font after the window is built): the window lays itself out again at the scale
// the font and style need, every caption, indicator and slider whole, the window and its
// controls grown alike; at the model font and Qt's own style it stays 212 by 452.
struct ImposedLook {
    int pointSize;      // 0: the model font
    const char* style;  // nullptr: the style the program started with
};

void PrintTo(const ImposedLook& look, std::ostream* out) {
    *out << (look.pointSize > 0 ? std::to_string(look.pointSize) + " pt" : "the model font") << ", "
         << (look.style != nullptr ? look.style : "the program's style");
}

class FrmSoundImposedLookTest : public ::testing::TestWithParam<ImposedLook> {
  protected:
    FrmSoundImposedLookTest()
        : font(QApplication::font()),
          style(QApplication::style()->name()),
          bank(device.Factory(), "/prog"),
          window(bank) {}
    ~FrmSoundImposedLookTest() override {
        QApplication::setFont(font);
        QApplication::setStyle(style);
    }
    const QFont font;
    const QString style;
    RecordingDevice device;
    SoundBank bank;
    ui::FrmSound window;
};

TEST_P(FrmSoundImposedLookTest, TheWindowGrowsToShowEveryControlWhole) {
    ASSERT_EQ(window.size(), QSize(212, 452));
    if (GetParam().style != nullptr) {
        if (!QStyleFactory::keys().contains(GetParam().style, Qt::CaseInsensitive))
            GTEST_SKIP() << "no " << GetParam().style << " style here";
        QApplication::setStyle(GetParam().style);
    }
    if (GetParam().pointSize > 0)
        QApplication::setFont(QFont("DejaVu Sans", GetParam().pointSize));
    QTest::qWait(0);  // the window lays itself out again once every control has the change
    QCoreApplication::processEvents();
    EXPECT_EQ(ExpectEveryCaptionFits(window), 28);
    if (GetParam().pointSize == 0 && GetParam().style == nullptr) {
        EXPECT_EQ(window.size(), QSize(212, 452));
    }
    // The same layout, larger: every control keeps its place relative to the window.
    const double scale = window.width() / 212.0;
    EXPECT_NEAR(window.height(), 452 * scale, 1.5);
    EXPECT_NEAR(window.CmdStop[1]->x(), 120 * scale, 1.5);
    EXPECT_NEAR(window.SldVolume[0]->y(), 424 * scale, 1.5);
    if (GetParam().pointSize >= 14) {
        EXPECT_GT(scale, 1.5);
    }
}

INSTANTIATE_TEST_SUITE_P(DesktopLooks, FrmSoundImposedLookTest,
                         ::testing::Values(ImposedLook{0, nullptr}, ImposedLook{9, nullptr},
                                           ImposedLook{11, nullptr}, ImposedLook{14, nullptr},
                                           ImposedLook{18, nullptr}, ImposedLook{0, "Fusion"},
                                           ImposedLook{11, "Fusion"}, ImposedLook{0, "Adwaita"},
                                           ImposedLook{14, "Adwaita"}),
                         [](const auto& test) {
                             std::string name = test.param.pointSize > 0
                                                    ? std::to_string(test.param.pointSize) + "pt"
                                                    : "model";
                             if (test.param.style != nullptr)
                                 name += test.param.style;
                             return name;
                         });

// A screen with less room than the imposed font would need, a laptop's 1024 x 768: the window
// lays out at the largest scale whose frame fits the screen's available area, its font smaller,
// every caption whole and the proportions kept; again as the font changes and as the window
// moves from screen to screen. At the model font it stays 212 by 452.
class FrmSoundSmallScreenTest : public FrmSoundImposedLookTest {};

// Lets the window lay itself out again after a change.
void Settle() {
    QTest::qWait(0);
    QCoreApplication::processEvents();
}

QScreen* ScreenNamed(const QString& name) {
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == name)
            return screen;
    }
    return nullptr;
}

TEST_P(FrmSoundSmallScreenTest, TheWindowFitsTheScreensAvailableAreaAtTheLargestScale) {
#if defined(__SANITIZE_THREAD__)
    // Laid out smaller than its font asks, the window's pixmaps go through Qt's pooled image
    // threads, which synchronise inside the Qt libraries, out of the sanitizer's sight. (The
    // layout itself runs on this thread alone; the other builds check it.)
    if (GetParam().pointSize > 0)
        GTEST_SKIP() << "Qt's pooled image threads are not seen by the thread sanitizer";
#endif
    QScreen* large = ScreenNamed("Large");
    QScreen* laptop = ScreenNamed("Laptop");
    ASSERT_TRUE(large != nullptr && laptop != nullptr)
        << "run with QT_QPA_PLATFORM=offscreen:configfile=tests/ui/offscreen_screens.json";
    ASSERT_EQ(laptop->availableGeometry().size(), QSize(1024, 768));
    window.setScreen(laptop);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(window.size(), QSize(212, 452));
    const int pointSize = GetParam().pointSize;
    if (pointSize > 0)
        QApplication::setFont(QFont("DejaVu Sans", pointSize));
    auto expectFitsTheLaptop = [&] {
        SCOPED_TRACE(testing::Message() << "on the laptop's screen, " << window.size().width()
                                        << " x " << window.size().height());
        EXPECT_EQ(window.screen(), laptop);
        const QSize frame = window.frameGeometry().size();
        const QSize room = laptop->availableGeometry().size();
        EXPECT_TRUE(frame.width() <= room.width() && frame.height() <= room.height())
            << "frame " << frame.width() << " x " << frame.height();
        EXPECT_EQ(ExpectEveryCaptionFits(window), 28);
        if (pointSize == 0) {
            EXPECT_EQ(window.size(), QSize(212, 452));
            return;
        }
        // The largest that fits: the height binds, to the pixel.
        EXPECT_GE(frame.height(), room.height() - 1);
        const double scale = window.width() / 212.0;
        EXPECT_NEAR(window.height(), 452 * scale, 1.5);
        EXPECT_NEAR(window.CmdStop[1]->x(), 120 * scale, 1.5);
        EXPECT_NEAR(window.SldVolume[0]->y(), 424 * scale, 1.5);
    };
    Settle();
    expectFitsTheLaptop();

    // On a screen with room, the size the font needs, its own font again; back on the laptop,
    // the same fit as before.
    const QSize onLaptop = window.size();
    window.setScreen(large);
    Settle();
    EXPECT_EQ(window.screen(), large);
    EXPECT_EQ(ExpectEveryCaptionFits(window), 28);
    EXPECT_EQ(window.CmdLoad[0]->font(), QApplication::font(window.CmdLoad[0]));
    if (pointSize > 0)
        EXPECT_GT(window.height(), 768);
    else
        EXPECT_EQ(window.size(), QSize(212, 452));
    window.setScreen(laptop);
    Settle();
    expectFitsTheLaptop();
    EXPECT_EQ(window.size(), onLaptop);
}

INSTANTIATE_TEST_SUITE_P(Laptop, FrmSoundSmallScreenTest,
                         ::testing::Values(ImposedLook{0, nullptr}, ImposedLook{14, nullptr},
                                           ImposedLook{18, nullptr}),
                         [](const auto& test) {
                             return test.param.pointSize > 0
                                        ? std::to_string(test.param.pointSize) + "pt"
                                        : std::string("model");
                         });

INSTANTIATE_TEST_SUITE_P(DesktopFonts, FrmSoundCaptionTest,
                         ::testing::Values(DesktopFont{9}, DesktopFont{11}, DesktopFont{14},
                                           DesktopFont{9, "QPushButton", 14}),
                         [](const auto& test) {
                             // Builds names such as "9pt" and "9ptQPushButton14pt". GoogleTest
                             // wants them unique and made of letters, digits and underscores, so
                             // the PrintTo text, with its blanks and comma, would not do.
                             const DesktopFont& font = test.param;
                             std::string name = std::to_string(font.pointSize) + "pt";
                             if (font.widgetClass)
                                 name += std::string(font.widgetClass) +
                                         std::to_string(font.classPointSize) + "pt";
                             return name;
                         });

// ---- Keyboard ------------------------------------------------------------------------------

TEST_F(FrmSoundTest, TabVisitsTheEnabledControlsInTabIndexOrder) {
    window.show();
    // Keyboard focus belongs to the active window; before activation focusWidget() could still be
    // null.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(QApplication::focusWidget(), window.CmdLoad[0]);
    // Starts with the control after CmdLoad(0) and ends back on it, so the twelve steps prove a
    // closed ring. The disabled buttons and sliders of the two empty slots are passed over.
    // ChkLoop comes before ChkDelete because its tab index is 12 against 13.
    const std::vector<QWidget*> expected = {
        window.CmdLoad[1],      window.ChkLoop[0],   window.ChkDelete[0], window.ChkFrequency[0],
        window.ChkPan[0],       window.ChkVolume[0], window.ChkLoop[1],   window.ChkDelete[1],
        window.ChkFrequency[1], window.ChkPan[1],    window.ChkVolume[1], window.CmdLoad[0]};
    for (QWidget* next : expected) {
        // The key goes to whatever holds the focus now, so each step continues from where the last
        // one really ended.
        QTest::keyClick(static_cast<QWidget*>(QApplication::focusWidget()), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->accessibleName().toStdString();
    }
}

TEST_F(FrmSoundTest, TabVisitsTheSlidersOnceALoadHasEnabledThem) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    struct Phase {
        int slot;                     // loaded with frequency, pan and volume ticked
        std::vector<QWidget*> chain;  // from CmdDelete(0) on, back to it
    };
    // The phases build on each other: slot 0 stays loaded in the second, where its sliders come
    // before those of slot 1. A loaded slot's CmdLoad and tick boxes are disabled and drop out of
    // the chain.
    const Phase phases[] = {
        {0,
         {window.CmdPlay[0], window.CmdPause[0], window.CmdStop[0], window.CmdLoad[1],
          window.ChkLoop[1], window.ChkDelete[1], window.ChkFrequency[1], window.ChkPan[1],
          window.ChkVolume[1], window.SldFrequency[0], window.SldPan[0], window.SldVolume[0],
          window.CmdDelete[0]}},
        {1,
         {window.CmdPlay[0], window.CmdPause[0], window.CmdStop[0], window.CmdDelete[1],
          window.CmdPlay[1], window.CmdPause[1], window.CmdStop[1], window.SldFrequency[0],
          window.SldPan[0], window.SldVolume[0], window.SldFrequency[1], window.SldPan[1],
          window.SldVolume[1], window.CmdDelete[0]}},
    };
    for (const Phase& phase : phases) {
        SCOPED_TRACE(testing::Message() << "slot " << phase.slot << " loaded");
        Tick(phase.slot, false, true, false, true, true);
        window.CmdLoad[phase.slot]->click();
        // Gives the walk a known start, since the CmdLoad just clicked has been disabled and
        // cannot be one.
        window.CmdDelete[0]->setFocus();
        for (QWidget* next : phase.chain) {
            QTest::keyClick(static_cast<QWidget*>(QApplication::focusWidget()), Qt::Key_Tab);
            EXPECT_EQ(QApplication::focusWidget(), next) << next->accessibleName().toStdString();
        }
    }
}

// Return and Enter press the focused button as Space does: once per press, however long the key
// is held down.
TEST_F(FrmSoundTest, ReturnEnterAndSpacePressTheFocusedButtonOncePerPress) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    struct Key {
        Qt::Key key;
        const char* name;
    };
    int buffers = 0;  // made so far: the next one is #buffers+1
    for (const Key& key : {Key{Qt::Key_Return, "Return"}, Key{Qt::Key_Enter, "Enter"},
                           Key{Qt::Key_Space, "Space"}}) {
        SCOPED_TRACE(key.name);
        // One long press: key down, an auto-repeat, key up. The log must show it as a single
        // click.
        auto press = [&](QPushButton* button) {
            button->setFocus();
            // Remembered because the click can disable the button and move the focus on before the
            // repeat and the release are sent.
            QWidget* focused = QApplication::focusWidget();
            EXPECT_EQ(focused, button) << button->accessibleName().toStdString();
            QTest::keyPress(focused, key.key);
            // The last argument marks the event as an auto-repeat, which QTest::keyPress does not
            // produce.
            QKeyEvent repeat(QEvent::KeyPress, key.key, Qt::NoModifier, QString(), true);
            QApplication::sendEvent(focused, &repeat);  // the key held down
            QTest::keyRelease(focused, key.key);
        };
        // Empties the text but not the numbering, so the three keys are expected to make #1, #2
        // and #3 in turn.
        device.ClearLog();
        press(window.CmdLoad[0]);
        press(window.CmdPlay[0]);
        press(window.CmdDelete[0]);
        const std::string sound = "#" + std::to_string(buffers + 1);
        EXPECT_EQ(device.Log(),
                  (Log{"CreateSoundBufferFromFile(/prog/data/Tada.wav,flags=0x0,"
                       "format=1/2/22050/88200/4/16/0) -> " +
                           sound,
                       sound + ".SetCurrentPosition(0)", sound + ".Play(0)", sound + ".Stop()",
                       sound + ".SetCurrentPosition(0)", sound + ".Released"}));
        EXPECT_EQ(SlotState(0), kEmpty);
        // Counts the creations that were logged instead of adding 1. If one key loads too often or
        // not at all, the expectations for the next key still carry the right number.
        buffers += static_cast<int>(
            std::count_if(device.Log().begin(), device.Log().end(), [](const std::string& call) {
                return call.rfind("CreateSoundBufferFromFile(", 0) == 0;
            }));
    }
}

// After a load the focus is on the slot's "Play Sound", after a delete on its "Load Sound",
// where it was on a control of that slot the handler greys; focus in the other slot stays.
TEST_F(FrmSoundTest, ALoadOrADeleteMovesTheFocusOnWithinItsSlotOnly) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    enum class Act { Key, Click, EndOfPlayback };
    struct Step {
        const char* what;
        QWidget* focus;  // set before the act
        Act act;
        QPushButton* button;  // pressed: Space on it (focused), or a click without focus
        QWidget* focusAfter;
        bool tickDelete = false;  // so that the end of this load's playback deletes it
    };
    const Step steps[] = {
        {"Space on Load", window.CmdLoad[0], Act::Key, window.CmdLoad[0], window.CmdPlay[0]},
        {"Space on Delete", window.CmdDelete[0], Act::Key, window.CmdDelete[0], window.CmdLoad[0]},
        {"the other slot's Load clicked", window.CmdLoad[1], Act::Click, window.CmdLoad[0],
         window.CmdLoad[1]},
        {"the other slot's Delete clicked", window.CmdLoad[1], Act::Click, window.CmdDelete[0],
         window.CmdLoad[1]},
        {"Load clicked, the focus on a tick of its slot", window.ChkLoop[1], Act::Click,
         window.CmdLoad[1], window.CmdPlay[1], true},
        {"Space on Play, then the end deletes it", window.CmdPlay[1], Act::EndOfPlayback,
         window.CmdPlay[1], window.CmdLoad[1]},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.tickDelete)
            window.ChkDelete[1]->setChecked(true);
        step.focus->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), step.focus);
        if (step.act == Act::Click) {
            step.button->click();
        } else {
            QTest::keyClick(static_cast<QWidget*>(QApplication::focusWidget()), Qt::Key_Space);
        }
        if (step.act == Act::EndOfPlayback) {
            ASSERT_EQ(device.Log().back(), "#3.Play(0)");
            ASSERT_EQ(device.Fire(101), DEVICE_OK);  // the first load with Delete ticked
        }
        EXPECT_EQ(QApplication::focusWidget(), step.focusAfter)
            << "on " << QApplication::focusWidget()->accessibleName().toStdString();
    }
    EXPECT_EQ(SlotState(0), kEmpty);  // each act did what it is for: both loads deleted again
    EXPECT_EQ(SlotState(1), kEmpty);
}

TEST_F(FrmSoundTest, ArrowKeysMoveASliderByOneAndPageKeysByFive) {
    // The sliders take keys only when enabled, which needs a load with these three ticks.
    Tick(0, false, true, false, true, true);
    window.CmdLoad[0]->click();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (QSlider* s : {window.SldFrequency[0], window.SldPan[0], window.SldVolume[0]}) {
        SCOPED_TRACE(s->accessibleName().toStdString());
        s->setFocus();
        // The middle of the range leaves room both ways, so no step is cut off at an end: 50050
        // for frequency, 0 for pan, -5000 for volume.
        s->setValue((s->minimum() + s->maximum()) / 2);
        const int start = s->value();
        struct Step {
            Qt::Key key;
            int change;
        };
        // Carried along from key to key, so each step is checked by itself. The volume slider
        // passes through -4999, -5000, -4995, -5000, -4999 and -5000.
        int expected = start;
        for (const Step& step :
             {Step{Qt::Key_Right, 1}, Step{Qt::Key_Left, -1}, Step{Qt::Key_PageUp, 5},
              Step{Qt::Key_PageDown, -5}, Step{Qt::Key_Up, 1}, Step{Qt::Key_Down, -1}}) {
            QTest::keyClick(s, step.key);
            expected += step.change;
            EXPECT_EQ(s->value(), expected);
        }
    }
}

// ---- Behaviour over the recording double ---------------------------------------------------

TEST_F(FrmSoundTest, LoadWithoutCapabilitiesEnablesTheButtonsAlone) {
    window.CmdLoad[0]->click();
    EXPECT_EQ(device.Log(), (Log{"CreateSoundBufferFromFile(/prog/data/Tada.wav,flags=0x0,"
                                 "format=1/2/22050/88200/4/16/0) -> #1"}));
    // With nothing ticked the sound has no slider to offer. The tick boxes are disabled as well,
    // as they count only for the next load.
    EXPECT_EQ(SlotState(0), "0 1111 00000 000000");
    EXPECT_EQ(SlotState(1), kEmpty);
    EXPECT_EQ(window.SoundId[0], 0);
    // 0 written to the frequency slider, whose range starts above it: it shows its minimum.
    EXPECT_EQ(window.SldFrequency[0]->value(), 100);
    EXPECT_TRUE(errors.empty());
}

TEST_F(FrmSoundTest, LoadWithCapabilitiesArmsTheEventAndSetsTheFrequencySlider) {
    // Set before the load and away from its opening value, so that a load which reset it would be
    // noticed.
    window.SldPan[1]->setValue(-300);  // a load leaves pan and volume sliders alone
    Tick(1, true, true, true, true, true);
    window.CmdLoad[1]->click();
    // The delete tick asks for the event: handle 101 is created and tied to one position at offset
    // -1. The frequency tick makes the window read the rate and put it on the slider, whose change
    // goes back to the device as the final SetFrequency.
    EXPECT_EQ(device.Log(), (Log{"CreateSoundBufferFromFile(/prog/data/"
                                 "Chimes.wav,flags=0x1e0,format=1/2/22050/88200/4/16/0) -> #1",
                                 "CreateEvent -> 101", "#1.SetNotificationPositions(1,-1,101)",
                                 "#1.GetFrequency()", "#1.SetFrequency(22050)"}));
    EXPECT_EQ(SlotState(1), "0 1111 00000 111111");
    EXPECT_EQ(window.SldFrequency[1]->value(), 22050);
    EXPECT_EQ(window.SldPan[1]->value(), -300);
    EXPECT_EQ(window.SldVolume[1]->value(), 0);
    // Ids follow the order of loading, not the slot: the first sound has entry 0 although it sits
    // in slot 1. The loop tick shows here and later as the 1 in Play(1).
    EXPECT_EQ(bank.Sounds()[0].Looping, True);

    device.ClearLog();
    window.SldFrequency[1]->setValue(30000);
    window.SldPan[1]->setValue(2500);
    window.SldVolume[1]->setValue(-1200);
    window.CmdPlay[1]->click();
    window.CmdPause[1]->click();
    window.CmdPlay[1]->click();
    window.CmdStop[1]->click();
    // The first Play rewinds before it starts, while the one after Pause does not and so resumes.
    // Pause is a bare Stop; Stop also goes back to the beginning.
    EXPECT_EQ(device.Log(), (Log{"#1.SetFrequency(30000)", "#1.SetPan(2500)", "#1.SetVolume(-1200)",
                                 "#1.SetCurrentPosition(0)", "#1.Play(1)", "#1.Stop()",
                                 "#1.Play(1)", "#1.Stop()", "#1.SetCurrentPosition(0)"}));
}

TEST_F(FrmSoundTest, ALoadWithoutFrequencyStillWritesTheFrequencySlider) {
    // Must precede the load, because a buffer takes its frequency when it is created. The value is
    // far from the slider's minimum, so the second load has to move the slider visibly.
    device.SetInitialFrequency(44100);
    Tick(0, false, true, false, false, false);
    window.CmdLoad[0]->click();
    ASSERT_EQ(window.SldFrequency[0]->value(), 44100);
    window.CmdDelete[0]->click();
    window.ChkFrequency[0]->setChecked(false);
    // Attached after the delete, so it records only what the second load does. The signal comes
    // only when the value really changes.
    QSignalSpy changes(window.SldFrequency[0], &QSlider::valueChanged);
    device.ClearLog();
    window.CmdLoad[0]->click();
    // The sound without frequency control reports 0, which the slider shows as its minimum; the
    // change it raises reaches the bank, which ignores it for this sound.
    EXPECT_EQ(window.SldFrequency[0]->value(), 100);
    // ASSERT and not EXPECT, since the next line reads the first entry.
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes[0][0].toInt(), 100);
    EXPECT_EQ(device.Log(), (Log{"CreateSoundBufferFromFile(/prog/data/Tada.wav,flags=0x0,"
                                 "format=1/2/22050/88200/4/16/0) -> #2"}));
    EXPECT_FALSE(window.SldFrequency[0]->isEnabled());
    EXPECT_TRUE(errors.empty());
}

TEST_F(FrmSoundTest, AnIndexOutsideTheSlotsRaisesTheSubscriptErrorBeforeAnyBankCall) {
    // Both slots hold sounds with every capability, so any bank call would reach the device.
    Tick(0, true, true, true, true, true);
    Tick(1, true, true, true, true, true);
    window.CmdLoad[0]->click();
    window.CmdLoad[1]->click();
    // The two loads have logged their own calls; from here on an empty log means that nothing
    // reached the device.
    device.ClearLog();
    using Handler = void (ui::FrmSound::*)(int16_t);
    // The handlers share one signature, so a table of member pointers puts each through the same
    // checks.
    const std::pair<const char*, Handler> handlers[] = {
        {"CmdLoad_Click", &ui::FrmSound::CmdLoad_Click},
        {"CmdDelete_Click", &ui::FrmSound::CmdDelete_Click},
        {"CmdPlay_Click", &ui::FrmSound::CmdPlay_Click},
        {"CmdPause_Click", &ui::FrmSound::CmdPause_Click},
        {"CmdStop_Click", &ui::FrmSound::CmdStop_Click},
        {"SldFrequency_Change", &ui::FrmSound::SldFrequency_Change},
        {"SldPan_Change", &ui::FrmSound::SldPan_Change},
        {"SldVolume_Change", &ui::FrmSound::SldVolume_Change},
    };
    for (const auto& [name, handler] : handlers) {
        // The nearest values outside the valid 0 and 1, one on each side.
        for (int16_t index : {int16_t{-1}, int16_t{2}}) {
            SCOPED_TRACE(testing::Message() << name << "(" << index << ")");
            try {
                (window.*handler)(index);
                // Reached only when the handler returns normally. It records the failure without
                // leaving the loop, so the remaining handlers are still tried.
                ADD_FAILURE() << "no error";
            } catch (const SubscriptOutOfRangeError& error) {
                // The window's own check, not the bank's check of a sound id.
                EXPECT_NE(std::string(error.what()).find("slot " + std::to_string(index)),
                          std::string::npos)
                    << error.what();
            }
        }
    }
    EXPECT_TRUE(device.Log().empty());
    // The refused calls must not have touched the controls of either slot.
    EXPECT_EQ(SlotState(0), "0 1111 00000 111111");
    EXPECT_EQ(SlotState(1), "0 1111 00000 111111");
    EXPECT_EQ(bank.Sounds().size(), 2u);
}

TEST_F(FrmSoundTest, DeleteStopsAndFreesTheSoundAndKeepsTheTicks) {
    Tick(0, true, false, false, true, false);
    window.CmdLoad[0]->click();
    window.CmdPlay[0]->click();
    device.ClearLog();
    window.CmdDelete[0]->click();
    // The sound is silenced and rewound, then its event is destroyed, and the buffer is released
    // last, so no notification can arrive for a sound that is gone.
    EXPECT_EQ(device.Log(),
              (Log{"#1.Stop()", "#1.SetCurrentPosition(0)", "DestroyEvent(101)", "#1.Released"}));
    EXPECT_EQ(SlotState(0), kEmpty);
    EXPECT_TRUE(window.ChkDelete[0]->isChecked());
    EXPECT_TRUE(window.ChkPan[0]->isChecked());
    EXPECT_EQ(window.SoundId[0], 0);  // never cleared

    // Loading again uses the same ticks.
    device.ClearLog();
    // Gives #2, since freeing a sound does not hand its buffer number back. The delete and pan
    // ticks survived, which is why the flags are not 0x0.
    window.CmdLoad[0]->click();
    EXPECT_EQ(device.Log().front(),
              "CreateSoundBufferFromFile(/prog/data/Tada.wav,flags=0x140,format=1/2/22050/88200/4/"
              "16/0) -> #2");
}

TEST_F(FrmSoundTest, EndOfPlaybackDeletesEverySlotHoldingTheId) {
    // A never-loaded slot holds 0 too: its delete handler runs and leaves it empty.
    Tick(0, true, false, false, false, false);
    window.CmdLoad[0]->click();
    window.CmdPlay[0]->click();
    device.ClearLog();
    // Stands for the platform reporting the end of the sound. Fire returns the code of the
    // window's callback.
    EXPECT_EQ(device.Fire(101), DEVICE_OK);
    // The same calls as for a click on Delete, and just once, although both slots hold id 0 and
    // both are handled.
    EXPECT_EQ(device.Log(),
              (Log{"#1.Stop()", "#1.SetCurrentPosition(0)", "DestroyEvent(101)", "#1.Released"}));
    EXPECT_EQ(SlotState(0), kEmpty);
    EXPECT_EQ(SlotState(1), kEmpty);

    // Both slots hold id 0, only slot 1 is loaded: after its end both are empty.
    Tick(1, true, false, false, false, false);
    window.CmdLoad[1]->click();
    // The entry freed above is used again, so this sound has id 0 too; its buffer and event are
    // new, #2 and 102.
    EXPECT_EQ(window.SoundId[1], 0);
    device.ClearLog();
    EXPECT_EQ(device.Fire(102), DEVICE_OK);
    EXPECT_EQ(device.Log(),
              (Log{"#2.Stop()", "#2.SetCurrentPosition(0)", "DestroyEvent(102)", "#2.Released"}));
    EXPECT_EQ(SlotState(0), kEmpty);
    EXPECT_EQ(SlotState(1), kEmpty);
    EXPECT_EQ(bank.Sounds()[0].IsFree, True);

    // A handle no entry holds any longer: one past the last id, which no slot holds.
    device.ClearLog();
    // Calls the window directly: event 101 no longer exists in the double, so Fire would return
    // DEVICE_UNKNOWN_EVENT without ever reaching the window.
    EXPECT_EQ(window.DirectXEvent_DXCallback(101).Code, DEVICE_OK);
    EXPECT_TRUE(device.Log().empty());
    EXPECT_TRUE(errors.empty());
}

TEST_F(FrmSoundTest, AnErrorInTheCallbackIsItsResultAndNothingIsShown) {
    Tick(0, true, false, false, false, false);
    window.CmdLoad[0]->click();
    // The injected failure leaves event 101 registered in the double, so the later delete still
    // finds it to destroy.
    device.FailNext("DestroyEvent", DEVICE_UNKNOWN_EVENT);
    // The code travels back to the caller as the callback's result and does not pass through the
    // error reporter.
    EXPECT_EQ(device.Fire(101), DEVICE_UNKNOWN_EVENT);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(SlotState(0), "0 1111 00000 000000");  // the failed delete leaves it loaded
    // The program goes on: a later delete works.
    window.CmdDelete[0]->click();
    EXPECT_EQ(SlotState(0), kEmpty);
}

// A sound file that cannot be loaded is reported first in plain words (which file, what is wrong,
// what to do), then with the failure's code for a report.
TEST(FrmSoundReportTest, ALoadFailureSaysWhichFileAndWhatIsWrongBeforeItsCode) {
    const struct {
        int32_t code;
        const char* wrong;
    } cases[] = {
        {DEVICE_FILE_NOT_FOUND, "it is missing"},
        {DEVICE_UNSUPPORTED_FORMAT,
         "it is not a sound file, or in a format the player does not play"},
        {DEVICE_OUT_OF_MEMORY, "it is too large for the memory the player may use"},
        {DEVICE_READ_FAILED, "it could not be read"},
        {DEVICE_NO_DEVICE, "the sound output is gone"},
        {DEVICE_NO_THREAD, "the player could not start a thread to read it"},
        {DEVICE_NO_ADDRESS_SPACE, "the player's address space is used up"},
        {DEVICE_TOO_MANY_FILES, "the player may open no more files"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.wrong);
        // A window of its own for each: after a failure the program ends, and no handler runs.
        RecordingDevice failing;
        SoundBank failingBank(failing.Factory(), "/prog");
        std::vector<std::string> reported;
        ui::FrmSound failingWindow(
            failingBank, [&](const QString& text) { reported.push_back(text.toStdString()); });
        failing.FailNext("CreateSoundBufferFromFile", test.code);
        failingWindow.CmdLoad[1]->click();
        ASSERT_EQ(reported.size(), 1u);
        const std::vector<std::string>& errors = reported;
        const std::string first =
            "The sound file \"Chimes.wav\" could not be loaded: " + std::string(test.wrong) + ".\n";
        EXPECT_EQ(errors[0].rfind(first, 0), 0u) << errors[0];
        EXPECT_NE(errors[0].find("For a report:\nPlatform failure (code " +
                                 std::to_string(test.code) + ")"),
                  std::string::npos)
            << errors[0];
    }
}

TEST_F(FrmSoundTest, AnErrorInAUserHandlerIsReportedAndChangesNothingMore) {
    device.FailNext("CreateSoundBufferFromFile", DEVICE_FILE_NOT_FOUND);
    window.CmdLoad[0]->click();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("The sound file \"Tada.wav\" could not be loaded: it is missing.", 0),
              0u)
        << errors[0];
    EXPECT_NE(errors[0].find("Platform failure (code 5)"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("file not found"), std::string::npos) << errors[0];
    EXPECT_EQ(SlotState(0), kEmpty);
    // The program is ending: no further handler runs.
    device.ClearLog();
    window.CmdLoad[1]->click();
    EXPECT_TRUE(device.Log().empty());
}

TEST_F(FrmSoundTest, ClosingDeletesEverySoundWithoutStoppingAndCannotBeRefused) {
    Tick(0, true, false, false, false, false);
    window.CmdLoad[0]->click();
    window.CmdLoad[1]->click();
    // The sound is playing when the window closes, so the missing Stop in the log below is
    // meaningful.
    window.CmdPlay[0]->click();
    window.show();
    device.ClearLog();
    EXPECT_TRUE(window.close());
    // Only the sound loaded with the delete tick has an event to destroy; the other is simply
    // released.
    EXPECT_EQ(device.Log(), (Log{"DestroyEvent(101)", "#1.Released", "#2.Released"}));
    EXPECT_FALSE(window.isVisible());
}

// ---- Form_Load once the window is on screen -------------------------------------------------

class FrmSoundLoadAfterPaintTest : public ::testing::Test {
  protected:
    // Differs from FrmSoundTest in its timing argument and in not clearing the log: the calls made
    // by the load, and when they come, are what these tests look at.
    FrmSoundLoadAfterPaintTest()
        : bank(device.Factory(), "/prog"),
          window(
              bank, [this](const QString& text) { errors.push_back(text.toStdString()); },
              ui::FrmSound::LoadTiming::AfterFirstPaint) {}

    // Form_Load's calls: InitSound opening the device for the window's handle.
    bool Loaded(const Log& log) const {
        // The second line is matched by its beginning alone, because it holds the window's handle,
        // which can differ from run to run.
        return log.size() >= 2 && log[0] == "DirectSoundCreate()" &&
               log[1].rfind("SetCooperativeLevel(", 0) == 0;
    }
    // Each load opens the device once, so this counts how often Form_Load has run.
    int Loads() const {
        return static_cast<int>(
            std::count(device.Log().begin(), device.Log().end(), "DirectSoundCreate()"));
    }

    RecordingDevice device;
    SoundBank bank;
    std::vector<std::string> errors;
    ui::FrmSound window;
};

TEST_F(FrmSoundLoadAfterPaintTest, LoadsOnceAfterTheFirstFrame) {
    EXPECT_TRUE(device.Log().empty());  // not at construction
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Exposure alone does not mean that the load is over, so this keeps the event loop running
    // until a call appears, for at most 5 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !device.Log().empty(); }, 5000));
    EXPECT_TRUE(Loaded(device.Log())) << device.Log()[0];
    EXPECT_EQ(window.SoundFile[0], "Tada.wav");
    // A further paint, with time for anything it may have queued, must not start a second load.
    window.repaint();
    QTest::qWait(50);
    EXPECT_EQ(Loads(), 1);
    EXPECT_TRUE(errors.empty());
}

TEST_F(FrmSoundLoadAfterPaintTest, AnActionBeforeTheFirstFrameRunsTheLoadFirst) {
    window.CmdLoad[0]->click();
    // Two calls come from the load and one from the click; the sizes and the prefixes together
    // prove that order.
    ASSERT_EQ(device.Log().size(), 3u);
    EXPECT_TRUE(Loaded(device.Log()));
    EXPECT_EQ(device.Log()[2].rfind("CreateSoundBufferFromFile(/prog/data/Tada.wav,", 0), 0u)
        << device.Log()[2];
    // The first frame arrives only now, and has to notice that the load is already done.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(50);
    EXPECT_EQ(Loads(), 1);
    EXPECT_TRUE(errors.empty());
}

TEST_F(FrmSoundLoadAfterPaintTest, ClosingBeforeTheFirstFrameLoadsThenUnloads) {
    window.show();
    window.close();  // before the event loop has painted anything
    EXPECT_TRUE(Loaded(device.Log()));
    EXPECT_EQ(Loads(), 1);
    EXPECT_TRUE(errors.empty());  // Form_Unload found the table InitSound made
}

// ---- A failed start -------------------------------------------------------------------------

// The box blocks in its own event loop and the program ends when it closes, so the test runs in
// a child process: a timer there describes the open box on standard error and answers it.
TEST(FrmSoundStartupTest, AFailedStartShowsOneModalBoxWithTheMessageAndOkThenEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            RecordingDevice device;
            device.FailNext("DirectSoundCreate", DEVICE_NO_DEVICE);
            SoundBank bank(device.Factory(), "/prog", ui::ShowStartupFailure);
            const QDeadlineTimer deadline(20000);
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box == nullptr) {
                    if (deadline.hasExpired()) {
                        std::fprintf(stderr, "no message box\n");
                        std::_Exit(3);
                    }
                    return;
                }
                poll.stop();
                QStringList buttons;
                for (QAbstractButton* button : box->buttons())
                    buttons << (box->standardButton(button) == QMessageBox::Ok ? "Ok" : "other");
                std::fprintf(stderr, "box modal=%d title=[%s] text=[%s] buttons=[%s]\n",
                             box->windowModality() == Qt::ApplicationModal,
                             qPrintable(box->windowTitle()), qPrintable(box->text()),
                             qPrintable(buttons.join(",")));
                box->buttons().front()->click();
            });
            poll.start(10);
            ui::FrmSound window(bank);  // Form_Load runs here
            std::fprintf(stderr, "the window was built\n");
        },
        ::testing::ExitedWithCode(1),
        "box modal=1 title=\\[DirectSound Player\\] text=\\[Unable to initialize DirectSound\\.\\] "
        "buttons=\\[Ok\\]");
}

// ---- A long load ---------------------------------------------------------------------------

class PaintCounter : public QObject {
  public:
    bool eventFilter(QObject*, QEvent* event) override {
        // The comparison adds 0 or 1. Returning false then passes the event on, so that the window
        // really paints.
        paints += event->type() == QEvent::Paint;
        return false;
    }
    int paints = 0;
};

// A shown window over the recording device, whose loads can pump the event loop as a long load
// does (mailbox->WhileLoading()).
class FrmSoundLoadTest : public ::testing::Test {
  protected:
    FrmSoundLoadTest()
        : bank(device.Factory(), "/prog"),
          mailbox(std::make_shared<ui::NotificationMailbox>()),
          window(
              bank, [this](const QString& text) { errors.push_back(text.toStdString()); },
              ui::FrmSound::LoadTiming::AtConstruction, mailbox) {}
    void SetUp() override {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    RecordingDevice device;
    SoundBank bank;
    std::shared_ptr<ui::NotificationMailbox> mailbox;
    std::vector<std::string> errors;
    ui::FrmSound window;
};

// While a long load waits the window shows that it works: the busy cursor, and repaints; a close
// and a notification that come meanwhile wait until the loading handler has run to its end.
TEST_F(FrmSoundLoadTest, ALongLoadShowsABusyCursorRepaintsAndHoldsBackCloseAndNotifications) {
    PaintCounter counter;
    window.installEventFilter(&counter);
    const WaitPump pump = mailbox->WhileLoading();
    const NotificationWaker waker = mailbox->Waker();
    bool flushed = false, flushedDuringLoad = true, closedDuringLoad = true;
    int paintsDuringLoad = 0;
    Qt::CursorShape cursorDuringLoad = Qt::ArrowCursor;
    device.WhileCreatingFromFile([&] {
        pump(false);  // the device has waited a while
        const int before = counter.paints;
        window.update();
        waker([&] { flushed = true; });  // a notification arrives meanwhile
        window.close();                  // and a close
        for (int i = 0; i < 5; ++i)
            pump(false);
        if (const QCursor* cursor = QGuiApplication::overrideCursor())
            cursorDuringLoad = cursor->shape();
        paintsDuringLoad = counter.paints - before;
        flushedDuringLoad = flushed;
        closedDuringLoad = !window.isVisible();
        pump(true);
    });
    window.CmdLoad[0]->click();
    EXPECT_EQ(cursorDuringLoad, Qt::WaitCursor);
    EXPECT_GE(paintsDuringLoad, 1);
    EXPECT_FALSE(flushedDuringLoad);
    EXPECT_FALSE(closedDuringLoad);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(window.CmdLoad[0]->isEnabled());  // the handler ran to its end
    EXPECT_TRUE(QTest::qWaitFor([&] { return flushed && !window.isVisible(); }, 5000));
    EXPECT_EQ(bank.Sounds()[0].IsFree, True);  // closed after the load: Form_Unload freed it
    EXPECT_TRUE(errors.empty());
}

// While a load runs, what comes from any source runs after it, in order, or not at all when it
// was aimed at a greyed control: an assistive tool's press of slot two's "Load Sound" and a
// mouse click on its "Loop" box wait; clicks on slot one's greyed "Play Sound" and "Delete
// Sound", an assistive tool's value for slot two's greyed volume slider and its toggle of slot
// one's "Pan" box (greyed once the load is done) never act.
TEST_F(FrmSoundLoadTest, EventsDuringALoadWaitForItOrAreDroppedWhenAimedAtAGreyedControl) {
    device.ClearLog();
    const WaitPump pump = mailbox->WhileLoading();
    auto accessible = [](QWidget* control) {
        return QAccessible::queryAccessibleInterface(control);
    };
    int loadsRunning = 0, mostAtOnce = 0;
    bool acted = false;
    device.WhileCreatingFromFile([&] {
        mostAtOnce = std::max(mostAtOnce, ++loadsRunning);
        if (!std::exchange(acted, true)) {
            accessible(window.CmdLoad[1])
                ->actionInterface()
                ->doAction(QAccessibleActionInterface::pressAction());
            QTest::mouseClick(window.ChkLoop[1], Qt::LeftButton, {}, QPoint(6, 8));
            QTest::mouseClick(window.CmdPlay[0], Qt::LeftButton);
            QTest::mouseClick(window.CmdDelete[0], Qt::LeftButton);
            accessible(window.SldVolume[1])->valueInterface()->setCurrentValue(-500);
            accessible(window.ChkPan[0])
                ->actionInterface()
                ->doAction(QAccessibleActionInterface::toggleAction());
            // The press's click comes 100 ms after it, from a timer.
            const QDeadlineTimer until(300);
            while (!until.hasExpired()) {
                pump(false);
                QTest::qSleep(5);
            }
            pump(true);
        }
        --loadsRunning;
    });
    window.CmdLoad[0]->click();
    EXPECT_EQ(mostAtOnce, 1);
    EXPECT_EQ(device.Log(), (Log{"CreateSoundBufferFromFile(/prog/data/Tada.wav,flags=0x0,"
                                 "format=1/2/22050/88200/4/16/0) -> #1",
                                 "CreateSoundBufferFromFile(/prog/data/Chimes.wav,flags=0x0,"
                                 "format=1/2/22050/88200/4/16/0) -> #2"}));
    EXPECT_FALSE(window.CmdLoad[0]->isEnabled());
    EXPECT_TRUE(window.CmdDelete[0]->isEnabled());
    EXPECT_FALSE(window.CmdLoad[1]->isEnabled());
    EXPECT_FALSE(window.ChkPan[0]->isChecked());
    EXPECT_FALSE(window.SldPan[0]->isEnabled());
    EXPECT_TRUE(window.ChkLoop[1]->isChecked());  // slot two loaded with it
    EXPECT_TRUE(errors.empty());
}

// ---- Over the real sound layer --------------------------------------------------------------

TEST(FrmSoundRealSoundTest, ASoundLoadedWithDeleteEmptiesItsSlotWhenItEnds) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::vector<std::string> errors;
    auto mailbox = std::make_shared<ui::NotificationMailbox>();
    SoundBank bank(
        device_objects::DirectXFactory(mailbox->Waker(), test_support::SdlDeviceOptions()),
        RunningProgramFolder());
    ui::FrmSound window(
        bank, [&](const QString& text) { errors.push_back(text.toStdString()); },
        ui::FrmSound::LoadTiming::AtConstruction, mailbox);
    window.ChkDelete[0]->setChecked(true);
    window.ChkFrequency[0]->setChecked(true);
    window.CmdLoad[0]->click();
    EXPECT_EQ(window.SldFrequency[0]->value(), 22050);
    window.SldFrequency[0]->setValue(88200);  // a quarter of Tada's 1.5 s
    window.CmdPlay[0]->click();
    EXPECT_FALSE(window.CmdLoad[0]->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.CmdLoad[0]->isEnabled(); }, 5000));
    EXPECT_FALSE(window.CmdPlay[0]->isEnabled());
    EXPECT_EQ(bank.Sounds()[0].IsFree, True);
    EXPECT_TRUE(errors.empty());
    window.close();
}

}  // namespace
