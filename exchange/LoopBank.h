#pragma once

#include <juce_core/juce_core.h>

#include "rb_engine.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace rombel
{
// What of a loop's bank a render or a MIDI file holds: the current pattern
// (as always before there were patterns), one chosen pattern, or the song.
struct ExportScope
{
    enum class Kind { currentPattern, pattern, song };

    Kind kind = Kind::currentPattern;
    int pattern = 0; // 0..15, with Kind::pattern

    static ExportScope current() { return {}; }
    static ExportScope song() { return { Kind::song, 0 }; }
    static ExportScope ofPattern (int index) { return { Kind::pattern, index }; }
};

// Sets up an engine as a file holds the loop: the bank, when there is one,
// then the pattern over its current pattern (the pattern wins). An empty
// bank is none; an empty pattern leaves the current one as it is. False when
// the engine refuses either; the engine may then hold the bank alone.
bool loadLoopInto (rb_engine* engine, const std::vector<uint8_t>& pattern,
                   const std::optional<std::vector<uint8_t>>& bank);

// Makes a stopped engine play what the scope asks: the current pattern with
// song mode off, the chosen pattern, or the song from its first entry. Fails
// for a pattern outside 0..15 and for a song whose chain is empty.
juce::Result applyScope (rb_engine* engine, const ExportScope& scope);

// The bank of a new engine (pattern 1 current, every length 32 steps, no chain).
const std::vector<uint8_t>& freshBank();

// Whether a bank says nothing its pattern does not: pattern 1 current, every
// length 32 steps, the other patterns empty, no chain, song mode off. Files
// keep no bank then, as before there were patterns. Bytes the engine refuses
// count as no bank at all.
bool bankIsPatternAlone (const std::vector<uint8_t>& bank);

// The engine's chain as the musician numbers it: "1 x2, 4 x1, 2 x4"; empty
// for an empty chain.
juce::String chainText (const rb_engine* engine);
} // namespace rombel
