// The tuned copies' resampler, white-box: a drum's buffer is replaced by a
// pure tone, so that what a tuning passes and what it filters out can be
// measured. The passband is flat to 0.36 of the rate; a tone sped up past the
// new Nyquist frequency must leave under -60 dB where it would fold back
// into the band a musician hears (below 20 kHz at 48 kHz).
#include "rb_internal.h"
#include "engine_test_support.h"

#include <cmath>

using namespace rbtest;

namespace {

struct ToneCase {
    float semitones;
    double frequency;  // of the tone, as a share of the rate
    double gain;       // expected amplitude after tuning, 0: filtered out
};

class TunedTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P(TunedTone, PassesWhatFitsAndFiltersWhatWouldFoldBack) {
    const auto [st, frequency, gain] = GetParam();
    auto e = make(48000.0);
    float* buffer = e->samples[RB_RIDE];
    const int length = e->sample_len[RB_RIDE];
    for (int n = 0; n < length; ++n) buffer[n] = static_cast<float>(0.5 * std::sin(2.0 * 3.141592653589793 * frequency * n));
    rb_set_kit(e.get(), RB_RIDE, RB_KIT_TUNE, st);
    rb_hit(e.get(), RB_RIDE, 127);
    std::vector<float> ride(20000), l(20000), r(20000);
    float* stems[2 * RB_INSTRUMENT_COUNT] = {};
    stems[2 * RB_RIDE] = ride.data();
    rb_render_stems(e.get(), l.data(), r.data(), stems, 20000);

    // RMS away from the edges, against the tone's at the hit's gain.
    double sum = 0.0;
    for (int i = 2000; i < 18000; ++i) sum += static_cast<double>(ride[static_cast<size_t>(i)]) * ride[static_cast<size_t>(i)];
    const double rms = std::sqrt(sum / 16000.0);
    const double full = 0.5 / std::sqrt(2.0);
    if (gain > 0.0)
        EXPECT_NEAR(rms / full, gain, 0.01);
    else
        EXPECT_LT(rms / full, 0.001) << "folded back at " << 20.0 * std::log10(rms / full) << " dB";
}

INSTANTIATE_TEST_SUITE_P(Tones, TunedTone,
                         ::testing::Values(ToneCase{12.0f, 0.1, 1.0},    // 4.8 kHz up to 9.6
                                           ToneCase{12.0f, 0.18, 1.0},   // 8.6 kHz up to 17.3
                                           ToneCase{5.0f, 0.2, 1.0},     // 9.6 kHz up to 12.8
                                           ToneCase{-12.0f, 0.35, 1.0},  // 16.8 kHz down to 8.4
                                           ToneCase{-5.0f, 0.2, 1.0},    // 9.6 kHz down to 7.2
                                           ToneCase{12.0f, 0.3, 0.0},    // 14.4 kHz would fold to 19.2
                                           ToneCase{12.0f, 0.4, 0.0},    // 19.2 kHz would fold to 9.6
                                           ToneCase{7.0f, 0.4, 0.0}));   // 19.2 kHz would fold to 19.2

}  // namespace
