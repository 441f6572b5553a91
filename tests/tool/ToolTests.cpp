// The rombel command-line tool, run as a shell runs it: each command's
// output files and text, and for every wrong file or command line the exit
// status, the one line on stderr, and no output file left behind.
#include "ExchangeTestSupport.h"

#include <PatternEngine.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared so posix_spawn can pass the test process's own environment to the tool.
extern char** environ;

using namespace rombel_test;

namespace
{
// status stays -1 when the tool could not be spawned. Otherwise it is the exit code, or 128 plus
// the signal number.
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

    // The tool's path becomes argv[0], ahead of the caller's arguments.
    args.insert (args.begin(), ROMBEL_TOOL);
    std::vector<char*> argv;

    // The pointers point into the by-value args copy, which outlives the spawn. Non-const data()
    // supplies the char* argv wants.
    for (auto& a : args)
        argv.push_back (a.data());

    // posix_spawn needs a null-terminated argv.
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Output goes to files rather than pipes, so the child cannot block on a full pipe while this
    // process waits for it. The files are read only after waitpid.
    posix_spawn_file_actions_addopen (&actions, 1, outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // This is a non-standard extension, as its _np suffix marks. It makes the child start in the
    // scratch folder, so relative names such as "a.state" or "." resolve there.
    posix_spawn_file_actions_addchdir_np (&actions, scratch.folder.getFullPathName().toRawUTF8());

    Run run;
    pid_t pid = 0;

    // On spawn failure status stays -1, but the capture files are still read and deleted below.
    if (posix_spawn (&pid, ROMBEL_TOOL, &actions, nullptr, argv.data(), environ) == 0)
    {
        int status = 0;
        waitpid (pid, &status, 0);
        // Follows the shell convention, for example a tool killed by SIGSEGV (11) reports 139.
        run.status = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }

    posix_spawn_file_actions_destroy (&actions);
    run.out = outFile.loadFileAsString().toStdString();
    run.err = errFile.loadFileAsString().toStdString();
    // Deleted here so the capture files never show up later. Being outside the folder, they also
    // never appear in scratch.names().
    outFile.deleteFile();
    errFile.deleteFile();
    return run;
}

// Tempo 128, five hits. At 24 ticks a step, tick 96 lands on step 5, tick 288 on step 13 and tick
// 744 on step 32, the last column of the info grid.
const Bytes loopA = patternOf (128, 1, { { 0, 0, 127 }, { 48, 2, 90 }, { 96, 1, 100 }, { 288, 7, 80 }, { 744, 9, 1 } });

// A song of three patterns: 1 ("Verse", 16 steps, a hit past its end), 2
// (32 steps) and 4 (8 steps, unnamed), chain 1 x2, 4 x1, 2 x4, song mode on.
const BankedLoop song = bankedLoop ({ { 0, 16, { { 0, 0, 100 }, { 192, 1, 90 }, { 500, 2, 80 } } },
                                      { 1, 32, { { 0, 2, 70 }, { 384, 1, 127 } } },
                                      { 3, 8, { { 0, 4, 60 }, { 96, 5, 60 } } } },
                                    { { 0, 2 }, { 3, 1 }, { 1, 4 } }, true, 0, 128);

// The two names go to the first two bank entries, which leaves the third pattern unnamed in the
// info listing. An ASSERT failing here returns only from this helper, not from the calling test.
void writeSong (const juce::File& file, const BankedLoop& loop = song)
{
    const auto state = stateWithBank (loop, 0.5f, { "Verse", "Chorus and more" });
    ASSERT_TRUE (file.replaceWithData (state.getData(), state.getSize()));
}

// A state file as the app saves it: loop A at volume 0.5.
void writeState (const juce::File& file, const Bytes& pattern = loopA, float volume = 0.5f)
{
    const auto state = makeState (pattern, volume);
    ASSERT_TRUE (file.replaceWithData (state.getData(), state.getSize()));
}

// Writes raw bytes with no state wrapper, for bare patterns and foreign files.
void writeBytes (const juce::File& file, const Bytes& bytes)
{
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

// The load result is ignored. A missing file leaves the block empty, and the comparison with the
// expected data then fails.
juce::MemoryBlock contents (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

// Each test gets its own ScratchFolder, so files written by one test never reach another.
class Tool : public ::testing::Test
{
protected:
    ScratchFolder scratch;
};

//==============================================================================
TEST_F (Tool, HelpForTheToolAndEveryCommand)
{
    // Every form must print the general usage on stdout and nothing on stderr. rfind with position
    // 0 is a starts-with test.
    for (const auto& args : std::vector<std::vector<std::string>> { { "--help" }, { "-h" }, { "help" } })
    {
        const auto r = rombel (scratch, args);
        EXPECT_EQ (r.status, 0);
        EXPECT_EQ (r.out.rfind ("usage: rombel COMMAND FILE [OPTIONS]", 0), 0u) << r.out;
        EXPECT_EQ (r.err, "");
    }

    for (const std::string command : { "info", "export-midi", "render", "import-midi" })
    {
        // "x" followed by "-h" checks that a help flag after a positional argument still gives
        // help with exit status 0, instead of an input-file error.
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
    // The space in the name reaches the tool as one argument, because posix_spawn does not go
    // through a shell.
    writeState (scratch.file ("my loop.state"));
    const auto r = rombel (scratch, { "info", "my loop.state" });
    EXPECT_EQ (r.status, 0);
    EXPECT_EQ (r.err, "");
    // The grid has 32 steps in two groups of 16, one column per 24 ticks, and the hits land where
    // the loopA comment traces.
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
    // The settings file holds the state as Base64 in a VALUE named filterState, and info must find
    // it there and show its volume, 1.20.
    const juce::String settings = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                  "  <VALUE name=\"filterState\" val=\"" + state.toBase64Encoding() + "\"/>\n</PROPERTIES>\n";
    ASSERT_TRUE (scratch.file ("velmora Rombel.settings").replaceWithText (settings));
    auto r = rombel (scratch, { "info", "velmora Rombel.settings" });
    EXPECT_EQ (r.status, 0) << r.err;
    EXPECT_NE (r.out.find ("(settings file)"), std::string::npos);
    EXPECT_NE (r.out.find ("Volume      1.20\n"), std::string::npos);

    // A bare pattern has no state wrapper, so info labels it as a pattern and prints no Volume
    // line.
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
    // Without -v a successful command prints nothing at all.
    EXPECT_EQ (r.out + r.err, "") << "nothing is printed on success";
    EXPECT_EQ (contents (scratch.file ("a.mid")), rombel::loopToMidiData (loopA, 3));

    // -v appears before the input, and the output uses the --output= form, so options and the
    // input may come in any order.
    r = rombel (scratch, { "export-midi", "-v", "a.state", "--output=b.mid" });
    EXPECT_EQ (r.status, 0);
    // "2 bars" follows from loopA's 32 steps at 16 steps a bar.
    EXPECT_EQ (r.out, "b.mid: 5 hits x 1 pass, 128 BPM, 2 bars\n");
    EXPECT_EQ (contents (scratch.file ("b.mid")), rombel::loopToMidiData (loopA, 1));
}

// Pairs a command line with the RenderOptions the renderer should be given for it.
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

    // The first case has no options, so the tool's defaults must be one pass, not seamless, 48000
    // Hz, 24-bit, no click.
    for (const auto& c : std::vector<RenderArgs> {
             { {}, with (1, false, 48000, F::pcm24, false) },
             { { "--passes", "2", "--seamless", "--rate", "44100", "--format", "16", "--click" }, with (2, true, 44100, F::pcm16, true) },
             { { "--format=float", "--rate=96000" }, with (1, false, 96000, F::float32, false) } })
    {
        auto args = c.args;
        // The command, input and output are put in front of each case's own options.
        args.insert (args.begin(), { "render", "a.state", "-o", "out.wav" });
        const auto r = rombel (scratch, args);
        ASSERT_EQ (r.status, 0) << r.err;
        EXPECT_EQ (r.out + r.err, "");

        const auto expected = scratch.file ("expected.wav");
        // The expected file comes from the same render function at the stored volume 0.5, the
        // default kit and a default groove. Byte equality then shows the tool adds nothing of its
        // own.
        ASSERT_TRUE (rombel::renderLoopToFile (expected, loopA, 0.5f, rombel::kit::defaults(), {}, c.options).wasOk());
        EXPECT_EQ (contents (scratch.file ("out.wav")), contents (expected));
    }

    const auto r = rombel (scratch, { "render", "a.state", "-o", "v.wav", "-v", "--rate", "8000" });
    EXPECT_EQ (r.status, 0);
    EXPECT_EQ (r.out.rfind ("v.wav: ", 0), 0u) << r.out;
    // Without --format the verbose line reports the 24-bit default.
    EXPECT_NE (r.out.find ("8000 Hz, 24-bit stereo, volume 0.50"), std::string::npos) << r.out;
}

//==============================================================================
// The kit in the tool: shown when it is not the default, rendered, kept.
rombel::kit::Values someKit()
{
    // The kit is a flat array with RB_KIT_PARAM_COUNT values per drum, so each entry is addressed
    // as drum times that count plus the parameter.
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
    // The kit lines follow drum order and list only the changed values. A pan of -0.3 prints as
    // L30, and a decay of 40 prints as 40 %.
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
    // With the default kit the output must end right after the step grid.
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
    // The renderer called directly with someKit gives the bytes the tool must reproduce, so mute,
    // solo, pan, level and decay all reach the tool's render.
    ASSERT_TRUE (rombel::renderLoopToFile (expected, loopA, 0.5f, someKit(), {}, options).wasOk());
    EXPECT_EQ (contents (scratch.file ("out.wav")), contents (expected));
    const auto wav = readWav (scratch.file ("out.wav"));
    EXPECT_NE (wav.left, wav.right) << "the soloed snare is panned";
}

//==============================================================================
// The groove in the tool: shown when it is not the default, rendered, exported.
void writeStateWithGroove (const juce::File& file, const rombel::groove::Settings& groove)
{
    // Builds the state through rombel::Loop and writeStateFile instead of makeState, because the
    // groove is set on the Loop.
    rombel::Loop loop;
    loop.pattern = loopA;
    loop.setGroove (groove);
    ASSERT_TRUE (rombel::writeStateFile (file, loop).wasOk());
}

// Only swing and humanize are set, and every other groove setting keeps its default.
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

    // An empty string means no Groove section at all. Swing 50 with humanize 35 lists only
    // humanize, so 50 counts as the default swing.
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
    // Storing "maybe" where a yes/no value belongs damages the groove block. Info must still print
    // the swing, then say the block is damaged, and exit 0.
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
    // Makes sure the groove really changes the sound, so the equality below cannot pass by
    // rendering straight.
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
        // The file's humanize of 80 is ignored. Only swing reaches the MIDI export.
        EXPECT_EQ (written, rombel::loopToMidiData (loopA, 1, swing)) << swing << " %, humanize left out";

        // exactlyEqual compares the floats exactly, here against the straight value 50.
        if (juce::exactlyEqual (swing, 50.0f))
            EXPECT_EQ (written, rombel::loopToMidiData (loopA, 1)) << "straight: as ever";
        else
            EXPECT_NE (written, rombel::loopToMidiData (loopA, 1));
    }
}

TEST_F (Tool, ExportMidiKeepsTheNotesOfMutedDrums)
{
    auto allMuted = rombel::kit::defaults();

    // Mutes every one of the RB_INSTRUMENT_COUNT drums, yet the exported MIDI must equal an
    // unmuted export.
    for (int drum = 0; drum < RB_INSTRUMENT_COUNT; ++drum)
        allMuted[(size_t) (RB_KIT_PARAM_COUNT * drum + RB_KIT_MUTE)] = 1.0f;

    writeStateWithKit (scratch.file ("muted.state"), allMuted);
    ASSERT_EQ (rombel (scratch, { "export-midi", "muted.state", "-o", "a.mid" }).status, 0);
    EXPECT_EQ (contents (scratch.file ("a.mid")), rombel::loopToMidiData (loopA, 1));
}

TEST_F (Tool, ImportMidiIntoAStateKeepsItsKit)
{
    // The MIDI comes from a different pattern, so the check shows that --into replaces the loop
    // but keeps someKit.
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
    // Tick 13 is 11 from 24 and 13 from 0, so it snaps to 24. Tick 761 snaps to 768, one past the
    // 32-step loop (32 x 24), and comes back as tick 0, so the sorted result is 0 then 24.
    const auto midi = rombel::loopToMidiData (patternOf (100, 3, { { 13, 1, 100 }, { 761, 0, 90 } }), 1);
    ASSERT_TRUE (scratch.file ("in.mid").replaceWithData (midi.getData(), midi.getSize()));
    ASSERT_EQ (rombel (scratch, { "import-midi", "in.mid", "-o", "q.state", "--quantize" }).status, 0);
    rombel::Loop loop;
    ASSERT_TRUE (rombel::readLoopFile (scratch.file ("q.state"), loop).wasOk());
    EXPECT_EQ (contentsOf (loop.pattern).events, (std::vector<Event> { { 0, 0, 90 }, { 24, 1, 100 } }));
}

//==============================================================================
TEST_F (Tool, InfoListsThePatternsAndTheSongAfterTheSteps)
{
    writeSong (scratch.file ("song.state"));
    const auto r = rombel (scratch, { "info", "song.state" });
    EXPECT_EQ (r.status, 0);
    EXPECT_EQ (r.err, "");
    // Only the part from the RIDE row on is compared, so the grid above it need not be repeated.
    const auto tail = r.out.substr (r.out.find ("RIDE"));
    EXPECT_EQ (tail,
               "RIDE        ................ ................\n"
               "Patterns:\n"
               "   1  Verse             16 steps, 3 hits, 1 past its end (current)\n"
               "   2  Chorus and more   32 steps, 2 hits\n"
               "   4                     8 steps, 2 hits\n"
               "Song        1 x2, 4 x1, 2 x4; song mode on\n");
    // The Hits line counts only the current pattern, pattern 1 with 3 hits, not the 7 hits across
    // the bank.
    EXPECT_NE (r.out.find ("Hits        3\n"), std::string::npos) << "the current pattern's";
}

TEST_F (Tool, InfoSaysWhenThePatternsAndTheSongCannotBeRead)
{
    auto damaged = song;
    // Removing the last bank entry leaves the chain pointing at a pattern that no longer exists.
    // Info must drop the whole Patterns and Song section, add one sentence, and still exit 0.
    damaged.bank.resize (damaged.bank.size() - 1);
    writeSong (scratch.file ("song.state"), damaged);
    const auto r = rombel (scratch, { "info", "song.state" });
    EXPECT_EQ (r.status, 0);
    EXPECT_EQ (r.out.find ("Patterns:"), std::string::npos);
    EXPECT_EQ (r.out.substr (r.out.find ("RIDE")),
               "RIDE        ................ ................\n"
               "The patterns and the song stored with the loop are damaged and could not be read; "
               "only the current pattern is used.\n");
}

TEST_F (Tool, ExportMidiAndRenderTakeAPatternOrTheSong)
{
    writeSong (scratch.file ("song.state"));
    // Swing 50 is straight, as in the groove tests.
    const auto midiOf = [] (const rombel::ExportScope& scope, int passes)
    {
        juce::MemoryBlock data;
        EXPECT_TRUE (rombel::loopToMidiData (song.pattern, song.bank, scope, passes, 50.0f, data).wasOk());
        return data;
    };

    auto r = rombel (scratch, { "export-midi", "song.state", "-o", "song.mid", "--song", "--passes", "2", "-v" });
    EXPECT_EQ (r.status, 0) << r.err;
    // 21 bars: pattern 1 is 1 bar x2, pattern 4 is 0.5 bar x1 and pattern 2 is 2 bars x4. That
    // gives 10.5 bars a pass, x2 passes.
    EXPECT_EQ (r.out, "song.mid: the song (3 entries) x 2 passes, 128 BPM, 21 bars\n");
    EXPECT_EQ (contents (scratch.file ("song.mid")), midiOf (rombel::ExportScope::song(), 2));

    r = rombel (scratch, { "export-midi", "song.state", "-o", "four.mid", "--pattern=4", "-v" });
    EXPECT_EQ (r.status, 0) << r.err;
    EXPECT_EQ (r.out, "four.mid: 2 hits x 1 pass, 128 BPM, 0.50 bars\n");
    // The option counts patterns from 1 while ExportScope counts from 0, so --pattern=4 is
    // ofPattern (3). Its 8 steps make 0.50 bars.
    EXPECT_EQ (contents (scratch.file ("four.mid")), midiOf (rombel::ExportScope::ofPattern (3), 1));

    r = rombel (scratch, { "export-midi", "song.state", "-o", "current.mid" });
    // With neither --song nor --pattern the current pattern is exported.
    EXPECT_EQ (contents (scratch.file ("current.mid")), midiOf (rombel::ExportScope::current(), 1));

    for (const auto& [option, scope] : { std::pair { std::string ("--song"), rombel::ExportScope::song() },
                                         std::pair { std::string ("--pattern=2"), rombel::ExportScope::ofPattern (1) } })
    {
        r = rombel (scratch, { "render", "song.state", "-o", "song.wav", option, "--seamless", "--rate", "8000" });
        EXPECT_EQ (r.status, 0) << r.err;
        rombel::RenderOptions options;
        options.scope = scope;
        options.seamless = true;
        options.sampleRate = 8000;
        rombel::Loop loop;
        ASSERT_TRUE (rombel::readLoopFile (scratch.file ("song.state"), loop).wasOk());
        // The expected render uses the loop and bank read back from the same file, at the stored
        // volume 0.5.
        ASSERT_TRUE (rombel::renderLoopToFile (scratch.file ("expected.wav"), loop.pattern, loop.bank(), 0.5f,
                                               rombel::kit::defaults(), {}, options).wasOk());
        EXPECT_EQ (contents (scratch.file ("song.wav")), contents (scratch.file ("expected.wav"))) << option;
    }
}

TEST_F (Tool, ImportMidiAsASongFoldsRepeatedBarsAndSaysWhatDidNotFit)
{
    // A song's own MIDI file comes back as its chain.
    const auto twoBars = bankedLoop ({ { 0, 32, { { 0, 0, 100 } } }, { 1, 32, { { 0, 2, 70 }, { 384, 1, 127 } } } },
                                     { { 0, 2 }, { 1, 1 }, { 0, 1 } }, true, 0, 128);
    juce::MemoryBlock midi;
    ASSERT_TRUE (rombel::loopToMidiData (twoBars.pattern, twoBars.bank, rombel::ExportScope::song(), 1, 50.0f, midi).wasOk());
    ASSERT_TRUE (scratch.file ("song.mid").replaceWithData (midi.getData(), midi.getSize()));

    auto r = rombel (scratch, { "import-midi", "song.mid", "-o", "song.state", "--song", "-v" });
    EXPECT_EQ (r.status, 0) << r.err;
    EXPECT_EQ (r.err, "");
    // The song's own export is four two-bar pieces (1, 1, 2, 1), which folds back into two
    // patterns and a chain of three entries.
    EXPECT_EQ (r.out, "song.state: 3 hits in 4 two-bar pieces, 2 patterns, a chain of 3 entries, tempo 128 BPM\n");

    rombel::Loop loop;
    ASSERT_TRUE (rombel::readLoopFile (scratch.file ("song.state"), loop).wasOk());
    ASSERT_TRUE (loop.bank().has_value());
    rombel::PatternEngine engine;
    ASSERT_TRUE (loop.loadInto (engine.get()));
    EXPECT_EQ (rombel::chainText (engine.get()), "1 x2, 2 x1, 1 x1");
    EXPECT_EQ (*loop.bank(), twoBars.bank);
    EXPECT_EQ (rb_song (engine.get()), 1);

    // Seventeen different bars: the last is left out, and said.
    juce::MidiMessageSequence track;

    // At 96 ticks per quarter note, 768 ticks are two bars of four quarters, so each iteration is
    // one two-bar piece. Each piece has its kick 24 ticks later than the one before, which makes
    // all 17 different. The seventeenth starts at bar 33.
    for (int bar = 0; bar < 17; ++bar)
    {
        track.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 100), bar * 768 + bar * 24);
        track.addEvent (juce::MidiMessage::noteOff (10, 36), bar * 768 + bar * 24 + 12);
    }

    juce::MidiFile file;
    file.setTicksPerQuarterNote (96);
    file.addTrack (track);
    juce::MemoryBlock many;
    juce::MemoryOutputStream out (many, false);
    file.writeTo (out);
    out.flush();
    ASSERT_TRUE (scratch.file ("many.mid").replaceWithData (many.getData(), many.getSize()));

    // Leaving a piece out is only a warning, so the exit status is 0, the message goes to stderr,
    // and the state file is still written.
    r = rombel (scratch, { "import-midi", "many.mid", "-o", "many.state", "--song" });
    EXPECT_EQ (r.status, 0);
    EXPECT_EQ (r.out, "");
    EXPECT_EQ (r.err, "rombel: many.mid: 1 two-bar piece was left out of the song, the first at bar 33: a song holds 16 "
                      "different patterns, and the file has 17 different two-bar pieces.\n");
    EXPECT_TRUE (scratch.file ("many.state").existsAsFile());
}

