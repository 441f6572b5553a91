/*
 * A single-producer, single-consumer ring of fixed-size sample blocks, indexed by two free-running
 * uint32 counters. startBlock and finishBlock fill the slot at written % numBlocks over one or
 * more calls, then publish it with a release store of written. read scans from taken towards
 * written, drops blocks tagged older than the wanted cycle, copies or zeroes the output, and then
 * publishes taken. Unsigned wraparound of the counters and frame times is part of the arithmetic.
 */
#include "DrumBlockQueue.h"

#include <algorithm>

namespace rombel
{
// Sizes are clamped to at least 1 channel, 1 frame and 2 blocks. Samples are laid out block by
// block, then channel by channel, each channel holding maxFrames floats.
DrumBlockQueue::DrumBlockQueue (int channels, int frames, int count)
    : numChannels (std::max (1, channels)), maxFrames (std::max (1, frames)), numBlocks (std::max (2, count)),
      samples ((size_t) numChannels * (size_t) maxFrames * (size_t) numBlocks, 0.0f),
      blocks ((size_t) numBlocks),
      writePointers ((size_t) numChannels, nullptr)
{
}

float* DrumBlockQueue::channelOf (int block, int channel) noexcept
{
    // For example, with 2 channels and 256 maxFrames, block 1 channel 1 starts at (1*2+1)*256 =
    // 768.
    return samples.data() + ((size_t) block * (size_t) numChannels + (size_t) channel) * (size_t) maxFrames;
}

float* const* DrumBlockQueue::startBlock (uint32_t cycleStart, int numFrames, int cycleFrames) noexcept
{
    if (numFrames <= 0 || cycleFrames <= 0 || cycleFrames > maxFrames)
    {
        filling = false;
        return nullptr;
    }

    // A new cycle: what was left of the one before is dropped.
    if (! filling || cycleStart != fillingCycle || cycleFrames != fillingFrames)
    {
        const auto w = written.load (std::memory_order_relaxed);

        // The unsigned difference stays right across wraparound: with 4 blocks, written 7 and
        // taken 3 give 4, so the ring is full. The acquire pairs with read's release, so a slot is
        // not refilled while it is still being copied.
        if (w - taken.load (std::memory_order_acquire) >= (uint32_t) numBlocks)
        {
            filling = false;
            return nullptr;
        }

        filling = true;
        fillingCycle = cycleStart;
        fillingFrames = cycleFrames;
        filledFrames = 0;
    }

    // With cycleFrames 256, 192 already filled and 128 more asked for, 320 > 256 is refused and
    // the partial block is abandoned.
    if (filledFrames + numFrames > fillingFrames)
    {
        filling = false;
        return nullptr;
    }

    // Only finishBlock advances written, so the slot stays the same across every call that fills
    // one cycle.
    const auto block = (int) (written.load (std::memory_order_relaxed) % (uint32_t) numBlocks);

    for (int c = 0; c < numChannels; ++c)
        writePointers[(size_t) c] = channelOf (block, c) + filledFrames;

    return writePointers.data();
}

void DrumBlockQueue::finishBlock (int numFrames) noexcept
{
    if (! filling)
        return;

    filledFrames += std::max (0, numFrames);

    if (filledFrames < fillingFrames)
        return;

    const auto w = written.load (std::memory_order_relaxed);
    // The tag is written before the release store, so a reader that sees the new count also sees
    // the tag and the samples.
    blocks[(size_t) (w % (uint32_t) numBlocks)] = { fillingCycle, fillingFrames };
    written.store (w + 1, std::memory_order_release);
    filling = false;
}

bool DrumBlockQueue::read (uint32_t cycleStart, float* const* out, int numFrames) noexcept
{
    // A cycle starting at 1024 with 256 frames wants the block tagged 768.
    const auto wanted = cycleStart - (uint32_t) numFrames;
    const auto w = written.load (std::memory_order_acquire);
    auto t = taken.load (std::memory_order_relaxed);
    int found = -1;

    while (t != w)
    {
        const auto& block = blocks[(size_t) (t % (uint32_t) numBlocks)];
        // Tags are compared as a signed difference so that wrapping frame times still order
        // correctly.
        const auto age = (int32_t) (wanted - block.cycleStart);

        // A block of a later cycle waits for its turn.
        if (age < 0)
            break;

        // t stays on the found block until the copy is done, so the producer cannot reuse that
        // slot mid-copy.
        if (age == 0 && block.frames == numFrames)
            found = (int) (t % (uint32_t) numBlocks);
        else
            ++t; // older than wanted, or of another period size: never played

        if (found >= 0)
            break;
    }

    for (int c = 0; c < numChannels; ++c)
    {
        if (out[c] == nullptr)
            continue;

        if (found >= 0)
            std::copy_n (channelOf (found, c), numFrames, out[c]);
        else
            std::fill_n (out[c], numFrames, 0.0f);
    }

    if (found >= 0)
        ++t;

    // The release store frees every skipped slot, and the copied one, for the producer.
    taken.store (t, std::memory_order_release);
    return found >= 0;
}
} // namespace rombel
