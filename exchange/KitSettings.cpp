/*
 * Holds the drum kit as a flat array of settings and moves it between the parameter tree, typed
 * text, the engine and kit files. The value for drum d and setting s sits at settingCount * d + s.
 * The parameter-ID table, applyTo and the kit blob all walk the values in this same order.
 * clampValue guards every path: each value read from a tree, text or blob, and each value stored
 * or sent, passes through it. As a result NaN becomes the default, switches become 0 or 1, and a
 * level below the engine's minimum becomes levelOff, which engineValue then turns into minus
 * infinity for the engine.
 */
#include "KitSettings.h"
#include "SafeFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace rombel::kit
{
namespace
{
// Indexed by drum and setting number. The IDs form the parts of each stored parameter ID, so
// changing them would stop old trees from matching.
constexpr const char* drumNames[drumCount] = { "KICK", "SNARE", "CL HAT", "OP HAT", "TOM 1",
                                               "TOM 2", "TOM 3", "CLAP", "CRASH", "RIDE" };
constexpr const char* drumIds[drumCount] = { "kick", "snare", "clhat", "ophat", "tom1",
                                             "tom2", "tom3", "clap", "crash", "ride" };
constexpr const char* settingNames[settingCount] = { "tune", "decay", "level", "pan", "mute", "solo" };

const juce::Identifier paramType { "PARAM" };
const juce::Identifier paramId { "id" };
const juce::Identifier paramValue { "value" };

// Far larger than a kit file; anything bigger is not one.
constexpr juce::int64 maxKitFileBytes = 64 * 1024;

bool validDrum (int drum) { return drum >= 0 && drum < drumCount; }
bool validSetting (int setting) { return setting >= 0 && setting < settingCount; }

// A kit blob's value back to a parameter value.
float fromEngine (int setting, float value)
{
    // The negated comparison also sends NaN to levelOff. A blob level of minus infinity or NaN
    // therefore comes back as off.
    return setting == RB_KIT_LEVEL && ! (value >= RB_KIT_LEVEL_MIN) ? levelOff : value;
}

// A number as typed or stored: an optional sign, digits with at most one
// point, and an exponent; nothing for any other text ("", "-", "1.2.3",
// "nan", "inf", "3x").
std::optional<double> plainNumber (const juce::String& text)
{
    // The bounds check lets the index reach the end of the text without treating anything there as
    // a digit.
    const auto isDigit = [&text] (int i) { return i < text.length() && juce::CharacterFunctions::isDigit (text[i]); };
    int i = 0, digits = 0;

    if (text[0] == '+' || text[0] == '-')
        ++i;

    for (; isDigit (i); ++i)
        ++digits;

    if (text[i] == '.')
        for (++i; isDigit (i); ++i)
            ++digits;

    // Needs a digit before or after the point, so "-", "." and "+." fail here.
    if (digits == 0)
        return {};

    // An exponent needs at least one digit after its optional sign: "1e5" passes, while "1e" and
    // "1e+" fail.
    if (text[i] == 'e' || text[i] == 'E')
    {
        ++i;

        if (text[i] == '+' || text[i] == '-')
            ++i;

        if (! isDigit (i))
            return {};

        while (isDigit (i))
            ++i;
    }

    // Anything left over rejects the text: for "1.2.3" the scan stops at the second point, and for
    // "3x" it stops at the letter.
    if (i != text.length())
        return {};

    const auto value = text.getDoubleValue();
    // Digits can still overflow, as in "1e999", and that result is refused.
    return std::isfinite (value) ? std::optional<double> (value) : std::nullopt;
}

// Typed text as a number, with one of the setting's units (or none) after it.
std::optional<float> numberWithUnit (const juce::String& typed, std::initializer_list<const char*> units)
{
    const auto text = typed.trim();
    // The number is the longest leading run of signs, digits, points and exponent letters. The
    // rest, trimmed, must be empty or match one of the units in any case, so "-3.5 st" and
    // "-3.5st" both split into "-3.5" and "st".
    const auto number = text.initialSectionContainingOnly ("+-0123456789.eE");
    const auto unit = text.substring (number.length()).trim();

    if (unit.isNotEmpty() && std::none_of (units.begin(), units.end(), [&unit] (const char* u) { return unit.equalsIgnoreCase (u); }))
        return {};

    // The leading run can still be malformed, such as "1-2", which plainNumber refuses.
    const auto value = plainNumber (number);

    if (! value.has_value())
        return {};

    // Far outside every range, so that clamping makes no difference.
    return (float) juce::jlimit (-1.0e6, 1.0e6, *value);
}

// A stored parameter value: a number, or text holding one (as an XML
// attribute does); NaN for anything else.
float storedNumber (const juce::var& value)
{
    // Stored text gets the same strict check as a typed number, but no unit is allowed; booleans
    // give 0 or 1.
    if (value.isString())
        return (float) plainNumber (value.toString().trim()).value_or (std::numeric_limits<double>::quiet_NaN());

    if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        return (float) (double) value;

    return std::numeric_limits<float>::quiet_NaN();
}

// The index of a setting in Values for its parameter ID, or -1.
int indexOfParameter (const juce::String& id)
{
    // Built once, on first use. Entry i is the ID for drum i / settingCount and setting i %
    // settingCount, which matches the layout of Values, so the index found is the value's
    // position.
    static const auto ids = []
    {
        std::array<juce::String, (size_t) valueCount> all;

        for (int i = 0; i < valueCount; ++i)
            all[(size_t) i] = parameterId (i / settingCount, i % settingCount);

        return all;
    }();

    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == id)
            return (int) i;

    return -1;
}
} // namespace

