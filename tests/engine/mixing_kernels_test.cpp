// The engine mixes with a vector kernel picked at run time (AVX where the
// processor has it) and claims the same bits from the portable one. Machines
// without AVX would otherwise never run the code these results come from, so
// both are run here on the same material and compared bit for bit. White-box:
// the kernel choice is a field of the record.
#include "rb_internal.h"
#include "engine_test_support.h"

#include <cstring>

using namespace rbtest;

namespace {

std::vector<float> session(bool avx, double rate) {
    auto e = make(rate);
    e->use_avx = avx ? avx_available() : 0;
    load(e.get(), blobV2(173, 3, {{0, Kick, 127}, {0, OpHat, 60}, {96, Snare, 90}, {150, ClHat, 70}, {200, Crash, 100}, {333, Ride, 50}, {384, Clap, 127}, {500, Tom1, 20}, {501, Tom2, 40}, {502, Tom3, 80}}));
    rb_toggle_record(e.get());
    std::vector<float> out;
    std::vector<float> block(1500);
    for (int i = 0; i < 400; ++i) {
        if (i % 7 == 0) rb_hit(e.get(), i % 10, 1 + (i * 37) % 127);
        if (i % 50 == 25) rb_set_volume(e.get(), 0.2f + 0.003f * static_cast<float>(i));
        const int frames = 1 + (i * 131) % 1500;  // short tails and long runs
        rb_render(e.get(), block.data(), nullptr, frames);
        out.insert(out.end(), block.begin(), block.begin() + frames);
        out.push_back(rb_level(e.get()));
    }
    return out;
}

TEST(MixingKernels, PortableAndAvxKernelsGiveTheSameBits) {
    if (!avx_available()) GTEST_SKIP() << "no AVX on this processor";
    for (double rate : {44100.0, 8000.0}) {
        const auto a = session(false, rate), b = session(true, rate);
        ASSERT_EQ(a.size(), b.size());
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << "rate " << rate;
        // And both follow the formulas, which the rest of the suite checks on the default kernel.
    }
}

// The suite's reference comparisons, repeated with the portable kernel.
TEST(MixingKernels, PortableKernelMatchesTheFormulas) {
    auto e = make(44100.0);
    e->use_avx = 0;
    for (int i = 0; i < 10; ++i) rb_hit(e.get(), i, 30 + 9 * i);
    std::vector<Voice> expected;
    for (int i = 0; i < 10; ++i) expected.push_back({i, liveGain(30 + 9 * i), 0});
    const auto out = render(e.get(), 90000);
    EXPECT_TRUE(signalsNear(out, mixdown(refBank(44100.0), expected, 90000), 2e-5f));
}

}  // namespace
