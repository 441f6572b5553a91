#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

// Turns what a host's play head says before each block into one answer for
// the engine: is the host playing, where is it in quarter notes, at what tempo.
//
// Hosts report in different ways:
//  - a full position on every block (VST3, hosts built on JUCE);
//  - a position only when something changes, and nothing in the blocks in
//    between (LV2 hosts such as Ardour and jalv): the position is carried
//    forward here, block by block at the last tempo, as the host would have
//    reported it;
//  - a sample time and a tempo but no quarter-note position: the position is
//    derived, at the host's tempo (or the loop's own when it names none).
// A host that has never reported a usable transport gets "not playing, no
// position" and its tempo only, exactly what it said.
//
// Real-time safe: plain arithmetic, no allocation, locking or blocking.
class HostTransport
{
public:
    struct Sync
    {
        bool playing = false;
        double ppq = 0.0; // position at the start of the block, in quarter notes
        double bpm = 0.0; // the host's tempo; 0 when it names none
    };

    // The host's report for the block about to be rendered (none: nothing new
    // this block), the block's length in samples, the sample rate in Hz, and
    // the tempo the loop runs at by itself in BPM.
    Sync next (const juce::Optional<juce::AudioPlayHead::PositionInfo>& report,
               int numSamples, double sampleRate, double ownBpm) noexcept;

private:
    void anchorAt (double ppq, bool hasSample, int64_t sample, double bpm, double sampleRate) noexcept;
    double carriedPpq() const noexcept;

    bool known = false;   // the host has reported a usable transport
    bool playing = false;
    double hostBpm = 0.0; // last tempo the host named, 0: none

    // The carried clock: the position at the anchor plus the samples played
    // since, at one tempo and rate (re-anchored whenever either changes), so
    // that rounding never adds up however long the host plays.
    double anchorPpq = 0.0;
    bool anchorHasSample = false;
    int64_t anchorSample = 0;
    int64_t elapsed = 0;
    double tempo = 0.0;
    double rate = 0.0;
};
