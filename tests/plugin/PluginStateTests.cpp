/*
 * Tests the state blob the processor saves for a host: the framework's binary wrapper around one
 * line of XML. Its root holds the loop as Base64 in a pattern attribute, with parameter children
 * and a Groove element. Restored state reaches the engine in the next block that can take the
 * state lock, without touching the transport. A blob that fails any check is ignored whole, and
 * pattern text that yields no loop leaves the current loop. processorWithLoopA is the common
 * starting point, and rfc4648 is an independent encoder to check the saved text against.
 */
#include "ProcessorTestUtils.h"

#include <cstring>
#include <functional>

using namespace rombel_test;

namespace
{
const Pattern loopA { 128, flagMetronome, { { 0, 0, 127 }, { 48, 2, 90 }, { 96, 1, 200 }, { 96, 3, 64 }, { 744, 9, 1 } } };
const Pattern loopB { 64, flagQuantize, { { 24, 4, 100 }, { 360, 5, 110 } } };

// A prepared processor playing loop A at volume 0.3.
std::unique_ptr<RombelProcessor> processorWithLoopA()
{
    auto p = std::make_unique<RombelProcessor>();
    p->prepareToPlay (8000.0, 64);
    // The restored loop reaches the engine only in a block, so one is run before the processor is
    // handed out.
    restore (*p, makeState (makePattern (loopA), 0.3f));
    runBlock (*p, 64);
    return p;
}

// RFC 4648 with the standard alphabet and "=" padding, written out here so
// the check does not rest on the encoder it checks.
std::string rfc4648 (const Bytes& bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;

    // Each group of up to three bytes becomes a 24-bit chunk, read as four 6-bit indexes. Missing
    // bytes give "=". For example, 0x4D 0x61 gives chunk 0x4D6100, indexes 19, 22 and 4, and the
    // text "TWE=".
    for (size_t i = 0; i < bytes.size(); i += 3)
    {
        const auto remaining = bytes.size() - i;
        const uint32_t chunk = (uint32_t) bytes[i] << 16
                             | (remaining > 1 ? (uint32_t) bytes[i + 1] << 8 : 0u)
                             | (remaining > 2 ? (uint32_t) bytes[i + 2] : 0u);
        out += alphabet[(chunk >> 18) & 63];
        out += alphabet[(chunk >> 12) & 63];
        out += remaining > 1 ? alphabet[(chunk >> 6) & 63] : '=';
        out += remaining > 2 ? alphabet[chunk & 63] : '=';
    }

    return out;
}
} // namespace

TEST (PluginState, BlobIsTheFrameworksXmlContainerOnOneLine)
{
    RombelProcessor p;
    const auto state = stateOf (p);
    const auto* bytes = static_cast<const char*> (state.getData());
    const auto size = state.getSize();

    // The blob needs at least 9 bytes: four magic characters, a four-byte length and a trailing
    // zero.
    ASSERT_GT (size, 9u);
    EXPECT_EQ (std::string (bytes, 4), "VC2!");

    uint32_t length = 0;
    std::memcpy (&length, bytes + 4, 4);
    // The length field is little-endian and counts only the XML text, that is, the size minus the
    // 8 header bytes and the terminator.
    EXPECT_EQ (juce::ByteOrder::swapIfBigEndian (length), size - 9);
    EXPECT_EQ (bytes[size - 1], 0);

    // text is everything between the header and the trailing zero.
    const std::string text (bytes + 8, size - 9);
    EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << text;
    // The XML must be written on one line, without carriage returns or newlines.
    EXPECT_EQ (text.find_first_of ("\r\n"), std::string::npos) << text;
    EXPECT_EQ (text.find ('\0'), std::string::npos);
}

