// Measures how cleanly a pure tone came through a resampler: its gain, THD+N, and the strongest
// single component beside it (an image or an alias), all from one channel of rendered output.
// Shared by the resampling quality tests and the quality benchmark, so that both read the same
// figures for our mixer and its peers.
#pragma once

#include <span>

namespace tone_analysis {

struct ToneFigures {
    double gainDb = 0.0;  // the tone's level against the level it was played at
    double thdnDb = 0.0;  // everything but the tone, against the tone
    double spurDb = 0.0;  // the strongest other component, against the tone
    double spurHz = 0.0;  // where it lies
    double toneHz = 0.0;  // the frequency the tone was fitted at
};

// samples: one channel at rate, holding a tone of known frequency and amplitude. The tone is
// fitted at exactly that frequency (any phase) and taken out; what is left is the distortion,
// noise, images and aliases. Its spectrum (a window whose side lobes lie below -160 dB) gives
// the strongest component. Uses the first power of two of samples, at least 4096. With
// findFrequency the tone is fitted at the frequency nearest the given one (within 0.2 %) that
// fits best: for a resampler whose pitch is not exact.
ToneFigures AnalyseTone(std::span<const float> samples, double rate, double frequency,
                        double amplitude, bool findFrequency = false);

// Level of samples against a sine of amplitude, in dB (for a tone that should vanish: all that
// is heard is its aliases), and the strongest component and where it lies.
ToneFigures AnalyseResidue(std::span<const float> samples, double rate, double amplitude);

}  // namespace tone_analysis
