#pragma once

#include "rb_engine.h"

#include <array>
#include <cstring>

// The app's outputs for the drums alone, beside its main pair: an audio
// device that has such outputs (the app's JACK ports "KICK L" to "RIDE R")
// lends their buffers here for one device block, and the processor renders
// the drums' stems into them as it renders that block. The device and the
// processor run on the same audio thread, one after the other, so nothing
// here needs to be atomic; the tap itself outlives both.
//
// A plug-in in a host has no tap: its drum outputs are buses the host enables.
class DrumPortTap
{
public:
    static constexpr int numChannels = 2 * RB_INSTRUMENT_COUNT; // drum i's left at 2i, right at 2i + 1

    // Device, before running its callback: channels holds numChannels
    // pointers (null for a port nobody listens to), each to numFrames floats.
    void lend (float* const* channels, int numFrames) noexcept
    {
        for (int i = 0; i < numChannels; ++i)
            lent[(size_t) i] = channels[i];

        frames = numFrames;
        taken = 0;
    }

    // Processor: the channels for its next numFrames frames of the lent block
    // (stems as rb_render_stems takes them), or null when nothing is lent or
    // the block would run past what was lent. Blocks that split the device's
    // block take consecutive parts of it.
    float* const* take (int numFrames) noexcept
    {
        if (frames <= 0 || numFrames <= 0 || taken + numFrames > frames)
            return nullptr;

        for (int i = 0; i < numChannels; ++i)
            at[(size_t) i] = lent[(size_t) i] != nullptr ? lent[(size_t) i] + taken : nullptr;

        taken += numFrames;
        return at.data();
    }

    // Device, after its callback: silences whatever the processor did not
    // write (no callback, a shorter block) and ends the loan.
    void giveBack() noexcept
    {
        if (frames > 0 && taken < frames)
            for (auto* channel : lent)
                if (channel != nullptr)
                    std::memset (channel + taken, 0, sizeof (float) * (size_t) (frames - taken));

        lent = {};
        frames = 0;
        taken = 0;
    }

private:
    std::array<float*, numChannels> lent {};
    std::array<float*, numChannels> at {};
    int frames = 0;
    int taken = 0;
};

// The app's one tap: the app's JACK devices lend to it, and a processor
// running as the app takes from it. Constant-initialised, so using it first
// on the audio thread costs nothing.
inline DrumPortTap appDrumPortTap;

