// Reading any file Rombel writes (state, settings, bare pattern), refusing
// every other, and writing state files the app and the plug-ins load.
#include "ExchangeTestSupport.h"

using namespace rombel_test;

namespace
{
// Shared by most tests below, and compared byte for byte after each read.
const Bytes loopA = patternOf (128, 1, { { 0, 0, 127 }, { 48, 2, 90 }, { 96, 1, 200 }, { 744, 9, 1 } });

// Copies the bytes into a MemoryBlock for readLoopData.
juce::MemoryBlock blockOf (const Bytes& b) { return { b.data(), b.size() }; }

// A processor whose loop is loop A at volume 0.3, and the state it saves.
juce::MemoryBlock processorState (const Bytes& pattern = loopA, float volume = 0.3f)
{
    // A real processor restores a hand-made state and saves its own. The saved bytes are therefore
    // in the form the plug-in writes.
    RombelProcessor p;
    p.prepareToPlay (8000.0, 64);
    restore (p, makeState (pattern, volume));
    runBlock (p, 64);
    return stateOf (p);
}

// The app's settings file, written by the framework's own settings class as
// the standalone app does, with a state under "filterState".
juce::MemoryBlock settingsFile (const juce::File& file, const juce::MemoryBlock* state)
{
    // XML storage, the format readLoopData is expected to find in a settings file.
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    {
        // Scoped, so the settings object is gone before the file is read back below.
        juce::PropertiesFile settings (file, options);
        settings.setValue ("audioSetup", "<DEVICESETUP deviceType=\"ALSA\"/>");
        settings.setValue ("shouldMuteInput", false);

        // With no state, the file has no loop key, which the refusal test needs.
        if (state != nullptr)
            settings.setValue (rombel::state::settingsKey, state->toBase64Encoding());

        settings.setValue ("windowX", 10);
        EXPECT_TRUE (settings.save());
    }
    juce::MemoryBlock data;
    EXPECT_TRUE (file.loadFileAsData (data));
    return data;
}

TEST (LoopFile, AStateFileGivesTheLoopAndTheVolume)
{
    rombel::Loop loop;
    rombel::LoopFileKind kind;
    // kind reports which of the three readable formats the data was.
    const auto result = rombel::readLoopData (processorState(), loop, &kind);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (kind, rombel::LoopFileKind::state);
    EXPECT_EQ (loop.pattern, loopA);
    ASSERT_TRUE (loop.storedVolume().has_value());
    EXPECT_FLOAT_EQ (*loop.storedVolume(), 0.3f);
    // The pattern lives only in loop.pattern and is removed from the parameters it came with.
    EXPECT_FALSE (loop.parameters.hasProperty (rombel::state::patternProperty));

    // A stored volume that holds no number plays at 1, never silently.
    for (const auto* stored : { "", "abc", "nan" })
    {
        auto volume = loop.parameters.getChildWithProperty ("id", "volume");
        if (*stored == 0)
            volume.removeProperty ("value", nullptr);
        else
            volume.setProperty ("value", stored, nullptr);
        EXPECT_FALSE (loop.storedVolume().has_value()) << stored;
        // With no readable stored volume, the loop plays at 1 rather than 0.
        EXPECT_EQ (loop.volume(), 1.0f) << stored;
    }
}

TEST (LoopFile, TheAppsSettingsFileGivesTheLoopItKeeps)
{
    ScratchFolder scratch;
    const auto state = processorState (loopA, 0.9f);
    rombel::Loop loop;
    rombel::LoopFileKind kind;
    // The file name plays no part here; only the bytes read back are passed on.
    const auto result = rombel::readLoopData (settingsFile (scratch.file ("velmora Rombel.settings"), &state), loop, &kind);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (kind, rombel::LoopFileKind::settings);
    EXPECT_EQ (loop.pattern, loopA);
    // The volume comes from the state inside the settings file.
    EXPECT_FLOAT_EQ (loop.volume(), 0.9f);
}

TEST (LoopFile, ABarePatternHasNoVolumeAndPlaysAtOne)
{
    rombel::Loop loop;
    rombel::LoopFileKind kind;
    ASSERT_TRUE (rombel::readLoopData (blockOf (loopA), loop, &kind).wasOk());
    EXPECT_EQ (kind, rombel::LoopFileKind::pattern);
    EXPECT_EQ (loop.pattern, loopA);
    EXPECT_FALSE (loop.storedVolume().has_value());
    EXPECT_EQ (loop.volume(), 1.0f);

    // An old version 1 pattern is a file Rombel wrote too.
    const auto v1 = makePattern ({ 90, 1, { { 10, 1, 127 } } }, 1);
    // readLoopData is called without a kind pointer, which it accepts.
    EXPECT_TRUE (rombel::readLoopData (blockOf (v1), loop).wasOk());
    // A version 1 pattern is kept as it is, not rewritten as version 2.
    EXPECT_EQ (loop.pattern, v1);
}

//==============================================================================
struct Refusal
{
    const char* name;
    juce::MemoryBlock data;
    std::string reason;
};

// A state whose XML root has the given tag name instead of the plug-in's own.
juce::MemoryBlock withRoot (const juce::String& root)
{
    const juce::String text = loopA.empty() ? "" : base64 (loopA);
    return makeState (&text, 0.5f, root);
}

// depth unclosed <a> tags after a PROPERTIES root; the refusal list uses 50000.
juce::MemoryBlock nested (int depth)
{
    const auto xml = "<?xml version=\"1.0\"?><PROPERTIES>" + juce::String::repeatedString ("<a>", depth);

    juce::MemoryBlock data;
    data.append (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    return data;
}

// Each refusal reason is tied to the smallest input that produces it.
std::vector<Refusal> refusals()
{
    std::vector<Refusal> r;
    const auto good = processorState();
    // Keeps only the first n bytes of b.
    const auto cut = [] (const juce::MemoryBlock& b, size_t n) { return juce::MemoryBlock (b.getData(), n); };
    const juce::String invalidBase64 = "!!!not base64!!!", empty;

    r.push_back ({ "EmptyFile", {}, "it is empty" });
    r.push_back ({ "Foreign", blockOf ({ 'R', 'I', 'F', 'F', 1, 2, 3 }), "it is not a file Rombel writes" });
    // Half of a valid processor state.
    r.push_back ({ "StateCutShort", cut (good, good.getSize() / 2), "it is a damaged or cut-short state file" });
    r.push_back ({ "StateOfAnotherPlugin", withRoot ("Synth"), "it holds the state of another plug-in" });
    // A missing pattern, an empty pattern and a pattern in invalid base64 all give the same
    // reason.
    r.push_back ({ "StateWithoutPattern", makeState (nullptr, 0.5f), "the state file holds no loop" });
    r.push_back ({ "StateWithEmptyPattern", makeState (&empty, 0.5f), "the state file holds no loop" });
    r.push_back ({ "StateWithBrokenBase64", makeState (&invalidBase64, 0.5f), "the state file holds no loop" });
    // A loop two bytes short of loopA.
    r.push_back ({ "StateWithItsLoopCutShort", makeState (Bytes (loopA.begin(), loopA.end() - 2), 0.5f),
                   "the loop in the state file is cut short" });
    r.push_back ({ "StateWithADamagedLoop", makeState (patternOf (100, 3, { { 800, 0, 1 } }), 0.5f),
                   "the loop in the state file is damaged" });
    // Twelve bytes that decode but are no pattern of any version.
    r.push_back ({ "StateWithForeignBytesAsLoop", makeState (Bytes { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 }, 0.5f),
                   "the state file holds no loop Rombel can read" });
    r.push_back ({ "PatternCutShort", blockOf (Bytes (loopA.begin(), loopA.end() - 1)), "it is a pattern cut short" });
    r.push_back ({ "PatternWithARepeatedHit", blockOf (patternOf (100, 3, { { 5, 1, 1 }, { 5, 1, 2 } })), "it is a damaged pattern" });
    r.push_back ({ "PatternOfAnotherVersion", blockOf (makePattern ({ 100, 3, {} }, 3)), "it is a pattern of a version Rombel cannot read" });
    r.push_back ({ "XmlOfAnotherProgram", blockOf ({ '<', 'a', '/', '>' }), "it is not a file Rombel writes" });
    r.push_back ({ "DeeplyNestedXml", nested (50000), "it is not a file Rombel writes" });
    {
        juce::MemoryBlock deepState;
        const auto xml = "<Rombel>" + juce::String::repeatedString ("<a>", 50000);
        // copyXmlToBinary's output starts with an 8-byte header: a 4-byte magic, then a 4-byte
        // length. Only that header is kept, and the deeply nested XML is appended after it.
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML ("<x/>"), deepState);
        deepState.setSize (8);
        deepState.append (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
        const auto length = (uint32_t) xml.getNumBytesAsUTF8();
        // Writes the new XML's byte length over bytes 4 to 7, so the header matches the appended
        // text and the reader goes on to parse it.
        deepState.copyFrom (&length, 4, 4);
        r.push_back ({ "DeeplyNestedState", deepState, "it is not a file Rombel writes" });
    }
    return r;
}

class LoopFileRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P (LoopFileRefusal, SaysWhyAndGivesNoLoop)
{
    rombel::Loop loop;
    loop.pattern = { 1, 2, 3 };
    const auto result = rombel::readLoopData (GetParam().data, loop);
    ASSERT_TRUE (result.failed());
    EXPECT_EQ (result.getErrorMessage().toStdString(), GetParam().reason);
    EXPECT_EQ (loop.pattern, (Bytes { 1, 2, 3 })) << "the loop is left alone";
}

INSTANTIATE_TEST_SUITE_P (Files, LoopFileRefusal, ::testing::ValuesIn (refusals()),
                          [] (const auto& p) { return std::string (p.param.name); });

TEST (LoopFile, SettingsWithoutALoopOrWithADamagedOneAreRefused)
{
    ScratchFolder scratch;
    rombel::Loop loop;
    // Without a stored state, the reason also tells the user when the app stores its loop there.
    EXPECT_EQ (rombel::readLoopData (settingsFile (scratch.file ("a.settings"), nullptr), loop).getErrorMessage(),
               "the settings file holds no loop (the app keeps it there when its window closes)");

    // Twenty digits in the loop key's place, which are not a state, even though the settings file
    // itself is valid.
    const juce::MemoryBlock junk ("12345678901234567890", 20);
    EXPECT_EQ (rombel::readLoopData (settingsFile (scratch.file ("b.settings"), &junk), loop).getErrorMessage(),
               "the state in the settings file is damaged");

    // Settings XML written by hand whose filterState value is not a state.
    const juce::String corrupt = "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"filterState\" val=\"12.zz\"/></PROPERTIES>";
    EXPECT_EQ (rombel::readLoopData (juce::MemoryBlock (corrupt.toRawUTF8(), corrupt.getNumBytesAsUTF8()), loop).getErrorMessage(),
               "the state in the settings file is damaged");
}

TEST (LoopFile, FromDiskAReasonForEveryFailure)
{
    ScratchFolder scratch;
    rombel::Loop loop;
    EXPECT_EQ (rombel::readLoopFile (scratch.file ("missing.state"), loop).getErrorMessage(), "No such file or directory");
    EXPECT_EQ (rombel::readLoopFile (scratch.folder, loop).getErrorMessage(), "it is a folder");
    const auto big = scratch.file ("big.state");
    // A 5 MiB file of zeros is refused by size, before any parsing.
    big.replaceWithData (juce::MemoryBlock (5 * 1024 * 1024, true).getData(), 5 * 1024 * 1024);
    EXPECT_TRUE (rombel::readLoopFile (big, loop).getErrorMessage().startsWith ("it is too large"));
}

//==============================================================================
TEST (StateFile, WrittenForALoopTheAppLoadsItWithTheDefaultVolume)
{
    ScratchFolder scratch;
    const auto file = scratch.file ("imported.state");
    rombel::Loop loop;
    loop.pattern = loopA;
    // The loop has a pattern and no parameters, so the file gets default parameters.
    ASSERT_TRUE (rombel::writeStateFile (file, loop).wasOk());

    juce::MemoryBlock data;
    ASSERT_TRUE (file.loadFileAsData (data));

    RombelProcessor p;
    p.prepareToPlay (8000.0, 64);
    restore (p, data);
    runBlock (p, 64);
    EXPECT_EQ (savedPatternOf (p), loopA);
    EXPECT_FLOAT_EQ (volumeOf (p), 1.0f);
    // Byte for byte what a fresh processor with that loop saves.
    EXPECT_EQ (data, stateOf (p));
}

TEST (StateFile, WrittenIntoAnotherStateItKeepsThatStatesParameters)
{
    rombel::Loop into;
    // The parameters come from a state saved at volume 0.45.
    ASSERT_TRUE (rombel::readLoopData (processorState (loopA, 0.45f), into).wasOk());
    // A property the plug-in does not know, used to show the whole parameter tree is carried over.
    into.parameters.setProperty ("extra", "kept", nullptr);
    into.pattern = patternOf (90, 2, { { 1, 1, 1 } });

    ScratchFolder scratch;
    ASSERT_TRUE (rombel::writeStateFile (scratch.file ("x.state"), into).wasOk());
    rombel::Loop back;
    ASSERT_TRUE (rombel::readLoopFile (scratch.file ("x.state"), back).wasOk());
    EXPECT_EQ (back.pattern, into.pattern);
    EXPECT_FLOAT_EQ (back.volume(), 0.45f);
    // Both the volume and the unknown property survive the write.
    EXPECT_EQ (back.parameters.getProperty ("extra").toString(), "kept");
}

//==============================================================================
// The kit in loop files: the state's parameters carry it; files from before
// the kit and bare patterns play the default kit.
rombel::kit::Values someKit()
{
    auto kit = rombel::kit::defaults();
    // Indexed drum by drum, RB_KIT_PARAM_COUNT values per drum, as kitWith does.
    kit[RB_KIT_PARAM_COUNT * RB_KICK + RB_KIT_TUNE] = -3.0f;
    kit[RB_KIT_PARAM_COUNT * RB_SNARE + RB_KIT_PAN] = -0.3f;
    kit[RB_KIT_PARAM_COUNT * RB_CLAP + RB_KIT_LEVEL] = rombel::kit::levelOff;
    kit[RB_KIT_PARAM_COUNT * RB_RIDE + RB_KIT_SOLO] = 1.0f;
    return kit;
}

// What a processor with that kit saves.
juce::MemoryBlock processorStateWithKit (const rombel::kit::Values& kit)
{
    RombelProcessor p;
    p.prepareToPlay (8000.0, 64);
    restore (p, makeState (loopA, 0.3f));
    // The kit is set after the restore, so the saved state carries it rather than the restored
    // one.
    p.setKit (kit);
    runBlock (p, 64);
    return stateOf (p);
}

TEST (LoopFile, EachKindOfFileGivesItsKit)
{
    ScratchFolder scratch;
    const auto oldState = makeState (loopA, 0.3f);
    const auto newState = processorStateWithKit (someKit());

    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
        rombel::kit::Values kit;
    };

    for (const auto& c : std::vector<Case> {
             { "a state from before the kit", oldState, rombel::kit::defaults() },
             { "a settings file from before the kit", settingsFile (scratch.file ("old.settings"), &oldState), rombel::kit::defaults() },
             { "a bare pattern", blockOf (loopA), rombel::kit::defaults() },
             { "a state of a fresh plug-in", processorState(), rombel::kit::defaults() },
             { "a state with a kit", newState, someKit() },
             { "a settings file with a kit", settingsFile (scratch.file ("new.settings"), &newState), someKit() } })
    {
        rombel::Loop loop;
        ASSERT_TRUE (rombel::readLoopData (c.data, loop).wasOk()) << c.name;
        const auto kit = loop.kit();

        // Compared within 1e-6 rather than exactly. On failure the value is named by parameterId,
        // with 6 values per drum, so index 14 is drum 2, setting 2.
        for (size_t i = 0; i < kit.size(); ++i)
            EXPECT_NEAR (kit[i], c.kit[i], 1.0e-6f) << c.name << ": " << rombel::kit::parameterId ((int) i / 6, (int) i % 6);
    }
}

TEST (StateFile, TheKitGoesAlongWhereverTheStateIsWritten)
{
    ScratchFolder scratch;

    // A loop read from a state with a kit, written again (as import-midi --into does).
    rombel::Loop loop;
    ASSERT_TRUE (rombel::readLoopData (stateWithKit (loopA, 0.6f, someKit()), loop).wasOk());
    // Only the pattern changes; the parameters read with the kit stay in the loop.
    loop.pattern = patternOf (90, 2, { { 1, 1, 1 } });
    ASSERT_TRUE (rombel::writeStateFile (scratch.file ("a.state"), loop).wasOk());

    rombel::Loop back;
    ASSERT_TRUE (rombel::readLoopFile (scratch.file ("a.state"), back).wasOk());
    // The kit and the volume from the first state are both kept through the rewrite.
    EXPECT_EQ (back.kit(), someKit());
    EXPECT_FLOAT_EQ (back.volume(), 0.6f);

    // The plug-in takes it.
    juce::MemoryBlock data;
    ASSERT_TRUE (scratch.file ("a.state").loadFileAsData (data));
    RombelProcessor p;
    p.prepareToPlay (8000.0, 64);
    restore (p, data);
    runBlock (p, 64);
    // The kit as the processor holds it after restoring the written file.
    const auto restored = p.getKit();

    for (size_t i = 0; i < restored.size(); ++i)
        EXPECT_NEAR (restored[i], someKit()[i], 1.0e-6f) << rombel::kit::parameterId ((int) i / 6, (int) i % 6);

    // A bare pattern given a kit becomes a state with the defaults and that kit.
    rombel::Loop bare;
    bare.pattern = loopA;
    // setKit gives a loop with no parameters a kit. writeStateFile then adds the defaults around
    // it, so the volume reads back as 1.
    bare.setKit (someKit());
    ASSERT_TRUE (rombel::writeStateFile (scratch.file ("b.state"), bare).wasOk());
    // back is reused, and reading the new file replaces its earlier contents.
    ASSERT_TRUE (rombel::readLoopFile (scratch.file ("b.state"), back).wasOk());
    EXPECT_EQ (back.kit(), someKit());
    EXPECT_FLOAT_EQ (back.volume(), 1.0f);
}

TEST (StateBlob, TheProcessorsStateIsReadAndWrittenByTheSameCode)
{
    const auto state = processorState();
    // The state is parsed from raw bytes and gives a parameter tree and an optional pattern.
    const auto contents = rombel::parseStateBlob (state.getData(), state.getSize());
    ASSERT_TRUE (contents.has_value());
    ASSERT_TRUE (contents->pattern.has_value());
    EXPECT_EQ (*contents->pattern, loopA);
    // Writing the parsed parameters and pattern again gives the processor's own bytes, so the two
    // directions stay in step.
    EXPECT_EQ (rombel::createStateBlob (contents->parameters, *contents->pattern), state);
}
} // namespace