//==============================================================================
struct Failure
{
    // Used as the generated test name, so it can hold only letters, digits and underscores.
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
};

std::vector<Failure> failures()
{
    // Every render usage error ends with this pointer to the render help. Other commands name
    // their own help.
    const std::string see = " (see 'rombel render --help')\n";
    // File problems exit with 1 and command-line problems with 2. Every case has exactly one
    // stderr line.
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
        { "PatternZero", { "render", "good.state", "-o", "out.wav", "--pattern", "0" }, 2,
          "rombel: --pattern takes a whole number from 1 to 16" + see },
        { "PatternSeventeen", { "export-midi", "good.state", "-o", "out.mid", "--pattern=17" }, 2,
          "rombel: --pattern takes a whole number from 1 to 16 (see 'rombel export-midi --help')\n" },
        { "PatternNotANumber", { "render", "good.state", "-o", "out.wav", "--pattern", "B" }, 2,
          "rombel: --pattern takes a whole number from 1 to 16" + see },
        { "PatternAndSong", { "render", "good.state", "-o", "out.wav", "--pattern", "2", "--song" }, 2,
          "rombel: --pattern and --song cannot be given together" + see },
        { "SongForInfo", { "info", "good.state", "--song" }, 2, "rombel: unknown option '--song' (see 'rombel info --help')\n" },
        // The song of a file without one: exit status 1.
        { "SongWithoutAChain", { "render", "good.state", "-o", "out.wav", "--song" }, 1,
          "rombel: good.state: the song's chain is empty, so there is no song to play (add patterns to the chain first)\n" },
        { "SongOfADamagedBank", { "export-midi", "damaged.state", "-o", "out.mid", "--song" }, 1,
          "rombel: damaged.state: its patterns and song are damaged and could not be read\n" },
    };
}