// Numbers out of range give an empty name instead of indexing past the table.
const char* drumName (int drum) { return validDrum (drum) ? drumNames[drum] : ""; }
const char* settingName (int setting) { return validSetting (setting) ? settingNames[setting] : ""; }

juce::String parameterId (int drum, int setting)
{
    // An invalid drum falls back to drum 0's ID, and an invalid setting leaves the part after the
    // underscore empty.
    return juce::String (drumIds[validDrum (drum) ? drum : 0]) + "_" + settingName (setting);
}

juce::String parameterName (int drum, int setting)
{
    return juce::String (drumName (drum)) + " " + settingName (setting);
}

float engineValue (int setting, float value)
{
    // Every level below the engine's minimum, including levelOff, is sent to the engine as minus
    // infinity.
    return setting == RB_KIT_LEVEL && value < RB_KIT_LEVEL_MIN ? -INFINITY : value;
}

bool isSwitch (int setting) { return setting == RB_KIT_MUTE || setting == RB_KIT_SOLO; }

juce::NormalisableRange<float> range (int setting)
{
    switch (setting)
    {
        case RB_KIT_TUNE:  return { RB_KIT_TUNE_MIN, RB_KIT_TUNE_MAX, 0.01f };
        case RB_KIT_DECAY: return { RB_KIT_DECAY_MIN, RB_KIT_DECAY_MAX, 0.1f };
        // The level range starts at levelOff, not at the engine's minimum, so the off value lies
        // inside the parameter's range.
        case RB_KIT_LEVEL: return { levelOff, RB_KIT_LEVEL_MAX, 0.1f };
        case RB_KIT_PAN:   return { RB_KIT_PAN_MIN, RB_KIT_PAN_MAX, 0.01f };
        // Mute, solo and any unknown setting run from 0 to 1 in steps of 1.
        default:           return { 0.0f, 1.0f, 1.0f };
    }
}

float defaultValue (int setting)
{
    switch (setting)
    {
        case RB_KIT_TUNE:  return RB_KIT_TUNE_DEFAULT;
        case RB_KIT_DECAY: return RB_KIT_DECAY_DEFAULT;
        case RB_KIT_LEVEL: return RB_KIT_LEVEL_DEFAULT;
        case RB_KIT_PAN:   return RB_KIT_PAN_DEFAULT;
        // Switches default to off.
        default:           return 0.0f;
    }
}

float clampValue (int setting, float value)
{
    // NaN is handled first because it fails every comparison below.
    if (std::isnan (value))
        return defaultValue (setting);

    // Switches snap at the half: 0.4 gives 0, and 0.7 gives 1.
    if (isSwitch (setting))
        return value >= 0.5f ? 1.0f : 0.0f;

    // Every level under the minimum becomes the same off value, so off is always stored the same
    // way.
    if (setting == RB_KIT_LEVEL && value < RB_KIT_LEVEL_MIN)
        return levelOff;

    const auto r = range (setting);
    return juce::jlimit (r.start, r.end, value) + 0.0f; // + 0: no "-0.0"
}

