#include "AtomicFile.h"

namespace rombel
{
bool replaceFileAtomically (const juce::File& file, const void* data, size_t size)
{
    if (file.isDirectory())
        return false;

    const juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);

    {
        // Unbuffered, so that each write reports what reached the file.
        juce::FileOutputStream out (temporary.getFile(), 0);

        if (! out.openedOk())
            return false;

        // A write cut short by a full disk is not an error yet: the rest is
        // tried, and that attempt reports it.
        const auto* bytes = static_cast<const char*> (data);

        for (auto left = size; left > 0;)
        {
            const auto before = out.getPosition();

            if (out.write (bytes, left))
                break;

            const auto written = (size_t) (out.getPosition() - before);

            if (written == 0)
                return false;

            bytes += written;
            left -= written;
        }

        out.flush(); // fsync: the data is on disk before the file is replaced

        if (out.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}

bool saveSettingsAtomically (juce::PropertiesFile& settings)
{
    const auto file = settings.getFile();

    if (file == juce::File() || ! file.getParentDirectory().createDirectory())
        return false;

    // PropertiesFile's own format: one VALUE per key, a value that is XML
    // (the audio setup) nested as it is, any other as an attribute.
    juce::XmlElement document ("PROPERTIES");
    const juce::ScopedLock lock (settings.getLock());
    const auto& properties = settings.getAllProperties();

    for (int i = 0; i < properties.size(); ++i)
    {
        auto* value = document.createNewChildElement ("VALUE");
        value->setAttribute ("name", properties.getAllKeys()[i]);

        if (auto nested = juce::parseXML (properties.getAllValues()[i]))
            value->addChildElement (nested.release());
        else
            value->setAttribute ("val", properties.getAllValues()[i]);
    }

    juce::MemoryOutputStream text;
    document.writeTo (text, {});

    if (! replaceFileAtomically (file, text.getData(), text.getDataSize()))
        return false;

    settings.setNeedsToBeSaved (false);
    return true;
}
} // namespace rombel
