#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace rombel
{
// Writes `settings` to its file as PropertiesFile::save would (the same XML,
// which it reads back), but whole or not at all (see writeFileSafely: the
// framework's own save can rename a file cut short by a full disk over a good
// one); creates the file's folder when missing. True, and the settings no
// longer need saving, only when the whole file is on disk.
bool saveSettingsAtomically (juce::PropertiesFile& settings);
} // namespace rombel
