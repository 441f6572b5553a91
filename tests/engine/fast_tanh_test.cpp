// The output stage's fast single-precision tanh must stay within 1e-6 of tanhf
// for every finite input. Checked over a strided sweep of all float bit
// patterns and densely where such an approximation tends to go wrong: near
// zero, where its range reduction changes interval, and near its clamp.
#include "rb_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

float fromBits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}
uint32_t toBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

struct Worst {
    double error = 0.0;
    float at = 0.0f;
    long checked = 0;
    void check(float x) {
        if (!std::isfinite(x)) return;
        const double e = std::fabs(static_cast<double>(fast_tanh(x)) - static_cast<double>(std::tanh(x)));
        ++checked;
        if (!(e <= error)) {
            error = e;
            at = x;
        }
    }
    // Both signs of every float whose magnitude bits lie in [lo, hi], every `stride`-th.
    void range(uint32_t lo, uint32_t hi, uint32_t stride) {
        for (uint64_t b = lo; b <= hi; b += stride) {
            check(fromBits(static_cast<uint32_t>(b)));
            check(fromBits(static_cast<uint32_t>(b) | 0x80000000u));
        }
    }
    void around(float x, uint32_t ulps) {
        const uint32_t b = toBits(std::fabs(x));
        range(b > ulps ? b - ulps : 0, b + ulps, 1);
    }
};

TEST(FastTanh, StaysWithin1e6OfTanhfOverAllFloats) {
    Worst w;
    for (uint64_t b = 0; b <= 0xFFFFFFFFu; b += 97) w.check(fromBits(static_cast<uint32_t>(b)));
    EXPECT_LT(w.error, 1e-6) << "worst at " << w.at;
    EXPECT_GT(w.checked, 40000000);
}

TEST(FastTanh, StaysWithin1e6OfTanhfWhereItsApproximationChangesShape) {
    Worst w;
    w.range(0, toBits(1e-3f), 1009);            // tiny arguments, denormals included
    w.range(toBits(1e-3f), toBits(12.0f), 13);  // the whole curved part
    // Interval changes of a range reduction by ln 2 / 2 steps, and a clamp somewhere below 20.
    for (int k = 1; k < 60; ++k) w.around(static_cast<float>((k - 0.5) * 0.34657359027997264), 8192);
    for (float x : {0.0f, 0.01f, 0.5f, 1.0f, 4.0f, 8.0f, 9.0f, 10.0f, 15.0f, 20.0f}) w.around(x, 8192);
    EXPECT_LT(w.error, 1e-6) << "worst at " << w.at;
    EXPECT_EQ(fast_tanh(0.0f), 0.0f);
    EXPECT_EQ(fast_tanh(1e30f), 1.0f);
    EXPECT_EQ(fast_tanh(-1e30f), -1.0f);
    EXPECT_EQ(fast_tanh(std::numeric_limits<float>::max()), 1.0f);
}

TEST(FastTanh, IsOddAndBoundedByOne) {
    for (uint64_t b = 0; b < 0x7F800000u; b += 4099) {
        const float x = fromBits(static_cast<uint32_t>(b));
        const float y = fast_tanh(x);
        ASSERT_EQ(fast_tanh(-x), -y) << x;
        ASSERT_LE(std::fabs(y), 1.0f) << x;
        ASSERT_GE(y, 0.0f) << x;
    }
}

}  // namespace
