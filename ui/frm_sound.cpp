#include "ui/frm_sound.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "sound/sound_errors.h"

namespace ui {

using sound::Boolean;

namespace {

constexpr int kClientWidthTwips = 3180;
constexpr int kClientHeightTwips = 6780;
constexpr const char* kSlotTitles[2] = {"Sound One", "Sound Two"};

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

Boolean TickedAsBoolean(const QCheckBox* box) {
    return box->isChecked() ? sound::True : sound::False;
}

QString Describe(const std::exception& error) {
    if (const auto* soundError = dynamic_cast<const sound::SoundError*>(&error)) {
        QString kind = soundError->Kind();
        if (const auto* platform = dynamic_cast<const sound::PlatformFailureError*>(&error)) {
            kind += QStringLiteral(" (code %1)").arg(platform->Code());
        }
        return kind + QStringLiteral(":\n") + QString::fromStdString(error.what());
    }
    return QString::fromStdString(error.what());
}

// Tasks from the sound layer's service thread wait here, under a std::mutex, and the GUI thread
// takes them when the event loop runs the queued call. The queued call itself carries nothing:
// every byte handed over passes through this mutex, where the thread sanitizer can see it.
struct PendingTasks {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
};

PendingTasks& Pending() {
    static PendingTasks pending;
    return pending;
}

void RunPendingTasks() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(Pending().mutex);
            if (Pending().tasks.empty())
                return;
            task = std::move(Pending().tasks.front());
            Pending().tasks.pop_front();
        }
        task();
    }
}

}  // namespace

sound::mixer::NotificationPoster QtEventLoopPoster() {
    return [](std::function<void()> task) {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr)
            return;
        {
            std::lock_guard lock(Pending().mutex);
            Pending().tasks.push_back(std::move(task));
        }
        QMetaObject::invokeMethod(app, &RunPendingTasks, Qt::QueuedConnection);
    };
}

void ShowStartupFailure(const std::string& message) {
    QMessageBox::critical(nullptr, QString(), QString::fromStdString(message), QMessageBox::Ok);
    std::exit(EXIT_FAILURE);
}

int FrmSound::TwipsToPixels(int twips, double dpi) {
    return static_cast<int>(std::lround(twips * dpi / 1440.0));
}

FrmSound::FrmSound(sound::SoundBank& bank, ErrorReporter errorReporter, LoadTiming loadTiming)
    : bank_(bank), errorReporter_(std::move(errorReporter)), loadTiming_(loadTiming) {
    if (!errorReporter_) {
        errorReporter_ = [this](const QString& text) {
            QMessageBox::critical(this, kWindowTitle, text);
            QCoreApplication::exit(1);
        };
    }
    setWindowTitle(kWindowTitle);
    BuildControls();
    if (loadTiming_ == LoadTiming::AtConstruction)
        Load();
}

FrmSound::~FrmSound() = default;