juce::String valueText (int setting, float value)
{
    value = clampValue (setting, value);

    switch (setting)
    {
        case RB_KIT_TUNE:
        {
            // Prints one decimal. Values just below zero would print "-0.0" and are shown as
            // "0.0". A plus sign appears only from 0.05 up, where the text reads at least "0.1":
            // 2.34 gives "+2.3 st".
            const auto text = juce::String (value, 1);
            return (value >= 0.05f ? "+" : "") + (text == "-0.0" ? juce::String ("0.0") : text) + " st";
        }
        case RB_KIT_DECAY: return juce::String (juce::roundToInt (value)) + " %";
        case RB_KIT_LEVEL:
        {
            if (value < RB_KIT_LEVEL_MIN)
                return "off";

            const auto text = juce::String (value, 1);
            return (value >= 0.05f ? "+" : "") + (text == "-0.0" ? juce::String ("0.0") : text) + " dB";
        }
        case RB_KIT_PAN:
        {
            // Pan runs from -1 to 1 and is shown as a rounded percentage towards one side: -0.3
            // gives "L30", and 0.004 rounds to 0 and gives "C".
            const auto percent = juce::roundToInt (value * 100.0f);

            if (percent == 0)
                return "C";

            return (percent < 0 ? "L" : "R") + juce::String (std::abs (percent));
        }
        default: return value >= 0.5f ? "on" : "off";
    }
}

std::optional<float> parseValueText (int setting, const juce::String& typed)
{
    const auto text = typed.trim();

    // Unknown settings and empty text give nothing. Every number found is clamped to its setting
    // before it is returned.
    if (! validSetting (setting) || text.isEmpty())
        return {};

    const auto clamped = [setting] (std::optional<float> value)
    {
        return value.has_value() ? std::optional<float> (clampValue (setting, *value)) : std::nullopt;
    };

    switch (setting)
    {
        case RB_KIT_TUNE:  return clamped (numberWithUnit (text, { "st", "semitone", "semitones" }));
        case RB_KIT_DECAY: return clamped (numberWithUnit (text, { "%" }));
        case RB_KIT_LEVEL:
        {
            // The words for off are checked, in any case, before any number is tried.
            for (const auto* off : { "off", "-inf", "-inf dB" })
                if (text.equalsIgnoreCase (off))
                    return levelOff;

            return clamped (numberWithUnit (text, { "dB" }));
        }
        case RB_KIT_PAN:
        {
            for (const auto* centre : { "C", "centre", "center" })
                if (text.equalsIgnoreCase (centre))
                    return 0.0f;

            // The text is not empty here, so text[0] is its first character.
            const auto side = juce::CharacterFunctions::toUpperCase (text[0]);

            if (side == 'L' || side == 'R')
            {
                // What follows the side is read as a percentage: "L30" gives -0.3 and "R 100 %"
                // gives 1. "L" alone has no digits and gives nothing.
                const auto amount = text.substring (1).trim();

                // "L30", "R100": a side and how far, unsigned.
                if (amount.startsWithChar ('-') || amount.startsWithChar ('+'))
                    return {};

                const auto percent = numberWithUnit (amount, { "%" });
                return clamped (percent.has_value() ? std::optional<float> ((side == 'L' ? -*percent : *percent) / 100.0f)
                                                    : std::nullopt);
            }

            // A plain number is a percentage, negative to the left.
            const auto percent = numberWithUnit (text, { "%" });
            // A plain -25 gives -0.25, a quarter to the left. Numbers beyond 100 clamp to the full
            // side.
            return clamped (percent.has_value() ? std::optional<float> (*percent / 100.0f) : std::nullopt);
        }
        default:
        {
            // Only these words are accepted for a switch, so "1.0" and "2" are refused.
            for (const auto* on : { "on", "1", "yes", "true" })
                if (text.equalsIgnoreCase (on))
                    return 1.0f;

            for (const auto* off : { "off", "0", "no", "false" })
                if (text.equalsIgnoreCase (off))
                    return 0.0f;

            return {};
        }
    }
}

Values defaults()
{
    Values values {};

    for (int d = 0; d < drumCount; ++d)
        for (int s = 0; s < settingCount; ++s)
            values[(size_t) (settingCount * d + s)] = defaultValue (s);

    return values;
}

bool isDefault (const Values& values)
{
    return values == defaults();
}

Values fromParameters (const juce::ValueTree& parameters)
{
    // Starts from the defaults, so a setting absent from the tree keeps its default. IDs that
    // match no setting are ignored. A stored value that is no number becomes the default through
    // clampValue.
    auto values = defaults();

    for (const auto& child : parameters)
    {
        if (! child.hasType (paramType))
            continue;

        const auto index = indexOfParameter (child.getProperty (paramId).toString());

        // index % settingCount gives the setting of the value at that position.
        if (index >= 0)
            values[(size_t) index] = clampValue (index % settingCount, storedNumber (child.getProperty (paramValue)));
    }

    return values;
}

