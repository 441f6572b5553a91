#include "HostTransport.h"

#include <cmath>

namespace
{
bool isPositive (double value) noexcept { return value > 0.0 && std::isfinite (value); }

// How far a position may sit outside the bar the host names and still count
// as inside it: one tick of the loop, the engine's own tolerance.
constexpr double barTolerance = 1.0 / 96.0;
} // namespace

HostTransport::Sync HostTransport::next (const juce::Optional<juce::AudioPlayHead::PositionInfo>& report,
                                         int numSamples, double sampleRate, double ownBpm) noexcept
{
    if (! isPositive (sampleRate))
        return {};

    const auto fallbackTempo = isPositive (ownBpm) ? ownBpm : 120.0;

    if (report.hasValue())
    {
        const auto& info = *report;
        const auto bpm = isPositive (info.getBpm().orFallback (0.0)) ? *info.getBpm() : 0.0;
        const auto runTempo = bpm > 0.0 ? bpm : fallbackTempo;
        const auto sampleTime = info.getTimeInSamples();
        const auto ppq = info.getPpqPosition();

        double position = 0.0;

        if (ppq.hasValue() && std::isfinite (*ppq))
        {
            position = *ppq;
        }
        else if (sampleTime.hasValue())
        {
            // A host that reports only where it is in samples: either it went on
            // from where the carried clock says (a tempo change while playing,
            // which the carried position already accounts for), or it moved and
            // the position is derived from its sample time at its tempo.
            const auto carriedSample = anchorSample + elapsed;
            const auto continuous = known && anchorHasSample && *sampleTime == carriedSample
                                    && (playing || juce::exactlyEqual (runTempo, tempo));
            const auto derived = (double) *sampleTime * runTempo / (60.0 * sampleRate);

            position = continuous ? carriedPpq() : derived;

            // The bar the host names (when it names one) settles which of the
            // two it meant; a host whose tempo changed earlier in its timeline
            // fits neither, and gets the start of its bar.
            const auto bar = info.getBarCount();
            const auto signature = info.getTimeSignature();

            if (bar.hasValue() && signature.hasValue() && signature->numerator > 0 && signature->denominator > 0)
            {
                const auto barLength = signature->numerator * 4.0 / signature->denominator;
                const auto barStart = (double) *bar * barLength;
                const auto inBar = [&] (double p)
                {
                    return p >= barStart - barTolerance && p < barStart + barLength + barTolerance;
                };

                if (! inBar (position))
                    position = inBar (derived) ? derived : barStart;
            }
        }
        else if (known)
        {
            position = carriedPpq(); // the host says nothing about where it is
        }
        else
        {
            return { false, 0.0, bpm }; // nothing to follow yet but the tempo
        }

        known = true;
        playing = info.getIsPlaying();
        hostBpm = bpm;
        anchorAt (position, sampleTime.hasValue(), sampleTime.orFallback (0), runTempo, sampleRate);
    }
    else if (! known)
    {
        return {};
    }
    else
    {
        // Nothing new from the host: it goes on as it last said.
        const auto runTempo = hostBpm > 0.0 ? hostBpm : fallbackTempo;

        if (! juce::exactlyEqual (runTempo, tempo) || ! juce::exactlyEqual (sampleRate, rate))
            anchorAt (carriedPpq(), anchorHasSample, anchorSample + elapsed, runTempo, sampleRate);
    }

    const Sync sync { playing, carriedPpq(), hostBpm };

    if (playing && numSamples > 0)
        elapsed += numSamples;

    return sync;
}

void HostTransport::anchorAt (double ppq, bool hasSample, int64_t sample, double bpm, double sampleRate) noexcept
{
    anchorPpq = ppq;
    anchorHasSample = hasSample;
    anchorSample = sample;
    elapsed = 0;
    tempo = bpm;
    rate = sampleRate;
}

double HostTransport::carriedPpq() const noexcept
{
    return anchorPpq + (double) elapsed * tempo / (60.0 * rate);
}