void FrmSound::BuildControls() {
    const double dpi = logicalDpiX();
    setFixedSize(TwipsToPixels(kClientWidthTwips, dpi), TwipsToPixels(kClientHeightTwips, dpi));

    struct Focusable {
        int tab;
        QWidget* widget;
    };
    std::vector<Focusable> focusChain;
    auto place = [&](QWidget* control, const Placement& p, int slot,
                     const QString& accessibleName) {
        control->setGeometry(TwipsToPixels(p.left[slot], dpi), TwipsToPixels(p.top, dpi),
                             TwipsToPixels(p.width, dpi), TwipsToPixels(p.height, dpi));
        control->setAccessibleName(QString(kSlotTitles[slot]) + ": " + accessibleName);
        control->setProperty("tabIndex", p.tab[slot]);
        if (control->focusPolicy() != Qt::NoFocus)
            focusChain.push_back({p.tab[slot], control});
    };
    auto label = [&](Slots<QLabel>& array, const Placement& p, const QString& caption,
                     bool enabled) {
        for (int slot = 0; slot < 2; ++slot) {
            const QString text = caption.isEmpty() ? kSlotTitles[slot] : caption;
            array[slot] = new QLabel(text, this);
            array[slot]->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            array[slot]->setFocusPolicy(Qt::NoFocus);
            array[slot]->setEnabled(enabled);
            place(array[slot], p, slot, caption.isEmpty() ? QStringLiteral("Title") : caption);
        }
    };
    auto button = [&](Slots<QPushButton>& array, const Placement& p, const QString& caption,
                      bool enabled, void (FrmSound::*handler)(int16_t), const char* doing) {
        for (int slot = 0; slot < 2; ++slot) {
            array[slot] = new QPushButton(caption, this);
            array[slot]->setAutoDefault(false);
            array[slot]->setEnabled(enabled);
            place(array[slot], p, slot, caption);
            const auto index = static_cast<int16_t>(slot);
            connect(array[slot], &QPushButton::clicked, this, [this, handler, doing, index] {
                RunUserHandler(doing, index, [this, handler, index] { (this->*handler)(index); });
            });
        }
    };
    auto checkBox = [&](Slots<QCheckBox>& array, const Placement& p, const QString& caption) {
        for (int slot = 0; slot < 2; ++slot) {
            array[slot] = new QCheckBox(caption, this);
            place(array[slot], p, slot, caption);
        }
    };
    auto slider = [&](Slots<QSlider>& array, const Placement& p, const SliderSettings& s,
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
            connect(control, &QSlider::valueChanged, this, [this, handler, doing, index] {
                RunUserHandler(doing, index, [this, handler, index] { (this->*handler)(index); });
            });
        }
    };

    label(Label1, kLabel1, QString(), true);
    button(CmdLoad, kCmdLoad, "Load Sound", true, &FrmSound::CmdLoad_Click, "loading the sound");
    button(CmdDelete, kCmdDelete, "Delete Sound", false, &FrmSound::CmdDelete_Click,
           "deleting the sound");
    button(CmdPlay, kCmdPlay, "Play Sound", false, &FrmSound::CmdPlay_Click, "playing the sound");
    button(CmdPause, kCmdPause, "Pause Sound", false, &FrmSound::CmdPause_Click,
           "pausing the sound");
    button(CmdStop, kCmdStop, "Stop Sound", false, &FrmSound::CmdStop_Click, "stopping the sound");
    checkBox(ChkDelete, kChkDelete, "Delete");
    checkBox(ChkFrequency, kChkFrequency, "Frequency");
    checkBox(ChkLoop, kChkLoop, "Loop");
    checkBox(ChkPan, kChkPan, "Pan");
    checkBox(ChkVolume, kChkVolume, "Volume");
    label(LblFrequency, kLblFrequency, "Frequency", false);
    slider(SldFrequency, kSldFrequency, kFrequencySettings, "Frequency",
           &FrmSound::SldFrequency_Change, "changing the frequency");
    label(LblPan, kLblPan, "Pan", false);
    slider(SldPan, kSldPan, kPanSettings, "Pan", &FrmSound::SldPan_Change, "changing the pan");
    label(LblVolume, kLblVolume, "Volume", false);
    slider(SldVolume, kSldVolume, kVolumeSettings, "Volume", &FrmSound::SldVolume_Change,
           "changing the volume");

    std::sort(focusChain.begin(), focusChain.end(),
              [](const Focusable& a, const Focusable& b) { return a.tab < b.tab; });
    for (size_t i = 1; i < focusChain.size(); ++i) {
        setTabOrder(focusChain[i - 1].widget, focusChain[i].widget);
    }
    CmdLoad[0]->setFocus();
}

void FrmSound::Load() {
    if (loadState_ != LoadState::NotLoaded)
        return;
    loadState_ = LoadState::Loading;
    RunHandler("starting", -1, [this] { Form_Load(); });
    loadState_ = LoadState::Loaded;
}

void FrmSound::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (loadTiming_ == LoadTiming::AfterFirstPaint && !loadPosted_) {
        loadPosted_ = true;
        // Queued: the painted frame reaches the screen first.
        QTimer::singleShot(0, this, [this] { Load(); });
    }
}

void FrmSound::RunUserHandler(const char* doing, int16_t Index,
                              const std::function<void()>& handler) {
    // Only a nested event loop inside Form_Load (the start-up failure's message box) can get
    // here while it runs; the bank is not ready, so the action is dropped.
    if (loadState_ == LoadState::Loading)
        return;
    Load();
    RunHandler(doing, Index, handler);
}

void FrmSound::RunHandler(const char* doing, int16_t Index, const std::function<void()>& handler) {
    if (failed_)
        return;
    try {
        handler();
    } catch (const std::exception& error) {
        failed_ = true;
        const QString where =
            Index == 0 || Index == 1 ? QString(" (%1)").arg(kSlotTitles[Index]) : QString();
        errorReporter_(QStringLiteral("The program failed while %1%2.\n\n%3")
                           .arg(doing, where, Describe(error)));
    }
}

void FrmSound::CheckIndex(int16_t Index) {
    if (Index < 0 || Index > 1) {
        throw sound::SubscriptOutOfRangeError("slot " + std::to_string(Index) +
                                              " is outside 0 to 1");
    }
}

// ---- Handlers -----------------------------------------------------------------------------

void FrmSound::Form_Load() {
    bank_.InitSound(static_cast<int32_t>(winId()));
    SoundFile[0] = "Tada.wav";
    SoundFile[1] = "Chimes.wav";
}

