/*
 * Reads, writes, formats and parses the groove settings, and hands them to an engine. Swing and
 * humanize are stored as PARAM children of the parameter tree, found by their IDs. Count-in and
 * step velocity are stored as properties of the Groove child. fromParameters and toParameters use
 * the same layout, so a stored tree reads back as it was written. Every value from outside,
 * whether stored, typed or sent to the engine, passes through the clamp functions, so NaN becomes
 * the default and numbers out of range become the range ends.
 */
#include "GrooveSettings.h"

#include <cmath>
#include <limits>

namespace rombel::groove
{
namespace
{
// The layout of one stored parameter: a PARAM child whose id property names the parameter and
// whose value property holds its number.
const juce::Identifier paramType { "PARAM" };
const juce::Identifier paramId { "id" };
const juce::Identifier paramValue { "value" };

// A stored number, or NaN for anything else (text that is no number included).
double storedNumber (const juce::var& value)
{
    // A string counts only when parsePercent reads it and it has no percent sign. So "62.5" gives
    // 62.5, but "62.5 %" gives NaN, which the clamp functions then turn into the default.
    if (value.isString())
    {
        const auto text = value.toString().trim();
        const auto number = parsePercent (text);
        return number.has_value() && ! text.endsWithChar ('%') ? (double) *number
                                                               : std::numeric_limits<double>::quiet_NaN();
    }

    // Booleans count as 0 or 1. Objects, arrays and void give NaN.
    if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        return (double) value;

    return std::numeric_limits<double>::quiet_NaN();
}

juce::String percentText (float percent)
{
    // Rounds to tenths and drops a trailing ".0": 66.666 gives 667 tenths and "66.7 %", and 50
    // gives 500 tenths and "50 %".
    const auto tenths = std::round (percent * 10.0f);
    return (juce::exactlyEqual (std::fmod (tenths, 10.0f), 0.0f) ? juce::String ((int) (tenths / 10.0f))
                                               : juce::String (tenths / 10.0f, 1))
           + " %";
}
} // namespace

float clampSwing (float percent)
{
    // NaN fails every comparison, so it is caught before jlimit and replaced by the default.
    return std::isnan (percent) ? RB_SWING_DEFAULT : juce::jlimit (RB_SWING_MIN, RB_SWING_MAX, percent);
}

float clampHumanize (float percent)
{
    return std::isnan (percent) ? RB_HUMANIZE_DEFAULT : juce::jlimit (RB_HUMANIZE_MIN, RB_HUMANIZE_MAX, percent);
}

int clampStepVelocity (int velocity)
{
    return juce::jlimit (1, 127, velocity);
}

juce::String swingText (float percent) { return percentText (clampSwing (percent)); }
juce::String humanizeText (float percent) { return percentText (clampHumanize (percent)); }

std::optional<float> parsePercent (const juce::String& text)
{
    auto t = text.trim();

    if (t.endsWithChar ('%'))
        t = t.dropLastCharacters (1).trimEnd();

    // After a trailing percent sign and the spaces before it are removed, the text may hold only
    // digits, signs and at most one point.
    if (t.isEmpty() || ! t.containsOnly ("0123456789.-+") || t.indexOfChar ('.') != t.lastIndexOfChar ('.'))
        return std::nullopt;

    const auto body = t.trimCharactersAtStart ("+-");

    // Rejects a lone sign, a lone point, and any sign that is not the first character: "+-5" and
    // "5-" give nothing, while "-12.5" gives -12.5.
    if (body.isEmpty() || body == "." || t.substring (1).containsAnyOf ("+-"))
        return std::nullopt;

    const auto value = t.getDoubleValue();
    // A very long run of digits can still overflow to infinity, and that is refused.
    return std::isfinite (value) ? std::optional<float> ((float) value) : std::nullopt;
}

Read fromParameters (const juce::ValueTree& parameters)
{
    Read read;
    auto& s = read.settings;

    // Children of other types and unknown IDs are skipped, and a parameter that is absent keeps
    // its default.
    for (const auto& child : parameters)
    {
        if (! child.hasType (paramType))
            continue;

        const auto id = child.getProperty (paramId).toString();

        if (id == swingId)
            s.swing = clampSwing ((float) storedNumber (child.getProperty (paramValue)));
        else if (id == humanizeId)
            s.humanize = clampHumanize ((float) storedNumber (child.getProperty (paramValue)));
    }

    const auto block = parameters.getChildWithName (blockType);

    // A tree without the Groove child keeps the defaults for count-in and step velocity and is not
    // reported as damaged.
    if (! block.isValid())
        return read;

    // A missing property counts as its default; only a property that is present but is no number
    // counts as damage.
    const auto countIn = block.hasProperty (countInProperty) ? storedNumber (block.getProperty (countInProperty)) : 0.0;
    const auto velocity = block.hasProperty (stepVelocityProperty) ? storedNumber (block.getProperty (stepVelocityProperty))
                                                                    : (double) defaultStepVelocity;

    // Both values stay at their defaults even when only one of them is bad, because neither has
    // been written into the settings yet.
    if (std::isnan (countIn) || std::isnan (velocity))
    {
        read.problem = "The groove settings stored with the loop are damaged; count-in and step velocity are back at their defaults.";
        return read;
    }

    // Written as 1 or 0; any number from 0.5 up reads as on.
    s.countIn = countIn >= 0.5;
    // Limiting the value to a million before rounding keeps the result within int. Then 200.4
    // rounds to 200 and clamps to 127, and -3 clamps to 1.
    s.stepVelocity = clampStepVelocity ((int) std::lround (juce::jlimit (-1.0e6, 1.0e6, velocity)));
    return read;
}

void toParameters (const Settings& settings, juce::ValueTree& parameters)
{
    const auto setParameter = [&] (const char* id, float value)
    {
        // Reuses the child that already has this id, so saving again updates it instead of adding
        // another child.
        auto child = parameters.getChildWithProperty (paramId, juce::String (id));

        if (! child.isValid())
        {
            child = juce::ValueTree (paramType);
            child.setProperty (paramId, juce::String (id), nullptr);
            parameters.appendChild (child, nullptr);
        }

        child.setProperty (paramValue, value, nullptr);
    };

    setParameter (swingId, clampSwing (settings.swing));
    setParameter (humanizeId, clampHumanize (settings.humanize));

    auto block = parameters.getOrCreateChildWithName (blockType, nullptr);
    block.setProperty (countInProperty, settings.countIn ? 1 : 0, nullptr);
    block.setProperty (stepVelocityProperty, clampStepVelocity (settings.stepVelocity), nullptr);
}

void applyTo (rb_engine* engine, const Settings& settings)
{
    rb_set_swing (engine, clampSwing (settings.swing));
    rb_set_humanize (engine, clampHumanize (settings.humanize));
    rb_set_count_in (engine, settings.countIn ? 1 : 0);
}

juce::StringArray describe (const Settings& settings)
{
    juce::StringArray lines;

    // Compares the clamped values, so a stored value that clamps to the default adds no line.
    if (! juce::exactlyEqual (clampSwing (settings.swing), RB_SWING_DEFAULT))
        lines.add ("swing " + swingText (settings.swing));
    if (! juce::exactlyEqual (clampHumanize (settings.humanize), RB_HUMANIZE_DEFAULT))
        lines.add ("humanize " + humanizeText (settings.humanize));
    if (settings.countIn)
        lines.add ("count-in on");
    if (clampStepVelocity (settings.stepVelocity) != defaultStepVelocity)
        lines.add ("normal step velocity " + juce::String (clampStepVelocity (settings.stepVelocity)));

    return lines;
}
} // namespace rombel::groove
