// rombel: the loop of any file Rombel writes, shown, exported to MIDI,
// rendered to WAV, or built from a MIDI file, from a shell.
//
// Exit status: 0 done, 1 a file could not be read or written (one line on
// stderr says which and why; no output file is left), 2 wrong usage.
#include "AudioRender.h"
#include "LoopFile.h"
#include "MidiLoop.h"
#include "PatternEngine.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <new>
#include <optional>

namespace
{
// main maps UsageError to exitUsage, and FileProblem and std::bad_alloc to exitFileProblem; each
// command returns exitOk.
constexpr int exitOk = 0, exitFileProblem = 1, exitUsage = 2;

// Printed by run for "--help", "-h" or "help" when no known command name follows.
const char* const overview = R"(usage: rombel COMMAND FILE [OPTIONS]

Shows, exports, renders and imports velmora Rombel loops. FILE is any file
Rombel writes: a state file from "Save current state...", the app's settings
file (~/.config/velmora Rombel.settings, the loop the app keeps), or a bare
pattern.

commands:
  info FILE                    tempo, options, volume, steps, kit, groove,
                               patterns and song
  export-midi FILE -o OUT.mid  the loop (or a pattern, or the song) as a
                               Standard MIDI File
  render FILE -o OUT.wav       the loop (or a pattern, or the song) as it
                               sounds, in a WAV file
  import-midi IN.mid -o OUT    a state file with the MIDI file's drums as
                               loop, or as a song of patterns

'rombel COMMAND --help' tells more. Output files are written whole or not at
all. Nothing is printed on success unless -v is given.
)";

// What each command takes beyond its input file: option name to whether it has a value.
struct Command
{
    // Printed for "rombel COMMAND --help" or "rombel help COMMAND".
    const char* help;
    // Keys are the spellings parse looks up; "--output" is looked up as "-o", and -v/--verbose are
    // accepted for every command without being listed here.
    std::map<juce::String, bool> options;
    // When true, parse rejects a missing or empty -o.
    bool needsOutput;
};

