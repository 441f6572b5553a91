#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <optional>

#include "rb_engine.h"

// The kit as the rest of Rombel sees it: ten drums of six settings each, each
// setting a host parameter with a stable ID, a name, a range and a text, and
// the small kit file that carries a whole kit from one project to another.
//
// Values here are parameter values: a level switched off is levelOff, the
// lowest the parameter goes, where the engine takes anything below -60 dB.
namespace rombel::kit
{
inline constexpr int drumCount = RB_INSTRUMENT_COUNT;
inline constexpr int settingCount = RB_KIT_PARAM_COUNT;
inline constexpr int valueCount = RB_KIT_VALUE_COUNT;

// Every setting of every drum: drum d's setting s at [settingCount * d + s].
using Values = std::array<float, (size_t) valueCount>;

// The level parameter's lowest value, shown as "off".
inline constexpr float levelOff = -61.0f;

// Kit files: the engine's kit blob as it is, under this suffix.
inline constexpr const char* fileSuffix = ".rombelkit";
inline constexpr const char* filePattern = "*.rombelkit";

// The drums in the order the window shows them, top to bottom.
inline constexpr int drumOrder[drumCount] = { RB_KICK, RB_SNARE, RB_CLAP, RB_CL_HAT, RB_OP_HAT,
                                              RB_TOM_1, RB_TOM_2, RB_TOM_3, RB_CRASH, RB_RIDE };

// The drum's name as the window shows it: "KICK", "CL HAT" ...
const char* drumName (int drum);

// The host parameter's ID, fixed for good ("kick_tune", "clhat_mute" ...):
// saved sessions find their automation by it.
juce::String parameterId (int drum, int setting);
// The host parameter's name: "KICK tune", "CL HAT pan" ...
juce::String parameterName (int drum, int setting);
// The setting's own name: "tune", "decay", "level", "pan", "mute", "solo".
const char* settingName (int setting);

// Whether the setting is a switch (mute, solo).
bool isSwitch (int setting);
// The parameter's range: tune -12..12, decay 5..100, level levelOff..6,
// pan -1..1, switches 0..1.
juce::NormalisableRange<float> range (int setting);
float defaultValue (int setting);
// The value in range, NaN as the default; a level below -60 dB is levelOff.
float clampValue (int setting, float value);

// The value as the window and hosts show it: "-3.0 st", "40 %", "-6.0 dB",
// "off", "L30", "C", "R100", "on".
juce::String valueText (int setting, float value);
// Typed text back to a value, clamped into range ("-3", "-3 st", "40%",
// "-6 dB", "off", "L30", "C", "R100", "-30", "on", "1" ...); nothing for
// text that is no value of the setting (another setting's unit included).
std::optional<float> parseValueText (int setting, const juce::String& text);

// The kit everyone starts with.
Values defaults();
bool isDefault (const Values& values);

// The kit stored in a parameter tree, as the plug-in state and the app's
// settings hold it: settings it lacks, or holds as no number (NaN, text,
// no value), are the defaults, others clamped.
Values fromParameters (const juce::ValueTree& parameters);
// Writes the kit's values into a parameter tree of the plug-in's layout,
// adding the parameters it lacks.
void toParameters (const Values& values, juce::ValueTree& parameters);

// The engine's value for a parameter value: a level below -60 dB is off
// (-INFINITY); anything else as it is. Real-time safe.
float engineValue (int setting, float value);

// Sets an engine's kit to these values.
void applyTo (rb_engine* engine, const Values& values);

// One line per drum that is not at the defaults, in the window's order, e.g. "KICK: tune -3.0 st,
// level -6.0 dB, muted"; none for the default kit.
juce::StringArray describe (const Values& values);

// Kit files. The reason of a failure reads well after the file's name: "is
// not a Rombel kit", "is a kit of a newer version" ...
juce::Result readKitFile (const juce::File& file, Values& values);
juce::Result readKitData (const juce::MemoryBlock& data, Values& values);
juce::Result writeKitFile (const juce::File& file, const Values& values);
} // namespace rombel::kit