TEST (PluginState, FreshProcessorWritesTheRootTheVolumeAndAnEmptyPattern)
{
    RombelProcessor p;
    const auto xml = xmlOf (stateOf (p));
    ASSERT_NE (xml, nullptr);

    EXPECT_EQ (xml->getTagName(), "Rombel");
    EXPECT_EQ (xml->getNumAttributes(), 1);
    ASSERT_TRUE (xml->hasAttribute ("pattern"));
    EXPECT_EQ (xml->getStringAttribute ("pattern"), "");

    // The volume, the kit's sixty settings, swing and humanize, all at their
    // defaults, and the groove's other settings in a block of their own.
    ASSERT_EQ (xml->getNumChildElements(), 64);
    const auto* groove = xml->getChildElement (63);
    for (const auto* param : xml->getChildIterator())
        EXPECT_EQ (param->getTagName(), param == groove ? "Groove" : "PARAM");
    // A default of -1 makes a missing attribute fail instead of reading as 0.
    EXPECT_EQ (groove->getIntAttribute ("countIn", -1), 0);
    EXPECT_EQ (groove->getIntAttribute ("stepVelocity", -1), 127);
    const auto* volume = xml->getChildByAttribute ("id", "volume");
    ASSERT_NE (volume, nullptr);
    EXPECT_DOUBLE_EQ (volume->getDoubleAttribute ("value"), 1.0);
    EXPECT_DOUBLE_EQ (xml->getChildByAttribute ("id", "kick_decay")->getDoubleAttribute ("value"), 100.0);
    EXPECT_DOUBLE_EQ (xml->getChildByAttribute ("id", "ride_pan")->getDoubleAttribute ("value"), 0.0);

    // Restoring it before any audio keeps the loop empty.
    RombelProcessor other;
    restore (other, stateOf (p));
    EXPECT_EQ (patternTextOf (other), "");
    other.prepareToPlay (8000.0, 64);
    EXPECT_EQ (other.getSnapshot().uiEventCount.load(), 0);
}

TEST (PluginState, PatternIsTheEnginesLoopInStandardBase64)
{
    RombelProcessor p;
    p.prepareToPlay (8000.0, 64);
    // Toggles steps 0, 3, 6, up to 30, that is 11 steps, on instrument step % 10.
    for (int step = 0; step < 32; step += 3)
        p.pushMessage (Message::toggleStep (step % 10, step));
    p.pushMessage (Message::setBpm (171));
    runBlock (p, 64);

    const auto blob = savedPatternOf (p);
    const auto pattern = decodeEnginePattern (blob);
    ASSERT_TRUE (pattern.has_value());
    EXPECT_EQ (patternView (*pattern), snapshotView (p));
    // The saved text must equal the independent encoding of the same bytes.
    EXPECT_EQ (patternTextOf (p).toStdString(), rfc4648 (blob));
}

TEST (PluginState, VolumeRoundTrips)
{
    RombelProcessor p;
    auto* volume = p.parameters.getParameter ("volume");
    ASSERT_NE (volume, nullptr);
    volume->setValueNotifyingHost (volume->convertTo0to1 (0.73f));

    RombelProcessor other;
    restore (other, stateOf (p));
    EXPECT_FLOAT_EQ (volumeOf (other), 0.73f);

    const auto xml = xmlOf (stateOf (other));
    ASSERT_NE (xml, nullptr);
    // The volume is saved only as a child element, so the root keeps just the pattern attribute.
    EXPECT_EQ (xml->getNumAttributes(), 1) << "the pattern never lands in the parameter tree";
    EXPECT_NEAR (xml->getChildByAttribute ("id", "volume")->getDoubleAttribute ("value"), 0.73, 1e-6);
}

TEST (PluginState, FurtherRootAttributesOfARestoredStateAreKept)
{
    auto blob = makeState (makePattern (loopB), 0.9f);
    auto xml = xmlOf (blob);
    // An extra root attribute written by another writer must survive a restore and the next save.
    xml->setAttribute ("writtenBy", "a later version");
    juce::AudioProcessor::copyXmlToBinary (*xml, blob);

    RombelProcessor p;
    restore (p, blob);
    const auto saved = xmlOf (stateOf (p));

    EXPECT_EQ (saved->getStringAttribute ("writtenBy"), "a later version");
    EXPECT_EQ (saved->getStringAttribute ("pattern"), base64 (makePattern (loopB)));
    EXPECT_EQ (saved->getNumAttributes(), 2);
}

TEST (PluginState, VolumeParameterIsWhatHostsSee)
{
    RombelProcessor p;
    auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (p.parameters.getParameter ("volume"));
    ASSERT_NE (parameter, nullptr);

    EXPECT_EQ (parameter->getName (64), "Volume");
    EXPECT_EQ (parameter->getVersionHint(), 1);
    EXPECT_FLOAT_EQ (parameter->range.start, 0.0f);
    EXPECT_FLOAT_EQ (parameter->range.end, 1.4f);
    EXPECT_FLOAT_EQ (parameter->range.interval, 0.01f);
    EXPECT_FLOAT_EQ (parameter->range.skew, 1.0f);
    EXPECT_FLOAT_EQ (parameter->get(), 1.0f);
    EXPECT_TRUE (parameter->isAutomatable());
    EXPECT_FALSE (parameter->isMetaParameter());
    // The processor has 63 parameters, and the volume must stay at index 0.
    EXPECT_EQ (p.getParameters().size(), 63);
    EXPECT_EQ (p.getParameters()[0], parameter) << "the volume stays the first for hosts that count";
}

