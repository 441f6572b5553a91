// Loop to WAV: the file holds what the engine renders for the loop, in the
// asked format, for both modes.
#include "ExchangeTestSupport.h"

using namespace rombel_test;
using Format = rombel::RenderOptions::Format;

namespace
{
// The groove of a loop that has none: swing 50, no humanize.
const rombel::groove::Settings straight;

// One parameterised render; name becomes the test's name, so it must stay unique and made of
// letters and digits. The volume goes to both the file render and the reference render.
struct RenderCase
{
    const char* name;
    rombel::RenderOptions options;
    Bytes pattern;
    float volume;
};

// Sets every option the render tests vary; any option not set here keeps its RenderOptions
// default.
rombel::RenderOptions optionsWith (int passes, bool seamless, int rate, Format format, bool click)
{
    rombel::RenderOptions o;
    o.passes = passes;
    o.seamless = seamless;
    o.sampleRate = rate;
    o.format = format;
    o.click = click;
    return o;
}

// Covers each format, one and several passes, seamless and normal mode, rates from 8000 to 96000
// Hz, the click, an empty loop and a volume above 1.
std::vector<RenderCase> renderCases()
{
    // The loop's tail rings over its end: a crash on tick 700 at 240 BPM.
    const auto ringing = patternOf (240, 3, { { 0, 0, 127 }, { 384, 1, 100 }, { 700, 8, 127 } });
    // Only the first bar: the normal render ends when its last hit has died away.
    const auto firstBar = patternOf (100, 3, { { 0, 0, 127 }, { 96, 2, 64 } });

    // LouderThanFullScaleFloat renders at 1.4 into a float file, whose tolerance below is zero, so
    // any values past full scale must come back exactly.
    return {
        { "FloatOnePass", optionsWith (1, false, 48000, Format::float32, false), busyLoop(), 1.0f },
        { "FloatTwoPassesSeamless", optionsWith (2, true, 48000, Format::float32, false), ringing, 1.0f },
        { "Pcm16TwoPasses", optionsWith (2, false, 44100, Format::pcm16, false), ringing, 0.8f },
        { "Pcm24Seamless", optionsWith (1, true, 96000, Format::pcm24, false), busyLoop (133), 1.0f },
        { "Pcm24WithTheClick", optionsWith (1, false, 8000, Format::pcm24, true), firstBar, 1.0f },
        { "FloatEndsWhenTheLastHitDiesAway", optionsWith (3, false, 22050, Format::float32, false), firstBar, 0.5f },
        { "EmptyLoopWithTheClickSeamless", optionsWith (1, true, 48000, Format::float32, true), {}, 1.0f },
        { "LouderThanFullScaleFloat", optionsWith (1, false, 48000, Format::float32, false), busyLoop(), 1.4f },
    };
}

class AudioRender : public ::testing::TestWithParam<RenderCase> {};

// The file is read back with JUCE's WAV reader and compared with directRender, which drives the
// engine itself without a kit. Both channels must be equal, so only the left one is compared
// sample by sample.
TEST_P (AudioRender, TheFileHoldsWhatTheEngineRenders)
{
    const auto& c = GetParam();
    ScratchFolder scratch;
    const auto file = scratch.file ("loop.wav");
    const auto result = rombel::renderLoopToFile (file, c.pattern, c.volume, rombel::kit::defaults(), straight, c.options);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    const auto wav = readWav (file);
    EXPECT_EQ (wav.sampleRate, (double) c.options.sampleRate);
    EXPECT_EQ (wav.channels, 2);
    EXPECT_EQ (wav.bits, rombel::bitsOf (c.options.format));
    EXPECT_EQ (wav.floats, c.options.format == Format::float32);
    EXPECT_EQ (wav.left, wav.right) << "both channels are the same";

    // With the default kit, the engine's mono output as rendered before
    // there was a kit, sample for sample.
    const auto expected = directRender (c.pattern, c.volume, c.options);
    // Lengths are asserted first because the loop below reads wav.left at expected's indices.
    ASSERT_EQ (wav.left.size(), expected.size());

    // Exact for floats; one step of the format for PCM.
    const double step = c.options.format == Format::float32 ? 0.0
                      : c.options.format == Format::pcm16   ? 1.0 / 32768.0
                                                            : 1.0 / 8388608.0;
    // Tolerance worked out: 16-bit allows 1/32768, about 3.05e-5, and 24-bit allows 1/8388608,
    // about 1.19e-7. The loop keeps the index of the largest difference, and the strict comparison
    // keeps the first index on ties, so a failure reports that one sample.
    size_t worst = 0;

    for (size_t i = 0; i < expected.size(); ++i)
        if (std::abs ((double) wav.left[i] - expected[i]) > std::abs ((double) wav.left[worst] - expected[worst]))
            worst = i;

    EXPECT_LE (std::abs ((double) wav.left[worst] - expected[worst]), step)
        << "sample " << worst << ": " << wav.left[worst] << " against " << expected[worst];

    // A normal render drops its trailing silent frames, as directRender does, so a non-empty file
    // ends on a non-zero sample. A seamless file keeps its full pass length and may end in
    // silence.
    if (! c.options.seamless && ! expected.empty())
    {
        EXPECT_NE (wav.left.back(), 0.0f) << "the file ends with its last sample that is not zero";
    }

    // renderLoopToFile must leave only the finished file in the folder.
    EXPECT_EQ (scratch.names(), juce::StringArray { "loop.wav" }) << "no temporary file is left";
}

// Each case runs as its own test, named after RenderCase::name.
INSTANTIATE_TEST_SUITE_P (Modes, AudioRender, ::testing::ValuesIn (renderCases()),
                          [] (const auto& p) { return std::string (p.param.name); });

// A seamless render starts one pass in, so every pass it holds carries the tail of the pass
// before. That is why the one-pass file equals both pass 2 and pass 3 of the three-pass file.
TEST (AudioRender, SeamlessIsExactlyThePassesLongAndLoopsWithoutAClick)
{
    // At 100 BPM and 48 kHz a pass is 4.8 s, 230400 frames.
    const auto pattern = patternOf (100, 3, { { 0, 0, 127 }, { 700, 8, 127 } });
    // right is reused by both calls; only the left channel is checked.
    std::vector<float> one, three, right;
    ASSERT_TRUE (rombel::renderLoopSamples (pattern, 1.0f, rombel::kit::defaults(), straight,
                                            optionsWith (1, true, 48000, Format::float32, false),
                                            one, right).wasOk());
    ASSERT_TRUE (rombel::renderLoopSamples (pattern, 1.0f, rombel::kit::defaults(), straight,
                                            optionsWith (3, true, 48000, Format::float32, false),
                                            three, right).wasOk());
    EXPECT_EQ (one.size(), 230400u);
    EXPECT_EQ (three.size(), 3 * 230400u);
    // The crash rings over the loop's end and is heard at the file's start.
    EXPECT_NE (one.front(), 0.0f);
    // Played in a loop, the file goes on as the engine does: pass 2 of three
    // is what follows pass 1, so the file's end meets its start.
    EXPECT_TRUE (std::equal (one.begin(), one.end(), three.begin() + 230400));
    EXPECT_TRUE (std::equal (one.begin(), one.end(), three.begin() + 2 * 230400));
}

// left and right start with one sample each, so the test shows the render replaces their contents
// instead of appending.
TEST (AudioRender, AnEmptyLoopWithoutTheClickIsAnEmptyFile)
{
    std::vector<float> left { 1.0f }, right { 1.0f };
    ASSERT_TRUE (rombel::renderLoopSamples ({}, 1.0f, rombel::kit::defaults(), straight,
                                            optionsWith (2, false, 48000, Format::pcm24, false),
                                            left, right).wasOk());
    EXPECT_TRUE (left.empty());
    EXPECT_TRUE (right.empty());
}

// The callback receives a progress fraction and returns whether the render goes on; returning
// false cancels it.
TEST (AudioRender, ProgressClimbsToOneAndACancelLeavesNoFile)
{
    ScratchFolder scratch;
    const auto file = scratch.file ("loop.wav");
    std::vector<double> seen;
    ASSERT_TRUE (rombel::renderLoopToFile (file, busyLoop(), 1.0f, rombel::kit::defaults(), straight,
                                           optionsWith (4, false, 48000, Format::pcm16, false),
                                           [&] (double p) { seen.push_back (p); return true; }).wasOk());
    ASSERT_GE (seen.size(), 10u);
    EXPECT_TRUE (std::is_sorted (seen.begin(), seen.end()));
    EXPECT_GE (seen.front(), 0.0);
    // The last report is only required to be within 0.2 of 1, not exactly 1.
    EXPECT_NEAR (seen.back(), 1.0, 0.2);

    // An old file of that name survives a cancelled render untouched.
    juce::MemoryBlock before;
    // The first render's file plays the part of an old file that the cancelled render must leave
    // alone.
    ASSERT_TRUE (file.loadFileAsData (before));
    int calls = 0;
    // Calls 1 and 2 return true and call 3 returns false, so the render is cancelled at its third
    // report. The first render showed at least ten reports, so the cancel comes before the end.
    const auto cancelled = rombel::renderLoopToFile (file, busyLoop(), 1.0f, rombel::kit::defaults(), straight,
                                                     optionsWith (4, false, 48000, Format::pcm16, false),
                                                     [&] (double) { return ++calls < 3; });
    EXPECT_EQ (cancelled.getErrorMessage(), "cancelled");
    juce::MemoryBlock after;
    ASSERT_TRUE (file.loadFileAsData (after));
    EXPECT_EQ (after, before);
    EXPECT_EQ (scratch.names(), juce::StringArray { "loop.wav" });
}

// Each check compares the exact error text, so rewording a message breaks this test.
TEST (AudioRender, RatesAndPassesTheEngineCannotDoAreRefused)
{
    const auto refusal = [] (const Bytes& pattern, int passes, int rate)
    {
        std::vector<float> left, right;
        return rombel::renderLoopSamples (pattern, 1.0f, rombel::kit::defaults(), straight,
                                          optionsWith (passes, false, rate, Format::pcm24, false),
                                          left, right).getErrorMessage();
    };

    // 7999 is one below the lowest rate the message names.
    EXPECT_EQ (refusal ({}, 1, 7999), "Rombel does not run at 7999 Hz (8000 to 384000 Hz)");
    // 0 and 1001 lie just outside the allowed 1 to 1000.
    EXPECT_EQ (refusal ({}, 0, 48000), "the passes must be from 1 to 1000");
    EXPECT_EQ (refusal ({}, 1001, 48000), "the passes must be from 1 to 1000");
    // Eleven bytes that are not in the engine's pattern form; they must be refused as foreign.
    const Bytes foreign { 'n', 'o', 'p', 'e', 0, 0, 0, 0, 0, 0, 0 };
    EXPECT_EQ (refusal (foreign, 1, 48000), "the loop is not a Rombel pattern");
}

//==============================================================================
// The kit in the render: what the app plays, left and right.
rombel::kit::Values kitWith (std::initializer_list<std::tuple<int, int, float>> settings)
{
    // Starts from the default kit, so any value not listed keeps its default.
    auto kit = rombel::kit::defaults();

    // The kit is one flat array, drum after drum. With N settings per drum, drum d's setting s
    // sits at N·d + s, and renderDirectly splits the index back the same way. A later entry for
    // the same slot overwrites an earlier one.
    for (const auto& [drum, setting, value] : settings)
        kit[(size_t) (RB_KIT_PARAM_COUNT * drum + setting)] = value;

    return kit;
}

// stereo says whether the two channels must differ, which only a pan away from the centre should
// cause.
struct KitRenderCase
{
    const char* name;
    rombel::RenderOptions options;
    rombel::kit::Values kit;
    bool stereo;
};

// Mixes pan, tune, decay, level, mute, solo and the off level across the three formats; one case
// is seamless with the click on.
std::vector<KitRenderCase> kitRenderCases()
{
    return {
        { "PannedDrumsFloat", optionsWith (1, false, 48000, Format::float32, false),
          kitWith ({ { RB_KICK, RB_KIT_PAN, -1.0f }, { RB_SNARE, RB_KIT_PAN, 0.3f }, { RB_RIDE, RB_KIT_PAN, 1.0f } }), true },
        { "PannedTunedAndShortenedPcm24Seamless", optionsWith (2, true, 44100, Format::pcm24, true),
          kitWith ({ { RB_CRASH, RB_KIT_PAN, -0.5f }, { RB_CRASH, RB_KIT_TUNE, -7.0f }, { RB_CL_HAT, RB_KIT_DECAY, 20.0f },
                     { RB_TOM_1, RB_KIT_LEVEL, -12.0f } }), true },
        { "PannedAndMutedPcm16", optionsWith (1, false, 22050, Format::pcm16, false),
          kitWith ({ { RB_OP_HAT, RB_KIT_PAN, 0.8f }, { RB_KICK, RB_KIT_MUTE, 1.0f }, { RB_TOM_2, RB_KIT_LEVEL, rombel::kit::levelOff } }), true },
        { "CentredButLouderAndTunedFloat", optionsWith (1, false, 48000, Format::float32, false),
          kitWith ({ { RB_KICK, RB_KIT_LEVEL, 6.0f }, { RB_SNARE, RB_KIT_TUNE, 12.0f }, { RB_CLAP, RB_KIT_SOLO, 1.0f },
                     { RB_KICK, RB_KIT_SOLO, 1.0f } }), false },
    };
}

class KitRender : public ::testing::TestWithParam<KitRenderCase> {};

// Both channels are compared with the engine's own stereo output for the same kit, playing
// busyLoop at 140 BPM with volume 0.9.
TEST_P (KitRender, LeftAndRightAreWhatTheEnginePlaysWithTheKit)
{
    const auto& c = GetParam();
    ScratchFolder scratch;
    const auto file = scratch.file ("loop.wav");
    const auto result = rombel::renderLoopToFile (file, busyLoop (140), 0.9f, c.kit, straight, c.options);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    const auto wav = readWav (file);
    ASSERT_EQ (wav.channels, 2);
    const auto expected = directRender (busyLoop (140), 0.9f, c.kit, c.options);
    ASSERT_EQ (wav.left.size(), expected.left.size());
    ASSERT_EQ (wav.right.size(), expected.right.size());

    const double step = c.options.format == Format::float32 ? 0.0
                      : c.options.format == Format::pcm16   ? 1.0 / 32768.0
                                                            : 1.0 / 8388608.0;
    // Here the largest difference itself is kept for each channel, not its index; the tolerance is
    // the same as above.
    double worstLeft = 0, worstRight = 0;

    for (size_t i = 0; i < expected.left.size(); ++i)
    {
        worstLeft = std::max (worstLeft, std::abs ((double) wav.left[i] - expected.left[i]));
        worstRight = std::max (worstRight, std::abs ((double) wav.right[i] - expected.right[i]));
    }

    EXPECT_LE (worstLeft, step);
    EXPECT_LE (worstRight, step);
    // The last case pans nothing, so even with level, tune and solo changed its channels must stay
    // identical.
    EXPECT_EQ (wav.left != wav.right, c.stereo) << "mono only while every drum is centred";
}

INSTANTIATE_TEST_SUITE_P (Kits, KitRender, ::testing::ValuesIn (kitRenderCases()),
                          [] (const auto& p) { return std::string (p.param.name); });

// The pattern without the events of these drums.
Bytes without (const Bytes& pattern, const std::vector<int>& drums)
{
    // Decodes and re-encodes through the engine's pattern form. remove_if keeps the remaining
    // events in their order, and bytes that do not decode yield an empty pattern along with a
    // recorded failure.
    auto contents = contentsOf (pattern);
    contents.events.erase (std::remove_if (contents.events.begin(), contents.events.end(), [&] (const Event& e)
    {
        return std::find (drums.begin(), drums.end(), e.instrument) != drums.end();
    }), contents.events.end());
    return makePattern (contents);
}

// Every drum but these.
std::vector<int> allBut (std::initializer_list<int> heard)
{
    // For example, allBut ({ RB_SNARE, RB_CRASH }) gives every instrument number from 0 to
    // RB_INSTRUMENT_COUNT - 1 except those two.
    std::vector<int> others;

    for (int d = 0; d < RB_INSTRUMENT_COUNT; ++d)
        if (std::find (heard.begin(), heard.end(), d) == heard.end())
            others.push_back (d);

    return others;
}

// Each kit is checked against the default kit playing the loop with its unheard drums removed.
// Output equal sample for sample means muted, switched-off and non-soloed drums add nothing. In
// the last case the snare is both soloed and muted, so only the crash remains.
TEST (AudioRender, MutedDrumsAreSilentAndSoloedOnesPlayAlone)
{
    struct Case
    {
        const char* name;
        rombel::kit::Values kit;
        std::vector<int> unheard;
    };

    // Two passes in normal mode with the click on; the click is not a kit drum, so it stays in
    // both renders.
    const auto options = optionsWith (2, false, 48000, Format::float32, true);

    for (const auto& c : std::vector<Case> {
             { "kick and ride muted", kitWith ({ { RB_KICK, RB_KIT_MUTE, 1.0f }, { RB_RIDE, RB_KIT_MUTE, 1.0f } }), { RB_KICK, RB_RIDE } },
             { "tom 1 switched off", kitWith ({ { RB_TOM_1, RB_KIT_LEVEL, rombel::kit::levelOff } }), { RB_TOM_1 } },
             { "snare and crash soloed", kitWith ({ { RB_SNARE, RB_KIT_SOLO, 1.0f }, { RB_CRASH, RB_KIT_SOLO, 1.0f } }),
               allBut ({ RB_SNARE, RB_CRASH }) },
             { "mute wins over solo",
               kitWith ({ { RB_SNARE, RB_KIT_SOLO, 1.0f }, { RB_SNARE, RB_KIT_MUTE, 1.0f }, { RB_CRASH, RB_KIT_SOLO, 1.0f } }),
               allBut ({ RB_CRASH }) } })
    {
        // As if the loop held only the drums heard; the metronome is still heard.
        std::vector<float> left, right, expectedLeft, expectedRight;
        ASSERT_TRUE (rombel::renderLoopSamples (busyLoop(), 1.0f, c.kit, straight, options, left, right).wasOk());
        ASSERT_TRUE (rombel::renderLoopSamples (without (busyLoop(), c.unheard), 1.0f, rombel::kit::defaults(), straight, options,
                                                expectedLeft, expectedRight).wasOk());
        EXPECT_EQ (left, expectedLeft) << c.name;
        EXPECT_EQ (right, expectedRight) << c.name;
    }
}

TEST (AudioRender, ADrumPannedFullyLeftIsNotInTheRightChannel)
{
    const auto kickOnly = patternOf (120, 0, { { 0, RB_KICK, 127 }, { 384, RB_KICK, 90 } });
    std::vector<float> left, right;
    ASSERT_TRUE (rombel::renderLoopSamples (kickOnly, 1.0f, kitWith ({ { RB_KICK, RB_KIT_PAN, -1.0f } }), straight,
                                           optionsWith (1, false, 48000, Format::float32, false), left, right).wasOk());
    // The right channel is all zero, so trimming trailing silence stops at the last non-zero left
    // frame, which the last check relies on.
    ASSERT_FALSE (left.empty());
    EXPECT_TRUE (std::all_of (right.begin(), right.end(), [] (float s) { return juce::exactlyEqual (s, 0.0f); }));
    EXPECT_TRUE (std::any_of (left.begin(), left.end(), [] (float s) { return ! juce::exactlyEqual (s, 0.0f); }));
    EXPECT_NE (left.back(), 0.0f) << "the file ends with its last frame that is not silent";
}

//==============================================================================
// The groove in the render: what the app plays from a start of its transport.
rombel::groove::Settings grooveOf (float swing, float humanize)
{
    rombel::groove::Settings g;
    g.swing = swing;
    g.humanize = humanize;
    return g;
}

std::vector<float> renderMono (const Bytes& pattern, const rombel::groove::Settings& groove, const rombel::RenderOptions& options)
{
    std::vector<float> left, right;
    // With the default kit every drum is centred, so the channels must match and the left stands
    // for both. A failed render records a failure and returns whatever left holds.
    EXPECT_TRUE (rombel::renderLoopSamples (pattern, 1.0f, rombel::kit::defaults(), groove, options, left, right).wasOk());
    EXPECT_EQ (left, right);
    return left;
}

TEST (AudioRender, SwingMovesTheOffBeatSixteenthsAndLeavesTheDownbeats)
{
    struct Case
    {
        const char* name;
        float swing;
        std::vector<Event> played; // the hits moved to where the swing plays them
    };

    // Kicks on the beats and eighths, hats on the sixteenths between, a clap
    // a 96th after the first hat.
    const auto straightHits = std::vector<Event> { { 0, 0, 127 }, { 24, 2, 90 }, { 32, 7, 80 }, { 48, 0, 100 },
                                                   { 72, 2, 90 }, { 384, 0, 127 }, { 408, 2, 70 }, { 744, 2, 90 } };

    // Within each eighth, tick u plays at 2 S u below 24 and at
    // 48 S + 2 (1 - S)(u - 24) from 24 on: whole ticks at these swings.
    for (const auto& c : std::vector<Case> {
             { "62.5 %", 62.5f, { { 0, 0, 127 }, { 30, 2, 90 }, { 36, 7, 80 }, { 48, 0, 100 },
                                  { 78, 2, 90 }, { 384, 0, 127 }, { 414, 2, 70 }, { 750, 2, 90 } } },
             { "75 %", 75.0f, { { 0, 0, 127 }, { 36, 2, 90 }, { 40, 7, 80 }, { 48, 0, 100 },
                                { 84, 2, 90 }, { 384, 0, 127 }, { 420, 2, 70 }, { 756, 2, 90 } } } })
    {
        // Each swing is tried in a normal render with the click and in a seamless one.
        for (const auto& options : { optionsWith (2, false, 48000, Format::float32, true),
                                     optionsWith (1, true, 44100, Format::float32, false) })
        {
            // Worked example of the rule, with S = swing / 100. At S = 0.625 the hat on tick 24
            // plays at 48·0.625 = 30, and the clap on 32 plays at 30 + 2·0.375·8 = 36. At 0.75
            // they play at 36 and 40. Tick 744 lies 24 into the eighth that starts at 720, so it
            // moves to 750 or 756. Ticks 0, 48 and 384 start an eighth, so 2·S·0 leaves them in
            // place.
            const auto swung = renderMono (patternOf (120, 1, straightHits), grooveOf (c.swing, 0.0f), options);
            ASSERT_FALSE (swung.empty());
            // The swung render must equal the straight render of the moved hits exactly, and the
            // next check shows the swing did change something.
            EXPECT_EQ (swung, renderMono (patternOf (120, 1, c.played), straight, options)) << c.name;
            EXPECT_NE (swung, renderMono (patternOf (120, 1, straightHits), straight, options)) << c.name;
        }
    }
}

TEST (AudioRender, HumanizeRendersTheSameEveryTimeAndVariesFromPassToPass)
{
    // Four passes at 120 BPM: 4 s, 192000 frames each; the crash rings on after the last.
    constexpr size_t passFrames = 192000;
    const auto options = optionsWith (4, false, 48000, Format::float32, false);
    const auto loop = patternOf (120, 0, { { 0, 0, 127 }, { 96, 1, 100 }, { 192, 2, 80 }, { 480, 1, 100 }, { 760, 8, 90 } });

    for (const auto& groove : { grooveOf (50.0f, 100.0f), grooveOf (66.7f, 35.0f) })
    {
        const auto once = renderMono (loop, groove, options);
        const auto unhumanized = renderMono (loop, grooveOf (groove.swing, 0.0f), options);
        ASSERT_GE (once.size(), 4 * passFrames);
        ASSERT_GE (unhumanized.size(), 4 * passFrames);
        EXPECT_EQ (once, renderMono (loop, groove, options)) << "the same every time";
        EXPECT_NE (once, unhumanized) << "not as played without humanize";

        // Humanize counts its passes from the render's start, as the engine
        // does from a start of the transport: the same engine calls, the same sound.
        const std::unique_ptr<rb_engine, decltype (&rb_destroy)> engine (rb_create (48000), &rb_destroy);
        ASSERT_EQ (rb_load (engine.get(), loop.data(), loop.size()), 1);
        rb_set_swing (engine.get(), groove.swing);
        rb_set_humanize (engine.get(), groove.humanize);
        rb_toggle_play (engine.get());
        std::vector<float> played (4 * passFrames);
        // A null right pointer makes rb_render write the mono output only.
        rb_render (engine.get(), played.data(), nullptr, (int) played.size());
        // Only the first four passes are compared; the file goes on with the crash's tail after
        // that.
        EXPECT_TRUE (std::equal (played.begin(), played.end(), once.begin()));

        // Each pass of the loop is played a little differently; without
        // humanize the second and third are the same.
        const auto secondIsThird = [] (const std::vector<float>& v)
        {
            return std::equal (v.begin() + passFrames, v.begin() + 2 * passFrames, v.begin() + 2 * passFrames);
        };
        EXPECT_TRUE (secondIsThird (unhumanized));
        EXPECT_FALSE (secondIsThird (once));
    }
}

TEST (AudioRender, TheDefaultGrooveRendersAsBeforeThereWasAGroove)
{
    // The count-in and the normal step velocity are never heard in a render.
    auto unheard = straight;
    // Setting these two must leave the render unchanged.
    unheard.countIn = true;
    unheard.stepVelocity = 64;

    for (const auto& options : { optionsWith (2, false, 48000, Format::float32, true),
                                 optionsWith (2, true, 44100, Format::float32, false) })
    {
        // The reference is the engine with no kit and no groove settings at all.
        const auto expected = directRender (busyLoop (133), 1.0f, options);
        EXPECT_EQ (renderMono (busyLoop (133), straight, options), expected);
        EXPECT_EQ (renderMono (busyLoop (133), unheard, options), expected);
    }
}
} // namespace