class ToolFailure : public ::testing::TestWithParam<Failure> {};

TEST_P (ToolFailure, OneLineOnStderrTheExitStatusAndNoOutputFile)
{
    const auto& c = GetParam();
    ScratchFolder scratch;
    // Every case gets the same set of input files, whatever its arguments use, so the names listed
    // before the run are the same for all cases.
    writeState (scratch.file ("good.state"));
    // A 12-byte WAV header, which the tool must recognise as neither a Rombel file nor MIDI.
    writeBytes (scratch.file ("foreign.bin"), { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E' });
    const auto state = makeState (loopA, 0.5f);
    ASSERT_TRUE (scratch.file ("cut.state").replaceWithData (state.getData(), state.getSize() / 2));
    writeBytes (scratch.file ("cut.vlrm"), Bytes (loopA.begin(), loopA.end() - 3));
    // Two hits on the same tick and instrument make a pattern the tool reports as damaged, not as
    // cut short.
    writeBytes (scratch.file ("bad.vlrm"), patternOf (100, 3, { { 5, 1, 1 }, { 5, 1, 9 } }));
    const auto midi = rombel::loopToMidiData (loopA, 1);
    ASSERT_TRUE (scratch.file ("good.mid").replaceWithData (midi.getData(), midi.getSize()));
    // Removing the last four bytes gives a MIDI file that starts right but ends early.
    ASSERT_TRUE (scratch.file ("cut.mid").replaceWithData (midi.getData(), midi.getSize() - 4));
    auto damaged = song;
    damaged.bank.pop_back();
    writeSong (scratch.file ("damaged.state"), damaged);
    // Taken after all setup, so any file the tool creates, including a temporary one, makes the
    // comparison below fail.
    const auto before = scratch.names();

    const auto r = rombel (scratch, c.args);
    EXPECT_EQ (r.status, c.status);
    EXPECT_EQ (r.err, c.err);
    EXPECT_EQ (r.out, "");
    EXPECT_EQ (scratch.names(), before) << "no output or temporary file is left";
}

// The lambda turns each case's name into its test name, so a failure is reported by case.
INSTANTIATE_TEST_SUITE_P (Cases, ToolFailure, ::testing::ValuesIn (failures()),
                          [] (const auto& p) { return std::string (p.param.name); });

TEST_F (Tool, AFailedRenderLeavesAnOldOutputFileAsItWas)
{
    writeBytes (scratch.file ("foreign.bin"), { 1, 2, 3 });
    ASSERT_TRUE (scratch.file ("out.wav").replaceWithText ("my old take"));
    // The render fails before any output is written, so the old text in out.wav survives.
    EXPECT_EQ (rombel (scratch, { "render", "foreign.bin", "-o", "out.wav" }).status, 1);
    EXPECT_EQ (scratch.file ("out.wav").loadFileAsString(), "my old take");

    writeState (scratch.file ("a.state"));
    EXPECT_EQ (rombel (scratch, { "render", "a.state", "-o", "out.wav" }).status, 0);
    EXPECT_EQ (readWav (scratch.file ("out.wav")).channels, 2) << "a good render replaces it";
    // After a good render only the three expected files remain, so no temporary file is left
    // beside the output.
    EXPECT_EQ (scratch.names(), (juce::StringArray { "a.state", "foreign.bin", "out.wav" }));
}
} // namespace
