#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include "GrooveSettings.h"
#include "KitSettings.h"
#include "rb_engine.h"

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
// The child of the parameter tree that holds the bank (Base64 of the engine's
// bank blob in "data") and the patterns' names ("name1" .. "name16"). A loop
// of one pattern of 32 steps and no song keeps no "data".
inline const juce::Identifier bankType { "Bank" };
inline const juce::Identifier bankDataProperty { "data" };
inline constexpr int patternNameLength = 16;
inline juce::Identifier patternNameProperty (int pattern) { return juce::Identifier ("name" + juce::String (pattern + 1)); }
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

    // The bank stored with the loop (every pattern, their lengths, the chain
    // and song mode), when there is one the engine accepts. Nothing means the
    // pattern alone: pattern 1 of 32 steps, no chain, song mode off.
    std::optional<std::vector<uint8_t>> bank() const;
    // Empty unless a bank is stored that the engine refuses; then a sentence
    // saying the patterns and the song could not be read.
    juce::String bankProblem() const;
    // Stores a bank (a bare pattern's parameters become the defaults first);
    // one that says nothing the pattern does not is stored as no bank. The
    // pattern stays the current pattern: set it too.
    void setBank (const std::vector<uint8_t>& bank);
    // Sets up an engine with the loop as its files hold it: the bank (when
    // there is one the engine accepts), then the pattern over its current
    // pattern. False when the engine refuses the pattern.
    bool loadInto (rb_engine* engine) const;
    // The name of pattern 0..15, up to 16 characters; empty when it has none.
    juce::String patternName (int index) const;
    // Names pattern 0..15 (control characters dropped, trimmed, cut to 16
    // characters); an empty name removes it.
    void setPatternName (int index, const juce::String& name);
};

// A pattern name as files keep it: no control characters, trimmed, at most
// 16 characters.
juce::String cleanPatternName (const juce::String& name);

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
