// The words in which the window reports a failed handler: the error's kind, code and detail, and
// for a sound file that would not load, what is wrong with it and what to do.
//
// Threads: the GUI thread, where the handlers run; nothing here keeps state. The texts are in the
// window's translation context.
#pragma once

#include <QString>
#include <exception>

namespace ui {

// The error's kind (with its code, for a platform failure) and its detail; the detail alone for
// an error that is none of the sound bank's kinds.
QString DescribeError(const std::exception& error);

// A sound file that could not be made into a buffer, in plain words: what is wrong with it and
// what to do; empty for any other error.
QString PlainLoadFailure(const std::exception& error, const QString& file);

}  // namespace ui
