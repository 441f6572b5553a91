#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include "GrooveSettings.h"
#include "KitSettings.h"
#include "LoopBank.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace rombel
{
// How a loop is rendered to audio.
struct RenderOptions
{
    enum class Format { pcm16, pcm24, float32 };

    int passes = 1;
    // Exactly `passes` loops long, taken after the loop has gone round once,
    // so the hits that ring over its end are heard at its start. Otherwise the
    // loop plays from its start and the last hits ring out after it stops.
    bool seamless = false;
    int sampleRate = 48000;
    Format format = Format::pcm24;
    // The metronome, left out unless asked for.
    bool click = false;
    // What is rendered: the current pattern (a pass is its length), one
    // pattern, or the song (a pass is the whole chain once, played in song
    // mode from its first entry). Needs the bank for more than the current
    // pattern.
    ExportScope scope;
};

inline constexpr int maxRenderPasses = 1000;

// Bits per sample of a format in a WAV file (32 for float).
int bitsOf (RenderOptions::Format format);

// Called now and then with the share done (0..1); returning false stops the
// render, which then fails with the reason "cancelled".
using RenderProgress = std::function<bool (double)>;

// Renders the loop (an empty pattern is a new engine's loop) through an engine
// of its own at the asked rate, at its own tempo, the given volume, with the
// kit (tuning, decay, levels, pans, mute and solo) and the groove's swing and
// humanize (never its count-in), into a stereo WAV stream: left and right as
// the engine plays them, both channels the same while every drum is centred.
// The transport starts with the render, so humanize varies by pass as it does
// from a start of the app's transport, and a loop always renders the same.
// The non-seamless file ends with its last frame that is not silent. Fails for
// a rate the engine refuses (outside 8000..384000 Hz), a pattern it rejects,
// passes outside 1..maxRenderPasses, or a stream that fails.
juce::Result renderLoop (const std::vector<uint8_t>& pattern, float volume, const kit::Values& kit,
                         const groove::Settings& groove, const RenderOptions& options, juce::OutputStream& out,
                         const RenderProgress& progress = {});

// The same into a file, written whole or not at all.
juce::Result renderLoopToFile (const juce::File& file, const std::vector<uint8_t>& pattern, float volume,
                               const kit::Values& kit, const groove::Settings& groove, const RenderOptions& options,
                               const RenderProgress& progress = {});

// The same for a loop with its bank (see Loop::bank; empty is none): the
// bank loaded first, then the pattern over its current pattern, rendered as options.scope asks. Also
// fails for a bank the engine refuses and for the song of an empty chain.
juce::Result renderLoop (const std::vector<uint8_t>& pattern, const std::optional<std::vector<uint8_t>>& bank,
                         float volume, const kit::Values& kit, const groove::Settings& groove,
                         const RenderOptions& options, juce::OutputStream& out, const RenderProgress& progress = {});
juce::Result renderLoopToFile (const juce::File& file, const std::vector<uint8_t>& pattern,
                               const std::optional<std::vector<uint8_t>>& bank, float volume, const kit::Values& kit,
                               const groove::Settings& groove, const RenderOptions& options,
                               const RenderProgress& progress = {});
juce::Result renderLoopSamples (const std::vector<uint8_t>& pattern, const std::optional<std::vector<uint8_t>>& bank,
                                float volume, const kit::Values& kit, const groove::Settings& groove,
                                const RenderOptions& options, std::vector<float>& left, std::vector<float>& right,
                                const RenderProgress& progress = {});

// The engine's output for the loop, as the file holds it in its two channels
// (before any sample format conversion).
juce::Result renderLoopSamples (const std::vector<uint8_t>& pattern, float volume, const kit::Values& kit,
                                const groove::Settings& groove, const RenderOptions& options, std::vector<float>& left,
                                std::vector<float>& right, const RenderProgress& progress = {});
} // namespace rombel
