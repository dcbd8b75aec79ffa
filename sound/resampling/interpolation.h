// How the mixer interpolates a sound played at another rate: cubic (cheap, for tests and
// comparisons) or through band-limited sinc kernels (what the player plays).
#pragma once

namespace sound::resampling {

enum class Interpolation { Cubic, BandLimited };

}  // namespace sound::resampling
