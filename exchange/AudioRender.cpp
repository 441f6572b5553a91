#include "AudioRender.h"
#include "SafeFile.h"

#include "rb_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace rombel
{
namespace
{
// Frames rendered per engine call and handed on per write.
constexpr int blockFrames = 1 << 15;
// Frames asked of rb_frames_to_loop_end at once: more than any pass holds.
constexpr int passLimit = std::numeric_limits<int>::max();

struct EngineDeleter { void operator() (rb_engine* e) const noexcept { rb_destroy (e); } };

// Receives the rendered frames in order, left and right; both are the same
// samples while the render is mono. False stops the render.
using Sink = std::function<bool (const float* left, const float* right, int frames)>;

// Collects the engine's output into blocks for the sink: stereo as the engine
// plays it, or its mono mix in both channels, which is the same while every
// drum is centred. Unless every frame is kept, a run of silence is held back
// until sound follows it, so the output ends with its last frame that is not
// silent.
class Output
{
public:
    Output (const Sink& s, bool stereoOutput, bool trimSilence, juce::int64 expectedFrames, const RenderProgress& p)
        : sink (s), stereo (stereoOutput), trim (trimSilence), expected (juce::jmax ((juce::int64) 1, expectedFrames)),
          progress (p), left ((size_t) blockFrames), right (stereo ? (size_t) blockFrames : 0), zeros ((size_t) blockFrames, 0.0f)
    {
    }

    // Renders `frames` frames; kept ones go to the sink, the others are dropped.
    juce::Result render (rb_engine* engine, juce::int64 frames, bool keep)
    {
        while (frames > 0)
        {
            const auto n = (int) juce::jmin (frames, (juce::int64) (blockFrames - filled));
            rb_render (engine, left.data() + filled, stereo ? right.data() + filled : nullptr, n);
            frames -= n;
            done += n;

            if (keep)
                filled += n;

            const auto r = filled == blockFrames ? flush() : report();

            if (r.failed())
                return r;
        }

        return juce::Result::ok();
    }

    juce::Result flush()
    {
        int last = filled - 1;

        if (trim)
            while (last >= 0 && isSilent (last))
                --last;

        if (last >= 0)
        {
            for (; heldZeros > 0; heldZeros -= juce::jmin (heldZeros, (juce::int64) blockFrames))
                if (! sink (zeros.data(), zeros.data(), (int) juce::jmin (heldZeros, (juce::int64) blockFrames)))
                    return writeFailed();

            if (! sink (left.data(), stereo ? right.data() : left.data(), last + 1))
                return writeFailed();
        }

        heldZeros += filled - 1 - last;
        filled = 0;
        return report();
    }

    juce::Result report()
    {
        if (progress && ! progress (juce::jlimit (0.0, 1.0, (double) done / (double) expected)))
            return juce::Result::fail ("cancelled");

        return juce::Result::ok();
    }

private:
    static juce::Result writeFailed() { return juce::Result::fail ("the audio could not be written"); }

    bool isSilent (int frame) const
    {
        return juce::exactlyEqual (left[(size_t) frame], 0.0f) && (! stereo || juce::exactlyEqual (right[(size_t) frame], 0.0f));
    }

    const Sink& sink;
    const bool stereo, trim;
    const juce::int64 expected;
    const RenderProgress& progress;
    std::vector<float> left, right, zeros;
    int filled = 0;
    juce::int64 heldZeros = 0, done = 0;
};

// Whether every drum sits in the centre, where the engine's mono mix is both
// channels exactly.
bool isCentred (const kit::Values& kit)
{
    for (int d = 0; d < kit::drumCount; ++d)
        if (! juce::exactlyEqual (kit::clampValue (RB_KIT_PAN, kit[(size_t) (kit::settingCount * d + RB_KIT_PAN)]), 0.0f))
            return false;

    return true;
}

juce::Result renderInto (const std::vector<uint8_t>& pattern, const std::optional<std::vector<uint8_t>>& bank,
                         float volume, const kit::Values& kit, const groove::Settings& groove,
                         const RenderOptions& options, const Sink& sink, const RenderProgress& progress)
{
    if (options.passes < 1 || options.passes > maxRenderPasses)
        return juce::Result::fail ("the passes must be from 1 to " + juce::String (maxRenderPasses));

    const std::unique_ptr<rb_engine, EngineDeleter> engine (rb_create (options.sampleRate));

    if (engine == nullptr)
        return juce::Result::fail ("Rombel does not run at " + juce::String (options.sampleRate) + " Hz (8000 to 384000 Hz)");

    auto* const rb = engine.get();

    if (bank.has_value() && ! bank->empty() && rb_load_bank (rb, bank->data(), bank->size()) == 0)
        return juce::Result::fail ("the patterns and the song stored with the loop are damaged");

    if (! pattern.empty() && rb_load (rb, pattern.data(), pattern.size()) == 0)
        return juce::Result::fail ("the loop is not a Rombel pattern");

    if (const auto r = applyScope (rb, options.scope); r.failed())
        return r;

    // The engine's passes in one pass of the render: the chain's repeats
    // for the song, else one.
    int patternPasses = 1;

    if (options.scope.kind == ExportScope::Kind::song)
    {
        patternPasses = 0;

        for (int i = 0; i < rb_chain_length (rb); ++i)
        {
            int entryPattern = 0, repeats = 0;
            rb_chain_entry (rb, i, &entryPattern, &repeats);
            patternPasses += repeats;
        }
    }

    kit::applyTo (rb, kit);

    // Swing and humanize as the app plays them; a render never counts in.
    auto played = groove;
    played.countIn = false;
    groove::applyTo (rb, played);

    rb_set_metronome (rb, options.click ? 1 : 0);
    rb_set_volume (rb, volume);
    rb_toggle_play (rb);

    const juce::int64 passFrames = options.scope.kind == ExportScope::Kind::song
                                       ? (juce::int64) std::ceil (rb_chain_ticks (rb) * 60.0 * options.sampleRate
                                                                  / (rb_bpm (rb) * (double) RB_TICKS_PER_QUARTER))
                                       : rb_frames_to_loop_end (rb, passLimit);
    // The longest sound (the crash) lasts two seconds.
    const juce::int64 ringFrames = 2 * (juce::int64) options.sampleRate + 1;
    const auto expected = passFrames * (options.passes + (options.seamless ? 1 : 0)) + (options.seamless ? 0 : ringFrames);

    Output output (sink, ! isCentred (kit), ! options.seamless, expected, progress);

    // One pass of the engine: the frame that wraps the pattern to tick 0
    // (not before the first), then every frame up to the next wrap; one
    // pass of the render is patternPasses of them (the song's seams are
    // those wraps).
    bool first = true;
    const auto enginePass = [&] (bool keep)
    {
        if (! first)
            if (const auto r = output.render (rb, 1, keep); r.failed())
                return r;

        first = false;
        return output.render (rb, rb_frames_to_loop_end (rb, passLimit), keep);
    };
    const auto pass = [&] (bool keep)
    {
        for (int i = 0; i < patternPasses; ++i)
            if (const auto r = enginePass (keep); r.failed())
                return r;

        return juce::Result::ok();
    };

    if (options.seamless)
        if (const auto r = pass (false); r.failed())
            return r;

    for (int i = 0; i < options.passes; ++i)
        if (const auto r = pass (true); r.failed())
            return r;

    if (! options.seamless)
    {
        rb_toggle_play (rb); // stopped: the last hits ring out, nothing new starts

        if (const auto r = output.render (rb, ringFrames, true); r.failed())
            return r;
    }

    return output.flush();
}

// Full-scale 32-bit integers for the PCM writer, which keeps their top 16 or
// 24 bits. Single precision and truncation keep the loop vectorised; the
// error (below 2^-24 of full scale) is far under one step of either format.
void toFixedPoint (const float* source, int* dest, int count) noexcept
{
    constexpr float scale = 2147483648.0f;
    constexpr float lowest = -2147483648.0f, highest = 2147483520.0f; // the floats that fit an int

    for (int i = 0; i < count; ++i)
        dest[i] = (int) std::min (std::max (source[i] * scale, lowest), highest);
}

// Forwards to a stream the writer must not own.
class StreamOf final : public juce::OutputStream
{
public:
    explicit StreamOf (juce::OutputStream& s) : target (s) {}
    void flush() override { target.flush(); }
    bool setPosition (juce::int64 position) override { return target.setPosition (position); }
    juce::int64 getPosition() override { return target.getPosition(); }
    bool write (const void* data, size_t size) override { return target.write (data, size); }

private:
    juce::OutputStream& target;
};
} // namespace

int bitsOf (RenderOptions::Format format)
{
    switch (format)
    {
        case RenderOptions::Format::pcm16:   return 16;
        case RenderOptions::Format::float32: return 32;
        case RenderOptions::Format::pcm24:
        default:                             return 24;
    }
}

juce::Result renderLoop (const std::vector<uint8_t>& pattern, float volume, const kit::Values& kit,
                         const groove::Settings& groove, const RenderOptions& options, juce::OutputStream& out,
                         const RenderProgress& progress)
{
    return renderLoop (pattern, std::nullopt, volume, kit, groove, options, out, progress);
}

juce::Result renderLoop (const std::vector<uint8_t>& pattern, const std::optional<std::vector<uint8_t>>& bank,
                         float volume, const kit::Values& kit, const groove::Settings& groove,
                         const RenderOptions& options, juce::OutputStream& out, const RenderProgress& progress)
{
    // The framework writes 32-bit WAV samples as IEEE floats.
    std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
        new StreamOf (out), (double) options.sampleRate, 2, bitsOf (options.format), {}, 0));

    if (writer == nullptr)
        return juce::Result::fail ("the audio could not be written");

    // PCM samples are converted as the framework converts them; a mono
    // render's once, handed over as both channels.
    std::vector<int> convertedLeft, convertedRight;
    const auto floats = writer->isFloatingPoint();

    const auto result = renderInto (pattern, bank, volume, kit, groove, options, [&] (const float* left, const float* right, int frames)
    {
        if (floats)
        {
            const float* channels[] = { left, right, nullptr };
            return writer->writeFromFloatArrays (channels, 2, frames);
        }

        convertedLeft.resize ((size_t) frames);
        toFixedPoint (left, convertedLeft.data(), frames);

        if (right != left)
        {
            convertedRight.resize ((size_t) frames);
            toFixedPoint (right, convertedRight.data(), frames);
        }

        const int* channels[] = { convertedLeft.data(), right != left ? convertedRight.data() : convertedLeft.data(), nullptr };
        return writer->write (channels, frames);
    }, progress);

    writer.reset(); // writes the final header

    return result;
}

