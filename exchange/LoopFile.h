#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include "GrooveSettings.h"
#include "KitSettings.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace rombel
{
// The names of the plug-in's state, shared by the processor and the files.
namespace state
{
// Type of the parameter tree and root element of the state's XML.
inline const juce::Identifier rootType { "Rombel" };
// Root attribute holding the pattern blob as Base64 text.
inline const juce::Identifier patternProperty { "pattern" };
// The volume parameter, its default and range.
inline constexpr const char* volumeId = "volume";
inline constexpr float defaultVolume = 1.0f;
inline constexpr float maxVolume = 1.4f;
// The standalone app's key for the state in its settings file.
inline constexpr const char* settingsKey = "filterState";
} // namespace state

// The plug-in's state blob: the framework's XML-in-binary container ("VC2!")
// holding the parameter tree, with the pattern blob as Base64 text in its
// `pattern` attribute. The tree itself is not changed.
juce::MemoryBlock createStateBlob (juce::ValueTree parameters, const std::vector<uint8_t>& pattern);

struct StateContents
{
    // The parameter tree without the pattern attribute.
    juce::ValueTree parameters;
    // The decoded pattern bytes, when the attribute held valid, non-empty Base64.
    std::optional<std::vector<uint8_t>> pattern;
};

// Reads a state blob; nothing for a blob that is not a Rombel state (too
// short, another container or root element, unparsable or absurdly nested
// XML). The pattern bytes are not judged here.
std::optional<StateContents> parseStateBlob (const void* data, size_t size);

// A loop as Rombel's files hold it.
struct Loop
{
    // A pattern blob in the engine's format; empty stands for a new engine's
    // loop (tempo 100, no hits, metronome and quantize on).
    std::vector<uint8_t> pattern;
    // The parameter tree stored with the loop; invalid for a bare pattern.
    juce::ValueTree parameters;

    // The stored volume, when the file holds one.
    std::optional<float> storedVolume() const;
    // The volume to play the loop at: the stored one, else 1.0.
    float volume() const { return storedVolume().value_or (state::defaultVolume); }

    // The kit stored with the loop; the default kit for a bare pattern or a
    // state saved before there was a kit.
    rombel::kit::Values kit() const { return rombel::kit::fromParameters (parameters); }
    // Stores a kit in the parameters (a bare pattern's become the defaults first).
    void setKit (const rombel::kit::Values& values);

    // The groove stored with the loop (swing, humanize, count-in, step
    // velocity); the defaults for a bare pattern or an older state.
    rombel::groove::Settings groove() const { return rombel::groove::fromParameters (parameters).settings; }
    // Stores a groove in the parameters (a bare pattern's become the defaults first).
    void setGroove (const rombel::groove::Settings& settings);
};

enum class LoopFileKind
{
    state,    // "Save current state..." of the app, or a host's plug-in state
    settings, // the app's settings file, with the state it keeps at closing
    pattern   // a bare pattern blob
};

// Reads any file Rombel writes. The reason of a failure reads well after the
// file's name: "not a file Rombel writes", "a damaged state file" ...
// A loop cut short or with damaged records is refused, never repaired.
juce::Result readLoopFile (const juce::File& file, Loop& loop, LoopFileKind* kind = nullptr);
juce::Result readLoopData (const juce::MemoryBlock& data, Loop& loop, LoopFileKind* kind = nullptr);

// A state with the default parameters, as a fresh plug-in saves it.
juce::ValueTree defaultParameters();

// Writes a state file of the loop (with its parameters, or the defaults when
// it has none) that "Load a saved state..." and the plug-ins accept.
juce::Result writeStateFile (const juce::File& file, const Loop& loop);
} // namespace rombel