void toParameters (const Values& values, juce::ValueTree& parameters)
{
    for (int d = 0; d < drumCount; ++d)
    {
        for (int s = 0; s < settingCount; ++s)
        {
            const auto id = parameterId (d, s);
            // Reuses the existing child for this ID, so saving twice updates it in place.
            auto child = parameters.getChildWithProperty (paramId, id);

            if (! child.isValid())
            {
                child = juce::ValueTree (paramType);
                child.setProperty (paramId, id, nullptr);
                parameters.appendChild (child, nullptr);
            }

            child.setProperty (paramValue, clampValue (s, values[(size_t) (settingCount * d + s)]), nullptr);
        }
    }
}

void applyTo (rb_engine* engine, const Values& values)
{
    for (int d = 0; d < drumCount; ++d)
        for (int s = 0; s < settingCount; ++s)
            rb_set_kit (engine, d, s, engineValue (s, clampValue (s, values[(size_t) (settingCount * d + s)])));
}

juce::StringArray describe (const Values& values)
{
    juce::StringArray lines;

    // drumOrder sets the order of the lines; each line still reads its values by drum number.
    for (const auto d : drumOrder)
    {
        juce::StringArray changed;

        for (int s = 0; s < settingCount; ++s)
        {
            const auto value = clampValue (s, values[(size_t) (settingCount * d + s)]);

            // Only settings that differ from their default after clamping produce text, and a drum
            // with none produces no line.
            if (juce::exactlyEqual (value, defaultValue (s)))
                continue;

            if (s == RB_KIT_MUTE)
                changed.add ("muted");
            else if (s == RB_KIT_SOLO)
                changed.add ("soloed");
            else
                changed.add (juce::String (settingName (s)) + " " + valueText (s, value));
        }

        if (! changed.isEmpty())
            lines.add (juce::String (drumName (d)) + ": " + changed.joinIntoString (", "));
    }

    return lines;
}

juce::Result readKitData (const juce::MemoryBlock& data, Values& values)
{
    const auto* bytes = static_cast<const uint8_t*> (data.getData());
    const auto size = data.getSize();

    // The checks run from the cheapest to the engine's decode: empty, then the four-byte tag, then
    // the version.
    if (size == 0)
        return juce::Result::fail ("it is empty");

    if (size < 4 || std::memcmp (bytes, "VLRK", 4) != 0)
        return juce::Result::fail ("it is not a Rombel kit");

    // Bytes 4 and 5 hold the version, low byte first, and any version above 1 is refused. A blob
    // of four or five bytes skips this check and is left to the decoder.
    if (size >= 6 && (bytes[4] | (bytes[5] << 8)) > 1)
        return juce::Result::fail ("it is a kit of a newer version of Rombel");

    // Decodes into a local array first, so a failed decode leaves the caller's values untouched.
    float engineValues[valueCount];

    if (rb_kit_decode (bytes, size, engineValues) == 0)
        return juce::Result::fail ("it is a damaged or cut-short kit");

    for (int i = 0; i < valueCount; ++i)
        values[(size_t) i] = clampValue (i % settingCount, fromEngine (i % settingCount, engineValues[i]));

    return juce::Result::ok();
}

juce::Result readKitFile (const juce::File& file, Values& values)
{
    juce::MemoryBlock data;
    // The read is capped at maxKitFileBytes, and any failure it reports is returned unchanged.
    const auto read = readFileLimited (file, maxKitFileBytes, data);

    if (read.failed())
        return read;

    return readKitData (data, values);
}

juce::Result writeKitFile (const juce::File& file, const Values& values)
{
    float engineValues[valueCount];

    // Uses the same clamping and level conversion as applyTo, so the file holds what the engine
    // would be given.
    for (int i = 0; i < valueCount; ++i)
        engineValues[i] = engineValue (i % settingCount, clampValue (i % settingCount, values[(size_t) i]));

    uint8_t blob[RB_KIT_MAX_BYTES];
    // The buffer is sized for the largest encoded kit, and only the length rb_kit_encode returns
    // is written.
    const auto size = rb_kit_encode (engineValues, blob, sizeof (blob));
    return writeFileSafely (file, blob, size);
}
} // namespace rombel::kit