// Built once on first use and shared by run, parse's caller and main's usage hint.
const std::map<juce::String, Command>& commands()
{
    static const std::map<juce::String, Command> table {
        { "info", { R"(usage: rombel info FILE [-v]

Prints the loop's tempo, metronome, quantize, volume (when the file holds
one), number of hits, and its 32 steps (sixteenth notes over two bars) as a
row of text per drum: x marks a step with a hit. Under "Kit:" follow the
drums whose kit settings (tune, decay, level, pan, mute, solo) are not the
defaults, when there are any, and under "Groove:" the swing, humanize,
count-in and normal step velocity that are not. When the file holds more than
one pattern of 32 steps, "Patterns:" lists them (number, name, length in
steps, hits, and hits past the pattern's end) and "Song:" the chain, each
entry a pattern and its repeats, and whether song mode is on.
)", {}, false } },
        { "export-midi", { R"(usage: rombel export-midi FILE -o OUT.mid [--passes N] [--pattern N | --song]
                         [-v]

Writes the loop as a Standard MIDI File: format 0, 96 ticks per quarter note,
the tempo and a 4/4 time signature at the start, every hit a note on MIDI
channel 10 in the General MIDI drum map, so a DAW plays it with any drum kit.
A swung loop is written at 960 ticks per quarter note with every note where
the swing plays it; humanize is left to the DAW.

  -o OUT.mid     the file to write
  --passes N     the loop N times in a row, 1 to 1000 (default 1)
  --pattern N    pattern N (1 to 16) instead of the current pattern, at its
                 own length
  --song         the song instead: every entry of the chain, its pattern as
                 many times as the entry repeats, one after another
  -v             say what was written
)", { { "-o", true }, { "--passes", true }, { "--pattern", true }, { "--song", false } }, true } },
        { "render", { R"(usage: rombel render FILE -o OUT.wav [--passes N] [--seamless] [--rate HZ]
                    [--format 16|24|float] [--click] [--pattern N | --song] [-v]

Renders the loop as it sounds, with the engine the app plays with, at the
loop's tempo, stored volume, kit (tuning, decay, levels, pans, mute and solo)
and groove (swing and humanize, as from a start of the app's transport; never
the count-in), into a stereo WAV file. The same file always renders the same.
The loop plays from its start and its last hits ring out, unless --seamless
is given.

  -o OUT.wav     the file to write
  --passes N     the loop N times in a row, 1 to 1000 (default 1)
  --seamless     exactly N loops long, taken after the loop has gone round
                 once, so that the file loops without a click
  --rate HZ      sample rate, 8000 to 384000 (default 48000)
  --format F     16 or 24 (bit PCM) or float (32-bit) (default 24)
  --click        include the metronome
  --pattern N    pattern N (1 to 16) instead of the current pattern; a pass
                 is its own length
  --song         the song instead, in song mode from the chain's first entry;
                 a pass is the whole chain once
  -v             say what was written
)", { { "-o", true }, { "--passes", true }, { "--seamless", false }, { "--rate", true },
      { "--format", true }, { "--click", false }, { "--pattern", true }, { "--song", false } }, true } },
        { "import-midi", { R"(usage: rombel import-midi IN.mid -o OUT [--quantize] [--into FILE] [--song] [-v]

Reads a Standard MIDI File (format 0 or 1) and writes a state file with its
drum notes as the loop, which the app's "Load a saved state..." and the
plug-ins accept. Note-ons on any channel are read through the General MIDI
drum map; other notes and hits after the first two bars are left out, and the
tempo at the file's start becomes the loop's tempo (40 to 240 BPM).

  -o OUT         the state file to write
  --quantize     round the hits to sixteenth notes
  --into FILE    keep the volume, kit, tempo (if IN.mid has none), metronome
                 and quantize settings of this state, settings or pattern file
  --song         read the whole file as a song: cut into two-bar pieces, each
                 a pattern (identical pieces share one, 16 at most), the chain
                 following the file (a run of one piece is one entry with
                 repeats, 256 entries at most), song mode on; what does not
                 fit is left out and said on stderr
  -v             say what was read
)", { { "-o", true }, { "--quantize", false }, { "--into", true }, { "--song", false } }, true } },
    };
    return table;
}

// Thrown for a bad command line; main prints it with a pointer to --help and exits with exitUsage.
struct UsageError
{
    juce::String message;
};

// Thrown when an input cannot be read or an output cannot be written; main prints the message as
// is and exits with exitFileProblem.
struct FileProblem
{
    juce::String message;
};

struct Arguments
{
    juce::String command;
    juce::String input;
    // Canonical option name to its value; a flag is stored with an empty value, so has() tests
    // presence, not value.
    std::map<juce::String, juce::String> options;
    bool verbose = false;

    bool has (const juce::String& name) const { return options.count (name) != 0; }
};

// Everything after the command: one input file, the command's options (with
// their values as "--name VALUE" or "--name=VALUE"), -v and --help.
Arguments parse (const juce::String& commandName, const Command& command, const juce::StringArray& args)
{
    Arguments parsed;
    parsed.command = commandName;

    for (int i = 0; i < args.size(); ++i)
    {
        auto arg = args[i];
        juce::String value;
        bool hasInlineValue = false;

        // Only "--" options may carry an inline value: "--passes=4" splits into "--passes" and
        // "4", while "-o=x" stays whole and is reported as an unknown option.
        if (arg.startsWith ("--") && arg.containsChar ('='))
        {
            value = arg.fromFirstOccurrenceOf ("=", false, false);
            arg = arg.upToFirstOccurrenceOf ("=", false, false);
            hasInlineValue = true;
        }

        // Checked before the command's options, so -v works even for info, whose option map is
        // empty.
        if (arg == "-v" || arg == "--verbose")
        {
            parsed.verbose = true;
            continue;
        }

        // A lone "-" is not an option; it falls through and is taken as the input file name.
        if (arg.startsWithChar ('-') && arg != "-")
        {
            // "--output" is mapped to "-o" before lookup, so both spellings share one entry and
            // the duplicate check below catches "-o a --output b".
            const auto option = command.options.find (arg == "--output" ? juce::String ("-o") : arg);

            if (option == command.options.end())
                throw UsageError { "unknown option " + arg.quoted ('\'') };

            const auto name = option->first;

            if (parsed.has (name))
                throw UsageError { name + " is given twice" };

            // A value-taking option without an inline value takes the next argument whatever it
            // looks like, so "-o -v" makes "-v" the output file.
            if (option->second && ! hasInlineValue)
            {
                if (i + 1 >= args.size())
                    throw UsageError { name + " needs a value" };

                value = args[++i];
            }
            else if (! option->second && hasInlineValue)
            {
                throw UsageError { name + " takes no value" };
            }

            parsed.options[name] = value;
            continue;
        }

        // Any argument not starting with '-' (or a lone "-") is the input file, and only one is
        // allowed.
        if (parsed.input.isNotEmpty())
            throw UsageError { "one input file only; " + arg.quoted ('\'') + " is one too many" };

        parsed.input = arg;
    }

    if (parsed.input.isEmpty())
        throw UsageError { "no input file given" };

    // operator[] also covers "-o" being absent (it inserts an empty entry), so a missing -o and an
    // empty "--output=" both fail here.
    if (command.needsOutput && parsed.options["-o"].isEmpty())
        throw UsageError { "no output file given (-o FILE)" };

    return parsed;
}

// Returns fallback when the option is absent. Otherwise only digits are accepted after trimming,
// so "-3", "+3" and "2.5" are usage errors, and more than 9 digits is refused before getIntValue
// could overflow an int. For example, "--passes 0" is below low 1 and fails.
int wholeNumber (const Arguments& args, const juce::String& name, int fallback, int low, int high)
{
    if (! args.has (name))
        return fallback;

    const auto text = args.options.at (name).trim();

    if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 9
        || text.getIntValue() < low || text.getIntValue() > high)
        throw UsageError { name + " takes a whole number from " + juce::String (low) + " to " + juce::String (high) };

    return text.getIntValue();
}

