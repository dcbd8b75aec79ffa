// The window's controls: each control's place, caption, tab index and settings, and the wiring of
// each control's event to its handler.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <algorithm>
#include <vector>

#include "ui/frm_sound.h"
#include "ui/push_button.h"
#include "ui/title_strip.h"

namespace ui {

namespace {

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

struct SliderSettings {
    int minimum, maximum, tickSpacing, value;
};
constexpr SliderSettings kVolumeSettings{-10000, 0, 2000, 0};
constexpr SliderSettings kPanSettings{-10000, 10000, 5000, 5};
constexpr SliderSettings kFrequencySettings{100, 100000, 20000, 100};

}  // namespace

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
        placed_.push_back({control, slot, p.left[slot], p.top, p.width, p.height});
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
