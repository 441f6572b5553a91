// Loop to WAV: the file holds what the engine renders for the loop, in the
// asked format, for both modes.
#include "ExchangeTestSupport.h"

using namespace rombel_test;
using Format = rombel::RenderOptions::Format;

namespace
{
struct RenderCase
{
    const char* name;
    rombel::RenderOptions options;
    Bytes pattern;
    float volume;
};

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

std::vector<RenderCase> renderCases()
{
    // The loop's tail rings over its end: a crash on tick 700 at 240 BPM.
    const auto ringing = patternOf (240, 3, { { 0, 0, 127 }, { 384, 1, 100 }, { 700, 8, 127 } });
    // Only the first bar: the normal render ends when its last hit has died away.
    const auto firstBar = patternOf (100, 3, { { 0, 0, 127 }, { 96, 2, 64 } });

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

TEST_P (AudioRender, TheFileHoldsWhatTheEngineRenders)
{
    const auto& c = GetParam();
    ScratchFolder scratch;
    const auto file = scratch.file ("loop.wav");
    const auto result = rombel::renderLoopToFile (file, c.pattern, c.volume, c.options);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    const auto wav = readWav (file);
    EXPECT_EQ (wav.sampleRate, (double) c.options.sampleRate);
    EXPECT_EQ (wav.channels, 2);
    EXPECT_EQ (wav.bits, rombel::bitsOf (c.options.format));
    EXPECT_EQ (wav.floats, c.options.format == Format::float32);
    EXPECT_EQ (wav.left, wav.right) << "both channels are the same";

    const auto expected = directRender (c.pattern, c.volume, c.options);
    ASSERT_EQ (wav.left.size(), expected.size());

    // Exact for floats; one step of the format for PCM.
    const double step = c.options.format == Format::float32 ? 0.0
                      : c.options.format == Format::pcm16   ? 1.0 / 32768.0
                                                            : 1.0 / 8388608.0;
    size_t worst = 0;

    for (size_t i = 0; i < expected.size(); ++i)
        if (std::abs ((double) wav.left[i] - expected[i]) > std::abs ((double) wav.left[worst] - expected[worst]))
            worst = i;

    EXPECT_LE (std::abs ((double) wav.left[worst] - expected[worst]), step)
        << "sample " << worst << ": " << wav.left[worst] << " against " << expected[worst];

    if (! c.options.seamless && ! expected.empty())
    {
        EXPECT_NE (wav.left.back(), 0.0f) << "the file ends with its last sample that is not zero";
    }

    EXPECT_EQ (scratch.names(), juce::StringArray { "loop.wav" }) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P (Modes, AudioRender, ::testing::ValuesIn (renderCases()),
                          [] (const auto& p) { return std::string (p.param.name); });

TEST (AudioRender, SeamlessIsExactlyThePassesLongAndLoopsWithoutAClick)
{
    // At 100 BPM and 48 kHz a pass is 4.8 s, 230400 frames.
    const auto pattern = patternOf (100, 3, { { 0, 0, 127 }, { 700, 8, 127 } });
    std::vector<float> one, three;
    ASSERT_TRUE (rombel::renderLoopSamples (pattern, 1.0f, optionsWith (1, true, 48000, Format::float32, false), one).wasOk());
    ASSERT_TRUE (rombel::renderLoopSamples (pattern, 1.0f, optionsWith (3, true, 48000, Format::float32, false), three).wasOk());
    EXPECT_EQ (one.size(), 230400u);
    EXPECT_EQ (three.size(), 3 * 230400u);
    // The crash rings over the loop's end and is heard at the file's start.
    EXPECT_NE (one.front(), 0.0f);
    // Played in a loop, the file goes on as the engine does: pass 2 of three
    // is what follows pass 1, so the file's end meets its start.
    EXPECT_TRUE (std::equal (one.begin(), one.end(), three.begin() + 230400));
    EXPECT_TRUE (std::equal (one.begin(), one.end(), three.begin() + 2 * 230400));
}

TEST (AudioRender, AnEmptyLoopWithoutTheClickIsAnEmptyFile)
{
    std::vector<float> samples { 1.0f };
    ASSERT_TRUE (rombel::renderLoopSamples ({}, 1.0f, optionsWith (2, false, 48000, Format::pcm24, false), samples).wasOk());
    EXPECT_TRUE (samples.empty());
}

TEST (AudioRender, ProgressClimbsToOneAndACancelLeavesNoFile)
{
    ScratchFolder scratch;
    const auto file = scratch.file ("loop.wav");
    std::vector<double> seen;
    ASSERT_TRUE (rombel::renderLoopToFile (file, busyLoop(), 1.0f, optionsWith (4, false, 48000, Format::pcm16, false),
                                           [&] (double p) { seen.push_back (p); return true; }).wasOk());
    ASSERT_GE (seen.size(), 10u);
    EXPECT_TRUE (std::is_sorted (seen.begin(), seen.end()));
    EXPECT_GE (seen.front(), 0.0);
    EXPECT_NEAR (seen.back(), 1.0, 0.2);

    // An old file of that name survives a cancelled render untouched.
    juce::MemoryBlock before;
    ASSERT_TRUE (file.loadFileAsData (before));
    int calls = 0;
    const auto cancelled = rombel::renderLoopToFile (file, busyLoop(), 1.0f, optionsWith (4, false, 48000, Format::pcm16, false),
                                                     [&] (double) { return ++calls < 3; });
    EXPECT_EQ (cancelled.getErrorMessage(), "cancelled");
    juce::MemoryBlock after;
    ASSERT_TRUE (file.loadFileAsData (after));
    EXPECT_EQ (after, before);
    EXPECT_EQ (scratch.names(), juce::StringArray { "loop.wav" });
}

TEST (AudioRender, RatesAndPassesTheEngineCannotDoAreRefused)
{
    std::vector<float> samples;
    EXPECT_EQ (rombel::renderLoopSamples ({}, 1.0f, optionsWith (1, false, 7999, Format::pcm24, false), samples).getErrorMessage(),
               "Rombel does not run at 7999 Hz (8000 to 384000 Hz)");
    EXPECT_EQ (rombel::renderLoopSamples ({}, 1.0f, optionsWith (0, false, 48000, Format::pcm24, false), samples).getErrorMessage(),
               "the passes must be from 1 to 1000");
    EXPECT_EQ (rombel::renderLoopSamples ({}, 1.0f, optionsWith (1001, false, 48000, Format::pcm24, false), samples).getErrorMessage(),
               "the passes must be from 1 to 1000");
    const Bytes foreign { 'n', 'o', 'p', 'e', 0, 0, 0, 0, 0, 0, 0 };
    EXPECT_EQ (rombel::renderLoopSamples (foreign, 1.0f, optionsWith (1, false, 48000, Format::pcm24, false), samples).getErrorMessage(),
               "the loop is not a Rombel pattern");
}
} // namespace
