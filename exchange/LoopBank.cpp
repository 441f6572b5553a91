/*
 * Sets up rb_engine instances from a loop's stored bytes and reports on what a bank holds.
 * loadLoopInto and applyScope are meant to run in turn: first the loop is loaded, then the scope
 * decides whether the current pattern, a chosen pattern or the song plays. freshBank and
 * bankIsPatternAlone let savers drop banks that add nothing to the pattern, and chainText renders
 * the song chain with numbers starting at 1.
 */
#include "LoopBank.h"
#include "PatternEngine.h"

namespace rombel
{
bool loadLoopInto (rb_engine* engine, const std::vector<uint8_t>& pattern,
                   const std::optional<std::vector<uint8_t>>& bank)
{
    // The bank goes in first so that the pattern loaded next overwrites its current pattern. A
    // refused bank returns false before the pattern is tried.
    if (bank.has_value() && ! bank->empty() && rb_load_bank (engine, bank->data(), bank->size()) == 0)
        return false;

    return pattern.empty() || rb_load (engine, pattern.data(), pattern.size()) == 1;
}

juce::Result applyScope (rb_engine* engine, const ExportScope& scope)
{
    switch (scope.kind)
    {
        case ExportScope::Kind::pattern:
            // With RB_PATTERN_COUNT at 16, index 16 fails with "there is no pattern 17 (patterns
            // are numbered 1 to 16)".
            if (scope.pattern < 0 || scope.pattern >= RB_PATTERN_COUNT)
                return juce::Result::fail ("there is no pattern " + juce::String (scope.pattern + 1)
                                           + " (patterns are numbered 1 to " + juce::String ((int) RB_PATTERN_COUNT) + ")");

            rb_select_pattern (engine, scope.pattern, 1); // ends song mode too
            return juce::Result::ok();

        case ExportScope::Kind::song:
            if (rb_chain_length (engine) == 0)
                return juce::Result::fail ("the song's chain is empty, so there is no song to play (add patterns to the chain first)");

            rb_set_song (engine, 0);
            rb_set_song (engine, 1); // stopped: its first entry's pattern becomes current
            return juce::Result::ok();

        case ExportScope::Kind::currentPattern:
        default:
            rb_set_song (engine, 0);
            return juce::Result::ok();
    }
}

const std::vector<uint8_t>& freshBank()
{
    // A function-local static, so the engine is built and saved once, on first call; the language
    // makes that first initialisation thread-safe.
    static const std::vector<uint8_t> bank = []
    {
        PatternEngine engine;
        return engine.saveBank();
    }();
    return bank;
}

bool bankIsPatternAlone (const std::vector<uint8_t>& bank)
{
    // Refused bytes count as no bank, so nothing is lost by keeping none.
    if (rb_check_bank (bank.data(), bank.size()) == 0)
        return true;

    // Read from the header of a bank the engine accepts (see rb_engine.h):
    // flags, current pattern, chain count, then the lengths and the counts.
    // Asked at every save, so no engine is made for it.
    const auto u16 = [&bank] (size_t at) { return (unsigned) bank[at] | ((unsigned) bank[at + 1] << 8); };

    if (bank[5] != 0 || bank[6] != 0 || u16 (8) != 0)
        return false;

    // Pattern 1 (p = 0) needs only a full length. From p = 1 on, the count read at 26 + 2p (28 for
    // p = 1) must also be zero.
    for (size_t p = 0; p < (size_t) RB_PATTERN_COUNT; ++p)
        if (bank[10 + p] != RB_STEP_COUNT || (p > 0 && u16 (26 + 2 * p) != 0))
            return false;

    return true;
}

juce::String chainText (const rb_engine* engine)
{
    juce::StringArray entries;

    for (int i = 0; i < rb_chain_length (engine); ++i)
    {
        int pattern = 0, repeats = 0;
        rb_chain_entry (engine, i, &pattern, &repeats);
        // Engine indices start at 0, so pattern 3 with 2 repeats reads "4 x2".
        entries.add (juce::String (pattern + 1) + " x" + juce::String (repeats));
    }

    return entries.joinIntoString (", ");
}
} // namespace rombel
