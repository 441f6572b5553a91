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
// beside it, which replaces the file only when every byte was written and
// synced to disk. On failure the old file (if any) is untouched, the temporary
// file is gone and the result names the reason (for example "No space left on
// device"). The framework's own writers check too little for this:
// File::replaceWithData ignores a failed write, and PropertiesFile misses a
// write cut short by a full disk.
juce::Result writeFileSafely (const juce::File& file, const std::function<juce::Result (juce::OutputStream&)>& write);

// The same, for bytes already in memory.
juce::Result writeFileSafely (const juce::File& file, const void* data, size_t size);

// Writes all `size` bytes to `out`, going on after a write cut short until the
// rest is refused; for the `write` function of writeFileSafely.
juce::Result writeBytes (juce::OutputStream& out, const void* data, size_t size);
} // namespace rombel