TEST (PluginState, SavedStateRestoredBeforeAudioSavesTheSamePatternText)
{
    auto source = processorWithLoopA();
    const auto state = stateOf (*source);

    RombelProcessor p;
    restore (p, state);
    EXPECT_EQ (patternTextOf (p), xmlOf (state)->getStringAttribute ("pattern"));
    EXPECT_FLOAT_EQ (volumeOf (p), 0.3f);

    // Preparing at another rate after the restore neither rewrites the saved text nor loses loop
    // A.
    p.prepareToPlay (44100.0, 512);
    EXPECT_EQ (patternTextOf (p), xmlOf (state)->getStringAttribute ("pattern"));
    EXPECT_EQ (snapshotView (p), patternView (loopA));
}

TEST (PluginState, RestoreWhileAudioRunsReachesTheEngineAtTheNextBlockAndLeavesTheTransport)
{
    auto p = processorWithLoopA();
    // processorWithLoopA leaves the transport stopped, so one toggle starts it.
    p->pushMessage (Message::togglePlay());
    runBlock (*p, 64);
    ASSERT_EQ (p->getSnapshot().uiPlaying.load(), 1);

    restore (*p, makeState (makePattern (loopB), 0.9f));
    // A save is answered with the restored bytes at once, although the engine still plays loop A
    // until the next block.
    EXPECT_EQ (savedPatternOf (*p), makePattern (loopB)) << "a save before the next block returns the restored pattern";
    EXPECT_EQ (snapshotView (*p), patternView (loopA));

    runBlock (*p, 64);
    EXPECT_EQ (snapshotView (*p), patternView (loopB));
    EXPECT_EQ (savedPatternOf (*p), makePattern (loopB));
    EXPECT_EQ (p->getSnapshot().uiPlaying.load(), 1);
    EXPECT_FLOAT_EQ (volumeOf (*p), 0.9f);
}

TEST (PluginState, RestoredTempoOutsideTheUsersRangeKeepsTheCurrentTempo)
{
    auto p = processorWithLoopA();
    auto pattern = loopB;
    // A tempo of 241 lies outside the range the user can set. The engine takes loop B's events and
    // flag but keeps loop A's tempo of 128.
    pattern.tempo = 241;
    restore (*p, makeState (makePattern (pattern), 1.0f));
    runBlock (*p, 64);

    auto expected = loopB;
    expected.tempo = loopA.tempo;
    EXPECT_EQ (snapshotView (*p), patternView (expected));
}

TEST (PluginState, RootNameInAnotherCaseIsAccepted)
{
    auto p = processorWithLoopA();
    // The root name is matched without regard to case.
    restore (*p, makeState (makePattern (loopB), 0.8f, "rombel"));
    runBlock (*p, 64);

    EXPECT_FLOAT_EQ (volumeOf (*p), 0.8f);
    EXPECT_EQ (snapshotView (*p), patternView (loopB));
}

// Each case pairs a test-name suffix, used by ignoredName, with a function that builds the blob.
struct IgnoredBlob
{
    const char* name;
    std::function<juce::MemoryBlock()> make;
};

class IgnoredState : public testing::TestWithParam<IgnoredBlob> {};

TEST_P (IgnoredState, ChangesNeitherVolumeNorLoop)
{
    auto p = processorWithLoopA();
    const auto before = stateOf (*p);

    const auto blob = GetParam().make();
    restore (*p, blob);
    // A blob that fails a check must leave the saved state byte for byte as it was, both at once
    // and after a block.
    EXPECT_EQ (stateOf (*p), before);

    runBlock (*p, 64);
    EXPECT_EQ (stateOf (*p), before);
    EXPECT_FLOAT_EQ (volumeOf (*p), 0.3f);
    EXPECT_EQ (snapshotView (*p), patternView (loopA));
}

