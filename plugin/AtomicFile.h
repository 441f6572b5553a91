#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Files replaced whole or not at all. The framework's own writers check too
// little: File::replaceWithData ignores a failed write, and PropertiesFile
// misses a write cut short by a full disk, so either can rename a truncated
// file over a good one and report success.
namespace rombel
{
// Replaces `file` with `size` bytes of `data`: they go into a hidden temporary
// file beside it, every write and the flush to disk are checked, and only then
// does the temporary file take the file's place. On failure (a full disk, a
// missing folder, a folder in the file's place) the old file is untouched, the
// temporary file is gone and the result is false.
bool replaceFileAtomically (const juce::File& file, const void* data, size_t size);

// Writes `settings` to its file as PropertiesFile::save would (the same XML,
// which it reads back), through replaceFileAtomically; creates the file's
// folder when missing. True, and the settings no longer need saving, only
// when the whole file is on disk.
bool saveSettingsAtomically (juce::PropertiesFile& settings);
} // namespace rombel
