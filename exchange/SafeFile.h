#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace rombel
{
// Reads a whole file of at most maxBytes into `data`. Fails with a reason
// ("No such file or directory", "it is a folder", "it is too large ...")
// that a message can put after the file's name.
juce::Result readFileLimited (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data);

// Writes a file whole or not at all: `write` fills a hidden temporary file
// beside it, which replaces the file only when every byte was written. On
// failure the old file (if any) is untouched, the temporary file is gone and
// the result names the reason (for example "No space left on device").
juce::Result writeFileSafely (const juce::File& file, const std::function<juce::Result (juce::OutputStream&)>& write);

// The same, for bytes already in memory.
juce::Result writeFileSafely (const juce::File& file, const void* data, size_t size);
} // namespace rombel