namespace
{
juce::MemoryBlock goodState()
{
    return makeState (makePattern (loopB), 0.9f);
}

// Overwrites bytes 4 to 7, the length field, with the value as it lies in memory.
juce::MemoryBlock withLength (juce::MemoryBlock block, uint32_t length)
{
    block.copyFrom (&length, 4, 4);
    return block;
}

// Builds the wrapper by hand: a four-byte header value, the text's length, the text, and a
// trailing zero. This lets broken XML be stored as it is.
juce::MemoryBlock rawText (const std::string& text)
{
    juce::MemoryBlock block;
    const uint32_t magic = 0x21324356;
    const auto length = (uint32_t) text.size();
    block.append (&magic, 4);
    block.append (&length, 4);
    block.append (text.data(), text.size());
    // Appending an empty string with size 1 writes its terminating zero byte.
    block.append ("", 1);
    return block;
}

std::string ignoredName (const testing::TestParamInfo<IgnoredBlob>& info)
{
    return info.param.name;
}
} // namespace

// The cases are: an empty blob, the header alone, a changed magic byte, a zero length, a length
// with its top bit set, a length that cuts the XML, an unclosed PARAM, plain text, a different
// root name, a longer root name, and deeply nested elements.
INSTANTIATE_TEST_SUITE_P (
    Processor, IgnoredState,
    testing::Values (
        IgnoredBlob { "Empty", [] { return juce::MemoryBlock(); } },
        IgnoredBlob { "EightBytes", [] { return juce::MemoryBlock (goodState().getData(), 8); } },
        IgnoredBlob { "OtherMagic", [] { auto b = goodState(); static_cast<char*> (b.getData())[3] = '?'; return b; } },
        IgnoredBlob { "ZeroLength", [] { return withLength (goodState(), 0); } },
        IgnoredBlob { "NegativeLength", [] { return withLength (goodState(), 0x80000000u); } },
        IgnoredBlob { "LengthCutsTheXml", [] { return withLength (goodState(), 30); } },
        IgnoredBlob { "UnparsableXml", [] { return rawText ("<?xml version=\"1.0\"?> <Rombel pattern=\"\"><PARAM id=\"volume\" value=\"0.9\"></Rombel>"); } },
        IgnoredBlob { "NotXml", [] { return rawText ("hello, host"); } },
        IgnoredBlob { "OtherRoot", [] { return makeState (makePattern (loopB), 0.9f, "Rumbel"); } },
        IgnoredBlob { "LongerRoot", [] { return makeState (makePattern (loopB), 0.9f, "RombelState"); } },
        IgnoredBlob { "NestedDeeperThanTheStack", [] {
            std::string text = "<?xml version=\"1.0\"?><Rombel pattern=\"\">";
            // 200000 unclosed nested elements must be rejected as a whole, with no part of the
            // state taken.
            for (int i = 0; i < 200000; ++i) text += "<a>";
            return rawText (text + "</Rombel>"); } }),
    ignoredName);

TEST (PluginState, LengthBeyondTheBlobReadsWhatIsThere)
{
    auto p = processorWithLoopA();
    // A length far beyond the blob is read up to the data that is actually there, so this restore
    // succeeds.
    restore (*p, withLength (goodState(), 0x7fffffffu));
    runBlock (*p, 64);

    EXPECT_FLOAT_EQ (volumeOf (*p), 0.9f);
    EXPECT_EQ (snapshotView (*p), patternView (loopB));
}

// The parameter is the pattern attribute's text. std::nullopt means the attribute is left out
// entirely.
class PatternTextWithoutALoop : public testing::TestWithParam<std::optional<std::string>> {};

TEST_P (PatternTextWithoutALoop, RestoresTheVolumeAndKeepsTheLoop)
{
    auto p = processorWithLoopA();
    const auto before = savedPatternOf (*p);

    const auto& text = GetParam();
    const juce::String patternText (text.value_or (""));
    // A null pointer tells makeState to write no pattern attribute.
    restore (*p, makeState (text ? &patternText : nullptr, 1.2f));

    EXPECT_FLOAT_EQ (volumeOf (*p), 1.2f);
    EXPECT_EQ (savedPatternOf (*p), before);
    runBlock (*p, 64);
    EXPECT_EQ (savedPatternOf (*p), before);
    EXPECT_EQ (snapshotView (*p), patternView (loopA));

    const auto xml = xmlOf (stateOf (*p));
    // The later save still writes one root attribute, holding the loop that is kept.
    EXPECT_EQ (xml->getNumAttributes(), 1);
}