juce::Result renderLoopToFile (const juce::File& file, const std::vector<uint8_t>& pattern, float volume,
                               const kit::Values& kit, const groove::Settings& groove, const RenderOptions& options,
                               const RenderProgress& progress)
{
    return renderLoopToFile (file, pattern, std::nullopt, volume, kit, groove, options, progress);
}

juce::Result renderLoopToFile (const juce::File& file, const std::vector<uint8_t>& pattern,
                               const std::optional<std::vector<uint8_t>>& bank, float volume, const kit::Values& kit,
                               const groove::Settings& groove, const RenderOptions& options,
                               const RenderProgress& progress)
{
    return writeFileSafely (file, [&] (juce::OutputStream& out)
    {
        return renderLoop (pattern, bank, volume, kit, groove, options, out, progress);
    });
}

juce::Result renderLoopSamples (const std::vector<uint8_t>& pattern, float volume, const kit::Values& kit,
                                const groove::Settings& groove, const RenderOptions& options, std::vector<float>& left,
                                std::vector<float>& right, const RenderProgress& progress)
{
    return renderLoopSamples (pattern, std::nullopt, volume, kit, groove, options, left, right, progress);
}

juce::Result renderLoopSamples (const std::vector<uint8_t>& pattern, const std::optional<std::vector<uint8_t>>& bank,
                                float volume, const kit::Values& kit, const groove::Settings& groove,
                                const RenderOptions& options, std::vector<float>& left, std::vector<float>& right,
                                const RenderProgress& progress)
{
    left.clear();
    right.clear();
    return renderInto (pattern, bank, volume, kit, groove, options, [&] (const float* l, const float* r, int frames)
    {
        left.insert (left.end(), l, l + frames);
        right.insert (right.end(), r, r + frames);
        return true;
    }, progress);
}
} // namespace rombel