void FrmSound::CmdLoad_Click(int16_t Index) {
    CheckIndex(Index);  // before any control of the slot is touched
    const Boolean autoDelete = TickedAsBoolean(ChkDelete[Index]);
    const Boolean frequency = TickedAsBoolean(ChkFrequency[Index]);
    const Boolean pan = TickedAsBoolean(ChkPan[Index]);
    const Boolean volume = TickedAsBoolean(ChkVolume[Index]);
    const Boolean looping = TickedAsBoolean(ChkLoop[Index]);
    SoundId[Index] = bank_.CreateSound(SoundFile[Index], sound::True, sound::False, autoDelete,
                                       frequency, pan, volume, looping, this);
    CmdDelete[Index]->setEnabled(true);
    CmdPlay[Index]->setEnabled(true);
    CmdPause[Index]->setEnabled(true);
    CmdStop[Index]->setEnabled(true);
    if (ChkFrequency[Index]->isChecked()) {
        SldFrequency[Index]->setEnabled(true);
        LblFrequency[Index]->setEnabled(true);
    }
    if (ChkPan[Index]->isChecked()) {
        SldPan[Index]->setEnabled(true);
        LblPan[Index]->setEnabled(true);
    }
    if (ChkVolume[Index]->isChecked()) {
        SldVolume[Index]->setEnabled(true);
        LblVolume[Index]->setEnabled(true);
    }
    CmdLoad[Index]->setEnabled(false);
    ChkDelete[Index]->setEnabled(false);
    ChkFrequency[Index]->setEnabled(false);
    ChkLoop[Index]->setEnabled(false);
    ChkPan[Index]->setEnabled(false);
    ChkVolume[Index]->setEnabled(false);
    CheckIndex(Index);
    // Below the slider's range (a sound without frequency control reports 0) the slider shows
    // its minimum; nothing reads the value before the next load writes it again.
    SldFrequency[Index]->setValue(bank_.GetSoundFrequency(SoundId[Index]));
}

void FrmSound::CmdDelete_Click(int16_t Index) {
    CheckIndex(Index);
    bank_.StopSound(SoundId[Index]);
    CheckIndex(Index);
    bank_.DeleteSound(SoundId[Index]);
    SldFrequency[Index]->setEnabled(false);
    LblFrequency[Index]->setEnabled(false);
    SldPan[Index]->setEnabled(false);
    LblPan[Index]->setEnabled(false);
    SldVolume[Index]->setEnabled(false);
    LblVolume[Index]->setEnabled(false);
    CmdDelete[Index]->setEnabled(false);
    CmdPlay[Index]->setEnabled(false);
    CmdPause[Index]->setEnabled(false);
    CmdStop[Index]->setEnabled(false);
    CmdLoad[Index]->setEnabled(true);
    ChkDelete[Index]->setEnabled(true);
    ChkFrequency[Index]->setEnabled(true);
    ChkLoop[Index]->setEnabled(true);
    ChkPan[Index]->setEnabled(true);
    ChkVolume[Index]->setEnabled(true);
}

void FrmSound::CmdPlay_Click(int16_t Index) {
    CheckIndex(Index);
    bank_.PlaySound(SoundId[Index]);
}

void FrmSound::CmdPause_Click(int16_t Index) {
    CheckIndex(Index);
    bank_.PauseSound(SoundId[Index]);
}

void FrmSound::CmdStop_Click(int16_t Index) {
    CheckIndex(Index);
    bank_.StopSound(SoundId[Index]);
}

void FrmSound::SldFrequency_Change(int16_t Index) {
    CheckIndex(Index);
    const auto value = static_cast<int32_t>(SldFrequency[Index]->value());
    bank_.SetSoundFrequency(SoundId[Index], value);
}

void FrmSound::SldPan_Change(int16_t Index) {
    CheckIndex(Index);
    const auto value = static_cast<int32_t>(SldPan[Index]->value());
    bank_.SetSoundPan(SoundId[Index], value);
}

void FrmSound::SldVolume_Change(int16_t Index) {
    CheckIndex(Index);
    const auto value = static_cast<int32_t>(SldVolume[Index]->value());
    bank_.SetSoundVolume(SoundId[Index], value);
}

sound::DeviceResult FrmSound::DirectXEvent_DXCallback(int32_t eventid) {
    if (failed_)
        return {};
    try {
        const sound::SoundId id = bank_.LookupSoundByEvent(eventid);
        if (SoundId[0] == id)
            CmdDelete_Click(0);
        if (SoundId[1] == id)
            CmdDelete_Click(1);
        return {};
    } catch (const sound::PlatformFailureError& error) {
        return sound::DeviceResult::Fail(error.Code(), error.what());
    } catch (const std::exception& error) {
        return sound::DeviceResult::Fail(sound::DEVICE_INVALID_ARGUMENT, error.what());
    }
}

void FrmSound::Form_Unload(int16_t& Cancel) {
    static_cast<void>(Cancel);  // never set: the window always closes
    bank_.DeleteAllSounds();
}

void FrmSound::closeEvent(QCloseEvent* event) {
    int16_t cancel = 0;
    RunUserHandler("closing the window", -1, [this, &cancel] { Form_Unload(cancel); });
    event->accept();
}

}  // namespace ui
