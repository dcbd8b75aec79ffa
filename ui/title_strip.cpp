#include "ui/title_strip.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QStyle>
#include <QToolButton>
#include <QWindow>

#include "ui/compositor_decorations.h"
#include "ui/frm_sound.h"

namespace ui {

namespace {
Q_LOGGING_CATEGORY(lcWindow, "directsound.window", QtWarningMsg)
}  // namespace

bool OwnTitleBar() {
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        qCInfo(lcWindow, "title bar: the window manager's (platform %s)",
               qPrintable(QGuiApplication::platformName()));
        return false;
    }
    if (!qEnvironmentVariableIsEmpty("QT_WAYLAND_DISABLE_WINDOWDECORATION")) {
        qCInfo(lcWindow, "title bar: as QT_WAYLAND_DISABLE_WINDOWDECORATION asks");
        return false;
    }
    if (CompositorOffersTitleBars()) {
        qCInfo(lcWindow, "title bar: the compositor's (it offers server-side decorations)");
        return false;
    }
    qCInfo(lcWindow, "title bar: the window's own (the compositor draws none)");
    return true;
}

TitleStrip::TitleStrip(QWidget* window) : QWidget(window) {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);  // set off from the client area below
    setFocusPolicy(Qt::NoFocus);
    title_ = new QLabel(window->windowTitle(), this);
    title_->setAlignment(Qt::AlignCenter);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Named in the window's words (its translation context).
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

int TitleStrip::Height() const {
    return QFontMetrics(title_->font()).height() + 10;
}

void TitleStrip::Place(int width) {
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

void TitleStrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && window()->windowHandle() != nullptr)
        window()->windowHandle()->startSystemMove();
}

}  // namespace ui
