// The rombel command-line tool, run as a shell runs it: each command's
// output files and text, and for every wrong file or command line the exit
// status, the one line on stderr, and no output file left behind.
#include "ExchangeTestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace rombel_test;

namespace
{
struct Run
{
    int status = -1;
    std::string out, err;
};

// Runs the tool in `folder` with these arguments.
Run rombel (const ScratchFolder& scratch, std::vector<std::string> args)
{
    // Beside the scratch folder, not in it, and named for this process.
    const auto stem = scratch.folder.getFullPathName();
    const juce::File outFile (stem + ".stdout"), errFile (stem + ".stderr");

    args.insert (args.begin(), ROMBEL_TOOL);
    std::vector<char*> argv;

    for (auto& a : args)
        argv.push_back (a.data());

    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np (&actions, scratch.folder.getFullPathName().toRawUTF8());

    Run run;
    pid_t pid = 0;

    if (posix_spawn (&pid, ROMBEL_TOOL, &actions, nullptr, argv.data(), environ) == 0)
    {
        int status = 0;
        waitpid (pid, &status, 0);
        run.status = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }

    posix_spawn_file_actions_destroy (&actions);
    run.out = outFile.loadFileAsString().toStdString();
    run.err = errFile.loadFileAsString().toStdString();
    outFile.deleteFile();
    errFile.deleteFile();
    return run;
}

const Bytes loopA = patternOf (128, 1, { { 0, 0, 127 }, { 48, 2, 90 }, { 96, 1, 100 }, { 288, 7, 80 }, { 744, 9, 1 } });

// A state file as the app saves it: loop A at volume 0.5.
void writeState (const juce::File& file, const Bytes& pattern = loopA, float volume = 0.5f)
{
    const auto state = makeState (pattern, volume);
    ASSERT_TRUE (file.replaceWithData (state.getData(), state.getSize()));
}

void writeBytes (const juce::File& file, const Bytes& bytes)
{
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

juce::MemoryBlock contents (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

class Tool : public ::testing::Test
{
protected:
    ScratchFolder scratch;
};

//==============================================================================
TEST_F (Tool, HelpForTheToolAndEveryCommand)
{
    for (const auto& args : std::vector<std::vector<std::string>> { { "--help" }, { "-h" }, { "help" } })
    {
        const auto r = rombel (scratch, args);
        EXPECT_EQ (r.status, 0);
        EXPECT_EQ (r.out.rfind ("usage: rombel COMMAND FILE [OPTIONS]", 0), 0u) << r.out;
        EXPECT_EQ (r.err, "");
    }

    for (const std::string command : { "info", "export-midi", "render", "import-midi" })
    {
        for (const auto& args : std::vector<std::vector<std::string>> { { command, "--help" }, { command, "x", "-h" }, { "help", command } })
        {
            const auto r = rombel (scratch, args);
            EXPECT_EQ (r.status, 0) << command;
            EXPECT_EQ (r.out.rfind ("usage: rombel " + command + " ", 0), 0u) << r.out;
        }
    }

    const auto version = rombel (scratch, { "--version" });
    EXPECT_EQ (version.out, "rombel 1.0.0\n");
}

TEST_F (Tool, InfoShowsTheLoopOfAStateFile)
{
    writeState (scratch.file ("my loop.state"));
    const auto r = rombel (scratch, { "info", "my loop.state" });
    EXPECT_EQ (r.status, 0);
    EXPECT_EQ (r.err, "");
    EXPECT_EQ (r.out,
               "File        my loop.state (state file)\n"
               "Tempo       128 BPM\n"
               "Metronome   on\n"
               "Quantize    off\n"
               "Volume      0.50\n"
               "Hits        5\n"
               "            1   2   3   4    1   2   3   4\n"
               "KICK        x............... ................\n"
               "SNARE       ....x........... ................\n"
               "CLAP        ............x... ................\n"
               "CL HAT      ..x............. ................\n"
               "OP HAT      ................ ................\n"
               "TOM 1       ................ ................\n"
               "TOM 2       ................ ................\n"
               "TOM 3       ................ ................\n"
               "CRASH       ................ ................\n"
               "RIDE        ................ ...............x\n");
}

TEST_F (Tool, InfoReadsTheAppsSettingsFileAndABarePattern)
{
    const auto state = makeState (loopA, 1.2f);
    const juce::String settings = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                  "  <VALUE name=\"filterState\" val=\"" + state.toBase64Encoding() + "\"/>\n</PROPERTIES>\n";
    ASSERT_TRUE (scratch.file ("velmora Rombel.settings").replaceWithText (settings));
    auto r = rombel (scratch, { "info", "velmora Rombel.settings" });
    EXPECT_EQ (r.status, 0) << r.err;
    EXPECT_NE (r.out.find ("(settings file)"), std::string::npos);
    EXPECT_NE (r.out.find ("Volume      1.20\n"), std::string::npos);

    writeBytes (scratch.file ("loop.vlrm"), loopA);
    r = rombel (scratch, { "info", "loop.vlrm" });
    EXPECT_EQ (r.status, 0) << r.err;
    EXPECT_NE (r.out.find ("(pattern)"), std::string::npos);
    EXPECT_EQ (r.out.find ("Volume"), std::string::npos) << "a bare pattern holds no volume";
}

TEST_F (Tool, ExportMidiWritesTheLoopsMidiFileSilently)
{
    writeState (scratch.file ("a.state"));
    auto r = rombel (scratch, { "export-midi", "a.state", "-o", "a.mid", "--passes", "3" });
    EXPECT_EQ (r.status, 0);
    EXPECT_EQ (r.out + r.err, "") << "nothing is printed on success";
    EXPECT_EQ (contents (scratch.file ("a.mid")), rombel::loopToMidiData (loopA, 3));

    r = rombel (scratch, { "export-midi", "-v", "a.state", "--output=b.mid" });
    EXPECT_EQ (r.status, 0);
    EXPECT_EQ (r.out, "b.mid: 5 hits x 1 pass, 128 BPM, 2 bars\n");
    EXPECT_EQ (contents (scratch.file ("b.mid")), rombel::loopToMidiData (loopA, 1));
}

struct RenderArgs
{
    std::vector<std::string> args;
    rombel::RenderOptions options;
};

TEST_F (Tool, RenderWritesWhatTheRendererMakesAtTheStoredVolume)
{
    writeState (scratch.file ("a.state"), loopA, 0.5f);

    using F = rombel::RenderOptions::Format;
    const auto with = [] (int passes, bool seamless, int rate, F format, bool click)
    {
        rombel::RenderOptions o;
        o.passes = passes; o.seamless = seamless; o.sampleRate = rate; o.format = format; o.click = click;
        return o;
    };

    for (const auto& c : std::vector<RenderArgs> {
             { {}, with (1, false, 48000, F::pcm24, false) },
             { { "--passes", "2", "--seamless", "--rate", "44100", "--format", "16", "--click" }, with (2, true, 44100, F::pcm16, true) },
             { { "--format=float", "--rate=96000" }, with (1, false, 96000, F::float32, false) } })
    {
        auto args = c.args;
        args.insert (args.begin(), { "render", "a.state", "-o", "out.wav" });
        const auto r = rombel (scratch, args);
        ASSERT_EQ (r.status, 0) << r.err;
        EXPECT_EQ (r.out + r.err, "");

        const auto expected = scratch.file ("expected.wav");
        ASSERT_TRUE (rombel::renderLoopToFile (expected, loopA, 0.5f, rombel::kit::defaults(), {}, c.options).wasOk());
        EXPECT_EQ (contents (scratch.file ("out.wav")), contents (expected));
    }

    const auto r = rombel (scratch, { "render", "a.state", "-o", "v.wav", "-v", "--rate", "8000" });
    EXPECT_EQ (r.status, 0);
    EXPECT_EQ (r.out.rfind ("v.wav: ", 0), 0u) << r.out;
    EXPECT_NE (r.out.find ("8000 Hz, 24-bit stereo, volume 0.50"), std::string::npos) << r.out;
}

//==============================================================================
// The kit in the tool: shown when it is not the default, rendered, kept.
rombel::kit::Values someKit()
{
    auto kit = rombel::kit::defaults();
    kit[RB_KIT_PARAM_COUNT * RB_KICK + RB_KIT_TUNE] = -3.0f;
    kit[RB_KIT_PARAM_COUNT * RB_KICK + RB_KIT_MUTE] = 1.0f;
    kit[RB_KIT_PARAM_COUNT * RB_SNARE + RB_KIT_PAN] = -0.3f;
    kit[RB_KIT_PARAM_COUNT * RB_SNARE + RB_KIT_SOLO] = 1.0f;
    kit[RB_KIT_PARAM_COUNT * RB_CLAP + RB_KIT_LEVEL] = -6.0f;
    kit[RB_KIT_PARAM_COUNT * RB_CLAP + RB_KIT_SOLO] = 1.0f;
    kit[RB_KIT_PARAM_COUNT * RB_RIDE + RB_KIT_DECAY] = 40.0f;
    return kit;
}

void writeStateWithKit (const juce::File& file, const rombel::kit::Values& kit)
{
    const auto state = stateWithKit (loopA, 0.5f, kit);
    ASSERT_TRUE (file.replaceWithData (state.getData(), state.getSize()));
}

TEST_F (Tool, InfoListsTheKitUnderTheStepsWhenItIsNotTheDefault)
{
    writeStateWithKit (scratch.file ("kit.state"), someKit());
    auto r = rombel (scratch, { "info", "kit.state" });
    EXPECT_EQ (r.status, 0) << r.err;
    const std::string steps = "RIDE        ................ ...............x\n";
    ASSERT_NE (r.out.find (steps), std::string::npos) << r.out;
    EXPECT_EQ (r.out.substr (r.out.find (steps) + steps.size()),
               "Kit:\n"
               "  KICK: tune -3.0 st, muted\n"
               "  SNARE: pan L30, soloed\n"
               "  CLAP: level -6.0 dB, soloed\n"
               "  RIDE: decay 40 %\n");

    // The default kit, as a fresh plug-in saves it, adds nothing.
    writeStateWithKit (scratch.file ("default.state"), rombel::kit::defaults());
    r = rombel (scratch, { "info", "default.state" });
    EXPECT_EQ (r.status, 0) << r.err;
    EXPECT_TRUE (juce::String (r.out).endsWith (steps)) << r.out;
}

TEST_F (Tool, RenderPlaysTheFilesKit)
{
    writeStateWithKit (scratch.file ("kit.state"), someKit());
    rombel::RenderOptions options;
    options.format = rombel::RenderOptions::Format::float32;
    const auto r = rombel (scratch, { "render", "kit.state", "-o", "out.wav", "--format", "float" });
    ASSERT_EQ (r.status, 0) << r.err;

    const auto expected = scratch.file ("expected.wav");
    ASSERT_TRUE (rombel::renderLoopToFile (expected, loopA, 0.5f, someKit(), {}, options).wasOk());
    EXPECT_EQ (contents (scratch.file ("out.wav")), contents (expected));
    const auto wav = readWav (scratch.file ("out.wav"));
    EXPECT_NE (wav.left, wav.right) << "the soloed snare is panned";
}

//==============================================================================
// The groove in the tool: shown when it is not the default, rendered, exported.
void writeStateWithGroove (const juce::File& file, const rombel::groove::Settings& groove)
{
    rombel::Loop loop;
    loop.pattern = loopA;
    loop.setGroove (groove);
    ASSERT_TRUE (rombel::writeStateFile (file, loop).wasOk());
}

rombel::groove::Settings someGroove (float swing, float humanize)
{
    rombel::groove::Settings groove;
    groove.swing = swing;
    groove.humanize = humanize;
    return groove;
}

TEST_F (Tool, InfoListsTheGrooveOnlyWhenItIsNotTheDefault)
{
    const std::string steps = "RIDE        ................ ...............x\n";
    auto everything = someGroove (66.7f, 35.0f);
    everything.countIn = true;
    everything.stepVelocity = 90;

    for (const auto& [groove, shown] : std::vector<std::pair<rombel::groove::Settings, std::string>> {
             { {}, "" },
             { someGroove (66.7f, 0.0f), "Groove:\n  swing 66.7 %\n" },
             { someGroove (50.0f, 35.0f), "Groove:\n  humanize 35 %\n" },
             { everything, "Groove:\n  swing 66.7 %\n  humanize 35 %\n  count-in on\n  normal step velocity 90\n" } })
    {
        writeStateWithGroove (scratch.file ("groove.state"), groove);
        const auto r = rombel (scratch, { "info", "groove.state" });
        EXPECT_EQ (r.status, 0) << r.err;
        ASSERT_NE (r.out.find (steps), std::string::npos) << r.out;
        EXPECT_EQ (r.out.substr (r.out.find (steps) + steps.size()), shown);
    }
}

TEST_F (Tool, InfoSaysWhenTheGrooveBlockIsDamaged)
{
    rombel::Loop loop;
    loop.pattern = loopA;
    loop.setGroove (someGroove (60.0f, 0.0f));
    loop.parameters.getChildWithName (rombel::groove::blockType).setProperty (rombel::groove::countInProperty, "maybe", nullptr);
    ASSERT_TRUE (rombel::writeStateFile (scratch.file ("damaged.state"), loop).wasOk());
    const auto r = rombel (scratch, { "info", "damaged.state" });
    EXPECT_EQ (r.status, 0) << r.err;
    EXPECT_NE (r.out.find ("Groove:\n  swing 60 %\n  The groove settings stored with the loop are damaged"), std::string::npos)
        << r.out;
}

TEST_F (Tool, RenderPlaysTheFilesSwingAndHumanize)
{
    const auto groove = someGroove (62.5f, 50.0f);
    writeStateWithGroove (scratch.file ("groove.state"), groove);
    rombel::RenderOptions options;
    options.passes = 2;

    const auto expected = scratch.file ("expected.wav"), straight = scratch.file ("straight.wav");
    ASSERT_TRUE (rombel::renderLoopToFile (expected, loopA, 1.0f, rombel::kit::defaults(), groove, options).wasOk());
    ASSERT_TRUE (rombel::renderLoopToFile (straight, loopA, 1.0f, rombel::kit::defaults(), {}, options).wasOk());
    EXPECT_NE (contents (expected), contents (straight));

    // The same file every time.
    for (const char* out : { "a.wav", "b.wav" })
    {
        const auto r = rombel (scratch, { "render", "groove.state", "-o", out, "--passes", "2" });
        ASSERT_EQ (r.status, 0) << r.err;
        EXPECT_EQ (contents (scratch.file (out)), contents (expected)) << out;
    }
}

TEST_F (Tool, ExportMidiWritesTheFilesSwing)
{
    for (const float swing : { 50.0f, 66.7f, 75.0f })
    {
        writeStateWithGroove (scratch.file ("groove.state"), someGroove (swing, 80.0f));
        ASSERT_EQ (rombel (scratch, { "export-midi", "groove.state", "-o", "out.mid" }).status, 0);
        const auto written = contents (scratch.file ("out.mid"));
        EXPECT_EQ (written, rombel::loopToMidiData (loopA, 1, swing)) << swing << " %, humanize left out";

        if (juce::exactlyEqual (swing, 50.0f))
            EXPECT_EQ (written, rombel::loopToMidiData (loopA, 1)) << "straight: as ever";
        else
            EXPECT_NE (written, rombel::loopToMidiData (loopA, 1));
    }
}

TEST_F (Tool, ExportMidiKeepsTheNotesOfMutedDrums)
{
    auto allMuted = rombel::kit::defaults();

    for (int drum = 0; drum < RB_INSTRUMENT_COUNT; ++drum)
        allMuted[(size_t) (RB_KIT_PARAM_COUNT * drum + RB_KIT_MUTE)] = 1.0f;

    writeStateWithKit (scratch.file ("muted.state"), allMuted);
    ASSERT_EQ (rombel (scratch, { "export-midi", "muted.state", "-o", "a.mid" }).status, 0);
    EXPECT_EQ (contents (scratch.file ("a.mid")), rombel::loopToMidiData (loopA, 1));
}

TEST_F (Tool, ImportMidiIntoAStateKeepsItsKit)
{
    const auto midi = rombel::loopToMidiData (patternOf (100, 3, { { 0, 1, 100 } }), 1);
    ASSERT_TRUE (scratch.file ("in.mid").replaceWithData (midi.getData(), midi.getSize()));
    writeStateWithKit (scratch.file ("kit.state"), someKit());
    ASSERT_EQ (rombel (scratch, { "import-midi", "in.mid", "-o", "out.state", "--into", "kit.state" }).status, 0);

    rombel::Loop loop;
    ASSERT_TRUE (rombel::readLoopFile (scratch.file ("out.state"), loop).wasOk());
    EXPECT_EQ (loop.kit(), someKit());
}

TEST_F (Tool, ImportMidiWritesAStateTheAppLoads)
{
    const auto midi = rombel::loopToMidiData (loopA, 1);
    ASSERT_TRUE (scratch.file ("in.mid").replaceWithData (midi.getData(), midi.getSize()));

    auto r = rombel (scratch, { "import-midi", "in.mid", "-o", "out.state" });
    EXPECT_EQ (r.status, 0) << r.err;
    EXPECT_EQ (r.out + r.err, "");

    RombelProcessor p;
    p.prepareToPlay (8000.0, 64);
    restore (p, contents (scratch.file ("out.state")));
    runBlock (p, 64);
    // The loop with the file's tempo, and a fresh loop's options and volume.
    auto expected = decodeEnginePattern (loopA).value();
    expected.flags = 3;
    EXPECT_EQ (savedPatternOf (p), makePattern (expected));
    EXPECT_FLOAT_EQ (volumeOf (p), 1.0f);

    // --into keeps the volume and the options of that state; --quantize
    // moves none of these hits, which are all on sixteenths.
    writeState (scratch.file ("mine.state"), patternOf (90, 0, { { 3, 4, 4 } }), 0.25f);
    r = rombel (scratch, { "import-midi", "in.mid", "-o", "out2.state", "--into", "mine.state", "--quantize", "-v" });
    EXPECT_EQ (r.status, 0) << r.err;
    EXPECT_EQ (r.out, "out2.state: 5 hits, tempo 128 BPM\n");
    rombel::Loop loop;
    ASSERT_TRUE (rombel::readLoopFile (scratch.file ("out2.state"), loop).wasOk());
    EXPECT_FLOAT_EQ (loop.volume(), 0.25f);
    expected.flags = 0;
    EXPECT_EQ (loop.pattern, makePattern (expected));
}

TEST_F (Tool, ImportMidiQuantizeSnapsToSixteenths)
{
    const auto midi = rombel::loopToMidiData (patternOf (100, 3, { { 13, 1, 100 }, { 761, 0, 90 } }), 1);
    ASSERT_TRUE (scratch.file ("in.mid").replaceWithData (midi.getData(), midi.getSize()));
    ASSERT_EQ (rombel (scratch, { "import-midi", "in.mid", "-o", "q.state", "--quantize" }).status, 0);
    rombel::Loop loop;
    ASSERT_TRUE (rombel::readLoopFile (scratch.file ("q.state"), loop).wasOk());
    EXPECT_EQ (contentsOf (loop.pattern).events, (std::vector<Event> { { 0, 0, 90 }, { 24, 1, 100 } }));
}

//==============================================================================
struct Failure
{
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
};

std::vector<Failure> failures()
{
    const std::string see = " (see 'rombel render --help')\n";
    return {
        // Files: exit status 1.
        { "MissingFile", { "info", "none.state" }, 1, "rombel: none.state: No such file or directory\n" },
        { "ForeignFile", { "render", "foreign.bin", "-o", "out.wav" }, 1, "rombel: foreign.bin: it is not a file Rombel writes\n" },
        { "TruncatedState", { "export-midi", "cut.state", "-o", "out.mid" }, 1,
          "rombel: cut.state: it is a damaged or cut-short state file\n" },
        { "TruncatedPattern", { "render", "cut.vlrm", "-o", "out.wav" }, 1, "rombel: cut.vlrm: it is a pattern cut short\n" },
        { "CorruptPattern", { "info", "bad.vlrm" }, 1, "rombel: bad.vlrm: it is a damaged pattern\n" },
        { "FolderAsInput", { "info", "." }, 1, "rombel: .: it is a folder\n" },
        { "MidiThatIsNot", { "import-midi", "foreign.bin", "-o", "out.state" }, 1, "rombel: foreign.bin: it is not a MIDI file\n" },
        { "MidiCutShort", { "import-midi", "cut.mid", "-o", "out.state" }, 1,
          "rombel: cut.mid: it is a damaged or cut-short MIDI file\n" },
        { "IntoThatIsNot", { "import-midi", "good.mid", "-o", "out.state", "--into", "foreign.bin" }, 1,
          "rombel: foreign.bin: it is not a file Rombel writes\n" },
        { "OutputInAMissingFolder", { "export-midi", "good.state", "-o", "no/such/out.mid" }, 1,
          "rombel: cannot write no/such/out.mid: its folder does not exist\n" },
        { "OutputIsAFolder", { "render", "good.state", "-o", "." }, 1, "rombel: cannot write .: it is a folder\n" },
        // Usage: exit status 2.
        { "NoCommand", {}, 2, "rombel: no command given (see 'rombel --help')\n" },
        { "UnknownCommand", { "play", "good.state" }, 2, "rombel: unknown command 'play' (see 'rombel --help')\n" },
        { "NoInput", { "render", "-o", "out.wav" }, 2, "rombel: no input file given" + see },
        { "NoOutput", { "render", "good.state" }, 2, "rombel: no output file given (-o FILE)" + see },
        { "TwoInputs", { "render", "good.state", "good.state", "-o", "out.wav" }, 2,
          "rombel: one input file only; 'good.state' is one too many" + see },
        { "UnknownOption", { "render", "good.state", "-o", "out.wav", "--loud" }, 2, "rombel: unknown option '--loud'" + see },
        { "OptionOfAnotherCommand", { "render", "good.state", "-o", "out.wav", "--into", "x" }, 2,
          "rombel: unknown option '--into'" + see },
        { "MissingValue", { "render", "good.state", "-o" }, 2, "rombel: -o needs a value" + see },
        { "PassesZero", { "render", "good.state", "-o", "out.wav", "--passes", "0" }, 2,
          "rombel: --passes takes a whole number from 1 to 1000" + see },
        { "PassesNotANumber", { "render", "good.state", "-o", "out.wav", "--passes", "two" }, 2,
          "rombel: --passes takes a whole number from 1 to 1000" + see },
        { "PassesTooMany", { "export-midi", "good.state", "-o", "out.mid", "--passes", "1001" }, 2,
          "rombel: --passes takes a whole number from 1 to 1000 (see 'rombel export-midi --help')\n" },
        { "RateTooLow", { "render", "good.state", "-o", "out.wav", "--rate", "7999" }, 2,
          "rombel: --rate takes a whole number from 8000 to 384000" + see },
        { "FractionalRate", { "render", "good.state", "-o", "out.wav", "--rate", "44100.5" }, 2,
          "rombel: --rate takes a whole number from 8000 to 384000" + see },
        { "UnknownFormat", { "render", "good.state", "-o", "out.wav", "--format", "8" }, 2,
          "rombel: --format takes 16, 24 or float" + see },
        { "SwitchWithAValue", { "render", "good.state", "-o", "out.wav", "--click=yes" }, 2, "rombel: --click takes no value" + see },
        { "OptionTwice", { "render", "good.state", "-o", "a.wav", "-o", "b.wav" }, 2, "rombel: -o is given twice" + see },
    };
}

class ToolFailure : public ::testing::TestWithParam<Failure> {};

TEST_P (ToolFailure, OneLineOnStderrTheExitStatusAndNoOutputFile)
{
    const auto& c = GetParam();
    ScratchFolder scratch;
    writeState (scratch.file ("good.state"));
    writeBytes (scratch.file ("foreign.bin"), { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E' });
    const auto state = makeState (loopA, 0.5f);
    ASSERT_TRUE (scratch.file ("cut.state").replaceWithData (state.getData(), state.getSize() / 2));
    writeBytes (scratch.file ("cut.vlrm"), Bytes (loopA.begin(), loopA.end() - 3));
    writeBytes (scratch.file ("bad.vlrm"), patternOf (100, 3, { { 5, 1, 1 }, { 5, 1, 9 } }));
    const auto midi = rombel::loopToMidiData (loopA, 1);
    ASSERT_TRUE (scratch.file ("good.mid").replaceWithData (midi.getData(), midi.getSize()));
    ASSERT_TRUE (scratch.file ("cut.mid").replaceWithData (midi.getData(), midi.getSize() - 4));
    const auto before = scratch.names();

    const auto r = rombel (scratch, c.args);
    EXPECT_EQ (r.status, c.status);
    EXPECT_EQ (r.err, c.err);
    EXPECT_EQ (r.out, "");
    EXPECT_EQ (scratch.names(), before) << "no output or temporary file is left";
}

INSTANTIATE_TEST_SUITE_P (Cases, ToolFailure, ::testing::ValuesIn (failures()),
                          [] (const auto& p) { return std::string (p.param.name); });

TEST_F (Tool, AFailedRenderLeavesAnOldOutputFileAsItWas)
{
    writeBytes (scratch.file ("foreign.bin"), { 1, 2, 3 });
    ASSERT_TRUE (scratch.file ("out.wav").replaceWithText ("my old take"));
    EXPECT_EQ (rombel (scratch, { "render", "foreign.bin", "-o", "out.wav" }).status, 1);
    EXPECT_EQ (scratch.file ("out.wav").loadFileAsString(), "my old take");

    writeState (scratch.file ("a.state"));
    EXPECT_EQ (rombel (scratch, { "render", "a.state", "-o", "out.wav" }).status, 0);
    EXPECT_EQ (readWav (scratch.file ("out.wav")).channels, 2) << "a good render replaces it";
    EXPECT_EQ (scratch.names(), (juce::StringArray { "a.state", "foreign.bin", "out.wav" }));
}
} // namespace