// The texts are: no attribute, an empty one, characters outside the alphabet, a space inside, a
// single character, and padding at the start.
INSTANTIATE_TEST_SUITE_P (Processor, PatternTextWithoutALoop,
                          testing::Values (std::nullopt,
                                           std::string(),
                                           std::string ("not base64!"),
                                           std::string ("VkxS TQ=="),
                                           std::string ("A"),
                                           std::string ("=AAA")));

TEST (PluginState, OversizedPatternIsCutToTheLargestBlob)
{
    Pattern full;
    // 4096 events on instruments 0 to 9 with velocities 1 to 127. Their encoding is asserted to be
    // exactly RB_PATTERN_MAX_BYTES long.
    for (int i = 0; i < 4096; ++i)
        full.events.push_back ({ i / 10, i % 10, 1 + i % 127 });

    auto blob = makePattern (full);
    ASSERT_EQ (blob.size(), (size_t) RB_PATTERN_MAX_BYTES);
    // The 5000 extra bytes must be cut on restore, so the saved pattern equals blob and the engine
    // loads all 4096 events.
    const Bytes tail (5000, 0xAB);
    auto oversized = blob;
    oversized.insert (oversized.end(), tail.begin(), tail.end());

    RombelProcessor p;
    restore (p, makeState (oversized, 1.0f));
    EXPECT_EQ (savedPatternOf (p), blob);

    p.prepareToPlay (8000.0, 64);
    EXPECT_EQ (p.getSnapshot().uiEventCount.load(), 4096);
    EXPECT_EQ (savedPatternOf (p), blob);
}

TEST (PluginState, RestoredPatternTheEngineRejectsIsNotSavedOverTheLoopItKeepsPlaying)
{
    auto p = processorWithLoopA();
    const auto loop = savedPatternOf (*p);
    const Bytes rejected { 'V', 'L', 'R', 'M', 3, 0, 120, 0, 3, 0, 0 }; // version 3

    restore (*p, makeState (rejected, 0.6f));
    // Until a block has passed the bytes to the engine, a save returns the rejected bytes as they
    // were restored.
    EXPECT_EQ (savedPatternOf (*p), rejected) << "until the engine has seen it, a save returns what was restored";

    runBlock (*p, 64);
    EXPECT_EQ (snapshotView (*p), patternView (loopA));
    // Once the engine has refused the bytes, the saved pattern goes back to loop A, while the
    // volume from the same state still applies.
    EXPECT_EQ (savedPatternOf (*p), loop) << "the next save must carry the loop the user hears";
    EXPECT_FLOAT_EQ (volumeOf (*p), 0.6f);

    // Reopening that save brings back the same loop.
    RombelProcessor reopened;
    restore (reopened, stateOf (*p));
    reopened.prepareToPlay (8000.0, 64);
    EXPECT_EQ (snapshotView (reopened), patternView (loopA));
}

TEST (PluginState, RestoreWaitsWhileTheLockIsBusyAndLandsInTheFirstBlockThatGetsIt)
{
    auto p = processorWithLoopA();
    // The restore is pending while the lock is held through two blocks, so both keep loop A. The
    // first block after release applies loop B.
    restore (*p, makeState (makePattern (loopB), 1.0f));

    auto& lock = RombelProcessorTestAccess::stateLock (*p);
    lock.enter();
    runBlock (*p, 64);
    runBlock (*p, 64);
    EXPECT_EQ (snapshotView (*p), patternView (loopA));
    lock.exit();

    runBlock (*p, 64);
    EXPECT_EQ (snapshotView (*p), patternView (loopB));
    EXPECT_EQ (savedPatternOf (*p), makePattern (loopB));
}

TEST (PluginState, SaveMissedWhileTheLockIsBusyHappensInTheNextBlock)
{
    auto p = processorWithLoopA();
    const auto before = savedPatternOf (*p);

    auto& lock = RombelProcessorTestAccess::stateLock (*p);
    lock.enter();
    // The step toggle is applied in a block that cannot take the lock. The snapshot shows the
    // change, but the saved pattern is only updated in the next block.
    p->pushMessage (Message::toggleStep (6, 20));
    runBlock (*p, 64);
    lock.exit();

    EXPECT_EQ (p->getSnapshot().uiStepMask[6].load(), 1 << 20) << "the snapshot is published regardless";
    EXPECT_EQ (savedPatternOf (*p), before);

    runBlock (*p, 64);
    const auto after = decodeEnginePattern (savedPatternOf (*p));
    ASSERT_TRUE (after.has_value());
    EXPECT_EQ (patternView (*after), snapshotView (*p));
}
