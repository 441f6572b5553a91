#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

#include "rb_engine.h"

// The groove as the rest of Rombel sees it: swing and humanize, which are
// host parameters, and the count-in and the grid's normal step velocity,
// which are not. All four are stored in the parameter tree beside the
// pattern: the two parameters as the framework stores any, the other two in
// a "Groove" child of their own.
namespace rombel::groove
{
// Host parameter IDs, fixed for good.
inline constexpr const char* swingId = "swing";
inline constexpr const char* humanizeId = "humanize";

// The child of the parameter tree that holds the settings that are no
// parameters, and its properties.
inline const juce::Identifier blockType { "Groove" };
inline const juce::Identifier countInProperty { "countIn" };
inline const juce::Identifier stepVelocityProperty { "stepVelocity" };

inline constexpr int defaultStepVelocity = 127;

struct Settings
{
    float swing = RB_SWING_DEFAULT;       // percent, 50..75
    float humanize = RB_HUMANIZE_DEFAULT; // percent, 0..100
    bool countIn = false;
    int stepVelocity = defaultStepVelocity; // 1..127: a plain click on the grid adds this

    bool operator== (const Settings& other) const
    {
        return juce::exactlyEqual (swing, other.swing) && juce::exactlyEqual (humanize, other.humanize)
               && countIn == other.countIn && stepVelocity == other.stepVelocity;
    }
    bool operator!= (const Settings& other) const { return ! (*this == other); }
    bool isDefault() const { return *this == Settings {}; }
};

// Ranges kept whatever is stored: NaN gives the default.
float clampSwing (float percent);
float clampHumanize (float percent);
int clampStepVelocity (int velocity);

// "50 %", "66.7 %" for swing; "0 %", "35 %" for humanize.
juce::String swingText (float percent);
juce::String humanizeText (float percent);
// A typed value ("62", "62.5 %"); nothing for text that is no number.
std::optional<float> parsePercent (const juce::String& text);

struct Read
{
    Settings settings;
    // Empty when everything stored was whole; else what was wrong, in a sentence.
    juce::String problem;
};

// The groove stored in a parameter tree. A tree from before the groove has
// none: the defaults. Values out of range are clamped; a damaged Groove block
// (values that are no numbers) gives its defaults and says so.
Read fromParameters (const juce::ValueTree& parameters);
// Stores the groove: the two parameters and the Groove block.
void toParameters (const Settings& settings, juce::ValueTree& parameters);
// Hands swing, humanize and the count-in to an engine.
void applyTo (rb_engine* engine, const Settings& settings);
// Lines for `rombel info`: empty at the defaults.
juce::StringArray describe (const Settings& settings);
} // namespace rombel::groove
