#include "ui/failure_text.h"

#include "sound/sound_errors.h"
#include "ui/frm_sound.h"

namespace ui {

QString DescribeError(const std::exception& error) {
    if (const auto* soundError = dynamic_cast<const sound::SoundError*>(&error)) {
        QString kind = soundError->Kind();
        if (const auto* platform = dynamic_cast<const sound::PlatformFailureError*>(&error)) {
            kind += QStringLiteral(" (code %1)").arg(platform->Code());
        }
        return kind + QStringLiteral(":\n") + QString::fromStdString(error.what());
    }
    return QString::fromStdString(error.what());
}

QString PlainLoadFailure(const std::exception& error, const QString& file) {
    const auto* platform = dynamic_cast<const sound::PlatformFailureError*>(&error);
    if (platform == nullptr || platform->Call() != "CreateSoundBufferFromFile")
        return {};
    const char* wrong = nullptr;
    const char* todo = nullptr;
    switch (platform->Code()) {
        case sound::DEVICE_FILE_NOT_FOUND:
            wrong = "it is missing";
            todo =
                "Put it back in the folder \"data\" beside the program, or reinstall the player.";
            break;
        case sound::DEVICE_UNSUPPORTED_FORMAT:
            wrong = "it is not a sound file, or in a format the player does not play";
            todo = "Replace it with a WAV, AIFF, FLAC, Ogg or MP3 file.";
            break;
        case sound::DEVICE_TOO_MANY_CHANNELS:
            wrong = "it has more than two channels";
            todo = "Replace it with a mono or stereo sound.";
            break;
        case sound::DEVICE_EMPTY_SOUND:
            wrong = "it holds no sound";
            todo = "Replace it with a sound file that holds sound.";
            break;
        case sound::DEVICE_OUT_OF_MEMORY:
            wrong = "it is too large for the memory the player may use";
            todo = "Use a shorter sound, or close other programs and start the player again.";
            break;
        case sound::DEVICE_READ_FAILED:
            wrong = "it could not be read";
            todo = "Check that the file is readable and the disk answers.";
            break;
        case sound::DEVICE_NO_THREAD:
            wrong = "the player could not start a thread to read it";
            todo =
                "Close other programs, or raise your limit of processes (ulimit -u), and start "
                "the player again.";
            break;
        case sound::DEVICE_NO_ADDRESS_SPACE:
            wrong = "the player's address space is used up";
            todo = "Raise the player's limit of virtual memory (ulimit -v) and start it again.";
            break;
        case sound::DEVICE_TOO_MANY_FILES:
            wrong = "the player may open no more files";
            todo = "Raise the limit of open files (ulimit -n) and start the player again.";
            break;
        case sound::DEVICE_NO_DEVICE:
            wrong = "the sound output is gone";
            todo = "Check the sound output and start the player again.";
            break;
        default:
            wrong = "the sound system refused it";
            todo = "Start the player again; if it happens again, report the details below.";
            break;
    }
    return FrmSound::tr("The sound file \"%1\" could not be loaded: %2.\n%3")
        .arg(file, FrmSound::tr(wrong), FrmSound::tr(todo));
}

}  // namespace ui
