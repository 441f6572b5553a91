// libFuzzer target for the MIDI file reader: the framework's MIDI file parser
// and our conversion into a loop, and into a song. Any input must be refused
// with a reason or give a loop (a song: a bank) the engine wrote whole, and
// every loop or song the reader makes must come back identical through export
// and import.
#include "MidiLoop.h"
#include "PatternEngine.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {
void require(bool condition) {
    if (!condition)
        std::abort();
}

// The loop being replaced: options and a tempo for files without one.
const std::vector<uint8_t> current{'V', 'L', 'R', 'M', 2, 0, 133, 0, 1, 1, 0, 5, 0, 9, 5};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Made once: an engine costs a millisecond to synthesize its sounds.
    static rombel::PatternEngine engine;

    for (const bool quantize : {false, true}) {
        rombel::MidiImport imported;
        const auto result = rombel::midiToLoop(data, size, current, quantize, imported, engine);

        if (result.failed()) {
            require(imported.pattern.empty() && result.getErrorMessage().isNotEmpty());
            continue;
        }

        const auto& pattern = imported.pattern;
        require(rb_check_pattern(pattern.data(), pattern.size()) == RB_PATTERN_COMPLETE);
        require(imported.hits >= 0 && imported.hits <= RB_MAX_EVENTS);
        require(pattern.size() == 11 + 4 * (size_t)imported.hits);
        require(!imported.tempo.has_value() || (*imported.tempo >= 40 && *imported.tempo <= 240));
        require(imported.otherNotes >= 0 && imported.afterLoop >= 0 && imported.merged >= 0 && imported.overLimit >= 0);

        const auto exported = rombel::loopToMidiData(pattern, 1);
        rombel::MidiImport again;
        require(rombel::midiToLoop(exported.getData(), exported.getSize(), pattern, false, again, engine).wasOk());
        require(again.pattern == pattern);
    }

    for (const bool quantize : {false, true}) {
        rombel::MidiSongImport song;
        const auto result = rombel::midiToSong(data, size, current, quantize, song, engine);

        if (result.failed()) {
            require(song.bank.empty() && result.getErrorMessage().isNotEmpty());
            continue;
        }

        require(rb_check_bank(song.bank.data(), song.bank.size()) == 1);
        require(rb_check_pattern(song.pattern.data(), song.pattern.size()) == RB_PATTERN_COMPLETE);
        require(song.patterns >= 1 && song.patterns <= RB_PATTERN_COUNT);
        require(song.chainEntries >= 1 && song.chainEntries <= RB_CHAIN_MAX);
        require(song.pieces >= song.chainEntries && song.pieces <= RB_CHAIN_MAX * RB_REPEAT_MAX);
        require((song.piecesOverPatterns > 0 || song.piecesOverChain > 0) == song.notFitted().isNotEmpty());

        // Its MIDI file, when one is written quickly, reads back as the same song.
        if ((double)song.pieces * song.hits > 20000.0)
            continue;

        juce::MemoryBlock exported;
        const auto songOnly = rombel::ExportScope::song();
        require(rombel::loopToMidiData(song.pattern, song.bank, songOnly, 1, RB_SWING_DEFAULT, exported).wasOk());
        rombel::MidiSongImport again;
        require(rombel::midiToSong(exported.getData(), exported.getSize(), song.pattern, false, again, engine).wasOk());
        require(again.bank == song.bank && again.pattern == song.pattern);
    }

    return 0;
}