juce::File fileOf (const juce::String& path)
{
    // A relative path is taken against the current working directory.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// Turns a failed read into a FileProblem prefixed with the path; kind is filled only when the
// caller passes one.
rombel::Loop readLoop (const juce::String& path, rombel::LoopFileKind* kind = nullptr)
{
    rombel::Loop loop;
    const auto result = rombel::readLoopFile (fileOf (path), loop, kind);

    if (result.failed())
        throw FileProblem { path + ": " + result.getErrorMessage() };

    return loop;
}

// What --pattern N or --song ask for; the current pattern without them.
rombel::ExportScope scopeOf (const Arguments& args)
{
    // Checked before any file is read, so a usage error is reported ahead of any file problem.
    if (args.has ("--pattern") && args.has ("--song"))
        throw UsageError { "--pattern and --song cannot be given together" };

    if (args.has ("--song"))
        return rombel::ExportScope::song();

    if (args.has ("--pattern"))
        return rombel::ExportScope::ofPattern (wholeNumber (args, "--pattern", 1, 1, RB_PATTERN_COUNT) - 1);

    return rombel::ExportScope::current();
}

// The loop's bank for what the scope asks; a bank the engine refuses is a
// file problem unless the current pattern alone is asked for.
std::optional<std::vector<uint8_t>> bankFor (const rombel::Loop& loop, const juce::String& path, const rombel::ExportScope& scope)
{
    // For the current pattern alone a damaged bank is passed over, and loop.bank() is returned as
    // it stands.
    if (scope.kind != rombel::ExportScope::Kind::currentPattern)
        if (loop.bankProblem().isNotEmpty())
            throw FileProblem { path + ": its patterns and song are damaged and could not be read" };

    return loop.bank();
}

// Sets up the engine with the loop as the scope asks; a song of an empty
// chain is the input file's problem.
void checkScope (rb_engine* engine, const rombel::Loop& loop, const std::optional<std::vector<uint8_t>>& bank,
                 const juce::String& path, const rombel::ExportScope& scope)
{
    // The loop goes in first, then applyScope picks what the scope asks for; its failure (such as
    // a song with an empty chain) is blamed on the input file.
    rombel::loadLoopInto (engine, loop.pattern, bank);

    if (const auto ready = rombel::applyScope (engine, scope); ready.failed())
        throw FileProblem { path + ": " + ready.getErrorMessage() };
}

void checkWritten (const juce::String& path, const juce::Result& result)
{
    if (result.failed())
        throw FileProblem { "cannot write " + path + ": " + result.getErrorMessage() };
}

//==============================================================================
int info (const Arguments& args)
{
    // Indexed by kind's numeric value, so its order follows LoopFileKind's.
    static const char* const kinds[] = { "state file", "settings file", "pattern" };

    rombel::LoopFileKind kind;
    const auto loop = readLoop (args.input, &kind);

    rombel::PatternEngine engine;
    // The pattern is loaded first, so the engine holds the loop even when the file has no usable
    // bank; with a bank, loadInto then puts the whole loop into the engine.
    engine.load (loop.pattern);
    auto* rb = engine.get();
    const auto bank = loop.bank();

    if (bank.has_value())
        loop.loadInto (rb);

    juce::String text;
    // Labels are padded to 12 columns so the values, the ruler and the step rows line up.
    const auto line = [&text] (const juce::String& label, const juce::String& value)
    {
        text << label.paddedRight (' ', 12) << value << "\n";
    };

    line ("File", args.input + " (" + kinds[(int) kind] + ")");
    line ("Tempo", juce::String (rb_bpm (rb)) + " BPM");
    line ("Metronome", rb_metronome (rb) ? "on" : "off");
    line ("Quantize", rb_quantize (rb) ? "on" : "off");

    if (const auto volume = loop.storedVolume())
        line ("Volume", juce::String (*volume, 2));

    line ("Hits", juce::String (rb_event_count (rb)));

    juce::String ruler;

    // A beat number on every fourth step, restarting each bar: step 0 gives "1", step 4 gives "2",
    // step 16 gives 16 % 16 / 4 + 1 = 1. The extra space after step 15 separates the two bars,
    // matching the rows below.
    for (int step = 0; step < RB_STEP_COUNT; ++step)
        ruler << (step % 4 == 0 ? juce::String (step % 16 / 4 + 1) : " ") << (step == 15 ? " " : "");

    line ("", ruler.trimEnd());

    for (const int instrument : rombel::kit::drumOrder)
    {
        // Bit n of the mask is set when step n has a hit; each row uses the ruler's spacing so an
        // x sits under its beat.
        const auto mask = rb_step_mask (rb, instrument);
        juce::String row;

        for (int step = 0; step < RB_STEP_COUNT; ++step)
            row << (((mask >> step) & 1u) ? "x" : ".") << (step == 15 ? " " : "");

        line (rombel::kit::drumName (instrument), row);
    }

    if (const auto kit = rombel::kit::describe (loop.kit()); ! kit.isEmpty())
    {
        text << "Kit:\n";

        for (const auto& drum : kit)
            text << "  " << drum << "\n";
    }

    // Groove settings are read from the stored parameters, not from the engine.
    const auto read = rombel::groove::fromParameters (loop.parameters);
    auto groove = rombel::groove::describe (read.settings);

    // A damaged Groove block is said, not passed over as the defaults.
    if (read.problem.isNotEmpty())
        groove.add (read.problem);

    if (! groove.isEmpty())
    {
        text << "Groove:\n";

        for (const auto& setting : groove)
            text << "  " << setting << "\n";
    }

    // Listed only when the file holds a bank that is more than its one pattern.
    if (bank.has_value() && ! rombel::bankIsPatternAlone (*bank))
    {
        text << "Patterns:\n";

        // Marks each pattern the chain uses, so such a pattern is listed even when it is empty.
        std::array<bool, RB_PATTERN_COUNT> inChain {};

        for (int i = 0; i < rb_chain_length (rb); ++i)
        {
            int pattern = 0;
            rb_chain_entry (rb, i, &pattern, nullptr);
            inChain[(size_t) pattern] = true;
        }

        for (int p = 0; p < RB_PATTERN_COUNT; ++p)
        {
            const auto steps = rb_pattern_length (rb, p);
            const auto hits = rb_pattern_event_count (rb, p);
            const auto past = rb_pattern_events_past_end (rb, p);
            const auto name = loop.patternName (p);

            // A pattern is left out only when it has no hits, the default length, no name, no
            // chain entry and is not the current one.
            if (hits == 0 && steps == RB_STEP_COUNT && name.isEmpty() && ! inChain[(size_t) p] && p != rb_pattern (rb))
                continue;

            juce::String row;
            // Numbers are shown from 1, so index 2 with 5 hits and 32 steps reads " 3  NAME  32
            // steps, 5 hits", the name padded to the longest a pattern name may be.
            row << juce::String (p + 1).paddedLeft (' ', 2) << "  " << name.paddedRight (' ', rombel::state::patternNameLength)
                << "  " << juce::String (steps).paddedLeft (' ', 2) << " steps, " << hits << (hits == 1 ? " hit" : " hits");

            if (past > 0)
                row << ", " << past << " past its end";

            if (p == rb_pattern (rb))
                row << " (current)";

            text << "  " << row.trimEnd() << "\n";
        }

        const auto chain = rombel::chainText (rb);

        // A chain is shown with the song mode state; an empty chain is mentioned only when song
        // mode is on.
        if (chain.isNotEmpty())
            line ("Song", chain + (rb_song (rb) ? "; song mode on" : "; song mode off"));
        else if (rb_song (rb))
            line ("Song", "no chain; song mode on (it plays the current pattern)");
    }

    // Printed after everything else, whether or not a bank was read.
    if (const auto problem = loop.bankProblem(); problem.isNotEmpty())
        text << problem << "\n";

    std::cout << text;
    return exitOk;
}

int exportMidi (const Arguments& args)
{
    // Options are checked before the input is read, so usage errors come before file problems.
    const auto passes = wholeNumber (args, "--passes", 1, 1, rombel::maxRenderPasses);
    const auto scope = scopeOf (args);
    const auto loop = readLoop (args.input);
    const auto bank = bankFor (loop, args.input, scope);
    const auto& out = args.options.at ("-o");
    rombel::PatternEngine engine;
    auto* rb = engine.get();
    checkScope (rb, loop, bank, args.input, scope);
    // The engine set up by checkScope is used here only for the verbose numbers; the MIDI file is
    // built from the loop, bank and scope.
    checkWritten (out, rombel::writeMidiFile (fileOf (out), loop.pattern, bank, scope, passes, loop.groove().swing));

    if (args.verbose)
    {
        const bool song = scope.kind == rombel::ExportScope::Kind::song;
        // A song counts the whole chain's ticks; otherwise the length of the engine's current
        // pattern after checkScope, in steps times ticks per step.
        const auto ticks = song ? rb_chain_ticks (rb) : (double) rb_pattern_length (rb, rb_pattern (rb)) * RB_TICKS_PER_STEP;
        // A bar is half of RB_LOOP_TICKS, so a pattern half the loop's ticks long over 3 passes
        // gives 3 bars.
        const auto bars = passes * ticks / (RB_LOOP_TICKS / 2);
        // A whole number of bars is printed without decimals, any other with two.
        const auto barsText = juce::exactlyEqual (bars, std::floor (bars)) ? juce::String ((juce::int64) bars) : juce::String (bars, 2);

        std::cout << out << ": ";

        if (song)
            std::cout << "the song (" << rb_chain_length (rb) << (rb_chain_length (rb) == 1 ? " entry)" : " entries)");
        else
            std::cout << engine.events (rb_pattern (rb)).size() << " hits";

        std::cout << " x " << passes << (passes == 1 ? " pass" : " passes") << ", " << rb_bpm (rb) << " BPM, " << barsText << " bars\n";
    }

    return exitOk;
}

int render (const Arguments& args)
{
    rombel::RenderOptions options;
    options.passes = wholeNumber (args, "--passes", 1, 1, rombel::maxRenderPasses);
    // Sample rate defaults to 48000 and must lie from 8000 to 384000.
    options.sampleRate = wholeNumber (args, "--rate", 48000, 8000, 384000);
    options.seamless = args.has ("--seamless");
    options.click = args.has ("--click");

    if (args.has ("--format"))
    {
        const auto format = args.options.at ("--format").trim().toLowerCase();

        if (format == "16")
            options.format = rombel::RenderOptions::Format::pcm16;
        else if (format == "24")
            options.format = rombel::RenderOptions::Format::pcm24;
        else if (format == "float" || format == "32")
            options.format = rombel::RenderOptions::Format::float32;
        else
            throw UsageError { "--format takes 16, 24 or float" };
    }

    options.scope = scopeOf (args);
    const auto loop = readLoop (args.input);
    const auto bank = bankFor (loop, args.input, options.scope);
    const auto& out = args.options.at ("-o");
    {
        rombel::PatternEngine engine;
        checkScope (engine.get(), loop, bank, args.input, options.scope);
    }
    checkWritten (out, rombel::renderLoopToFile (fileOf (out), loop.pattern, bank, loop.volume(), loop.kit(),
                                                 loop.groove(), options));

    if (args.verbose)
    {
        juce::WavAudioFormat wav;
        // The written WAV is read back to report its length; when it cannot be read, 0 frames are
        // reported.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (fileOf (out).createInputStream().release(), true));
        const auto frames = reader != nullptr ? reader->lengthInSamples : 0;
        std::cout << out << ": " << juce::String ((double) frames / options.sampleRate, 3) << " s (" << frames
                  << " frames), " << options.sampleRate << " Hz, "
                  << (options.format == rombel::RenderOptions::Format::float32 ? juce::String ("32-bit float")
                                                                                : juce::String (rombel::bitsOf (options.format)) + "-bit")
                  << " stereo, volume " << juce::String (loop.volume(), 2) << "\n";
    }

    return exitOk;
}

int importMidiSong (const Arguments& args, const rombel::Loop& into)
{
    rombel::MidiSongImport imported;
    // readMidiFileAsSong receives the --into pattern alongside the MIDI file.
    const auto read = rombel::readMidiFileAsSong (fileOf (args.input), into.pattern, args.has ("--quantize"), imported);

    if (read.failed())
        throw FileProblem { args.input + ": " + read.getErrorMessage() };

    rombel::Loop result;
    result.pattern = imported.pattern;
    // A deep copy, so removing the bank child below leaves the --into loop's tree as it was.
    result.parameters = into.parameters.isValid() ? into.parameters.createCopy() : juce::ValueTree();

    // New patterns: the old names go with the old bank.
    if (result.parameters.isValid())
        result.parameters.removeChild (result.parameters.getChildWithName (rombel::state::bankType), nullptr);

    // Set after the old bank child is gone, so the written state carries only the imported bank.
    result.setBank (imported.bank);
    const auto& out = args.options.at ("-o");
    checkWritten (out, rombel::writeStateFile (fileOf (out), result));

    // What did not fit is printed on stderr even without -v, and the exit status stays exitOk.
    if (const auto left = imported.notFitted(); left.isNotEmpty())
        std::cerr << "rombel: " << args.input << ": " << left << std::endl;

    if (args.verbose)
        std::cout << out << ": " << imported.summary() << "\n";

    return exitOk;
}

int importMidi (const Arguments& args)
{
    // Without --into, a default Loop supplies the pattern and parameters the import starts from.
    rombel::Loop into;

    if (args.has ("--into"))
        into = readLoop (args.options.at ("--into"));

    if (args.has ("--song"))
        return importMidiSong (args, into);

    rombel::MidiImport imported;
    const auto read = rombel::readMidiFile (fileOf (args.input), into.pattern, args.has ("--quantize"), imported);

    if (read.failed())
        throw FileProblem { args.input + ": " + read.getErrorMessage() };

    rombel::Loop result;
    result.pattern = imported.pattern;
    // The parameters are passed on unchanged here, unlike the song import, which drops the old
    // bank.
    result.parameters = into.parameters;
    const auto& out = args.options.at ("-o");
    checkWritten (out, rombel::writeStateFile (fileOf (out), result));

    if (args.verbose)
        std::cout << out << ": " << imported.summary() << "\n";

    return exitOk;
}

int run (const juce::StringArray& args)
{
    if (args.isEmpty())
        throw UsageError { "no command given" };

    const auto& first = args[0];

    // "help COMMAND" prints that command's help; any other word after it, or none, gives the
    // overview.
    if (first == "--help" || first == "-h" || first == "help")
    {
        if (args.size() > 1 && commands().count (args[1]) != 0)
            std::cout << commands().at (args[1]).help;
        else
            std::cout << overview;

        return exitOk;
    }

    if (first == "--version")
    {
        // ROMBEL_VERSION must be defined for this file to compile.
        std::cout << "rombel " << ROMBEL_VERSION << "\n";
        return exitOk;
    }

    const auto found = commands().find (first);

    if (found == commands().end())
        throw UsageError { "unknown command " + first.quoted ('\'') };

    juce::StringArray rest (args);
    rest.remove (0);

    // Checked before parse, so --help after a command prints its help even when the other
    // arguments are wrong.
    if (rest.contains ("--help") || rest.contains ("-h"))
    {
        std::cout << found->second.help;
        return exitOk;
    }

    const auto parsed = parse (first, found->second, rest);

    if (first == "info")        return info (parsed);
    if (first == "export-midi") return exportMidi (parsed);
    if (first == "render")      return render (parsed);
    // Every other name found in the table has been dispatched above, so this is import-midi.
    return importMidi (parsed);
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;

    // argv[0] is skipped and each argument is read as UTF-8.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        return run (args);
    }
    catch (const UsageError& e)
    {
        // The hint names the command only when the first argument is a known one, pointing to that
        // command's help.
        const auto command = ! args.isEmpty() && commands().count (args[0]) != 0 ? args[0] + " " : juce::String();
        std::cerr << "rombel: " << e.message << " (see 'rombel " << command << "--help')" << std::endl;
        return exitUsage;
    }
    catch (const FileProblem& e)
    {
        std::cerr << "rombel: " << e.message << std::endl;
        return exitFileProblem;
    }
    catch (const std::bad_alloc&)
    {
        std::cerr << "rombel: out of memory" << std::endl;
        return exitFileProblem;
    }
}
