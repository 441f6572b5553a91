#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

#include "rb_engine.h"

// How the editor names, keys and places the ten instruments.
namespace Instruments
{
// Label of each instrument, by instrument index.
inline constexpr std::array<const char*, RB_INSTRUMENT_COUNT> shortName {
    "KICK", "SNARE", "CL HAT", "OP HAT", "TOM 1", "TOM 2", "TOM 3", "CLAP", "CRASH", "RIDE"
};

// The key that plays each instrument, by instrument index.
inline constexpr std::array<char, RB_INSTRUMENT_COUNT> key { 'A', 'S', 'F', 'G', 'H', 'J', 'K', 'D', 'L', ';' };

// The instrument at each display position (pads left to right, top row first;
// grid rows top to bottom). In this order the keys run along the home row,
// A S D F G H J K L ;.
inline constexpr std::array<int, RB_INSTRUMENT_COUNT> atRow {
    RB_KICK, RB_SNARE, RB_CLAP, RB_CL_HAT, RB_OP_HAT, RB_TOM_1, RB_TOM_2, RB_TOM_3, RB_CRASH, RB_RIDE
};

// The instrument whose key this upper-cased ASCII character is, or -1.
constexpr int forKey (char upperCaseCharacter)
{
    for (int i = 0; i < RB_INSTRUMENT_COUNT; ++i)
        if (key[(size_t) i] == upperCaseCharacter)
            return i;

    return -1;
}

// The instrument's own colour, opaque.
inline juce::Colour colour (int instrument)
{
    return juce::Colour (rb_inst_color[instrument] | 0xFF000000u);
}
} // namespace Instruments
