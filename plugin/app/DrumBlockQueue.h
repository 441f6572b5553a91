#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace rombel
{
// Hands the drums' audio from one JACK client's process callback (the
// producer: the app's main client, rendering the mix and each drum) to
// another's (the consumer: the client that owns the drum ports), without
// locks: one writer thread, one reader thread.
//
// The two clients' order within a JACK cycle is not fixed, and JACK2 may even
// run them at the same time, so the consumer always plays what the producer
// rendered in the cycle before: a fixed delay of one period. Each block is
// tagged with the frame time of the cycle it was rendered in (the
// jack_last_frame_time of that cycle); the consumer of the cycle starting at
// frame T takes only the block tagged T - its frames. A cycle the producer
// missed, or a block that arrived too late, gives silence, never an older or
// newer block, so the drum ports never drift against the mix.
//
// The producer may fill one cycle's block in several calls (a callback split
// into smaller blocks); the block is handed over once a whole cycle is in.
// Neither side allocates, locks or waits.
class DrumBlockQueue
{
public:
    // Allocates numBlocks blocks of numChannels channels of maxFrames.
    DrumBlockQueue (int numChannels, int maxFrames, int numBlocks = 4);

    int getNumChannels() const noexcept { return numChannels; }
    int getMaxFrames() const noexcept { return maxFrames; }

    // Producer: numChannels buffers for the next numFrames of the cycle that
    // starts at cycleStart and is cycleFrames long, or null when they cannot
    // be taken (no room, a cycle longer than maxFrames, more frames than the
    // cycle has left). Call finishBlock after writing them.
    float* const* startBlock (uint32_t cycleStart, int numFrames, int cycleFrames) noexcept;
    // Producer: the buffers of the last startBlock hold numFrames frames.
    void finishBlock (int numFrames) noexcept;

    // Consumer: writes the block rendered in the cycle before the one that
    // starts at cycleStart (tagged cycleStart - numFrames) into out (null
    // channels skipped), or silence when there is none; true when it was
    // there. Older blocks still waiting are dropped.
    bool read (uint32_t cycleStart, float* const* out, int numFrames) noexcept;

private:
    struct Block
    {
        uint32_t cycleStart = 0;
        int frames = 0;
    };

    float* channelOf (int block, int channel) noexcept;

    const int numChannels, maxFrames, numBlocks;
    std::vector<float> samples;
    std::vector<Block> blocks;

    // Blocks handed over and taken, counted since the start; the producer
    // owns written, the consumer taken.
    std::atomic<uint32_t> written { 0 }, taken { 0 };

    // Producer only: the block being filled.
    std::vector<float*> writePointers;
    bool filling = false;
    uint32_t fillingCycle = 0;
    int fillingFrames = 0, filledFrames = 0;
};
} // namespace rombel
