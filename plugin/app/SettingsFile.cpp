#include "SettingsFile.h"

#include <SafeFile.h>

namespace rombel
{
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

    if (writeFileSafely (file, text.getData(), text.getDataSize()).failed())
        return false;

    settings.setNeedsToBeSaved (false);
    return true;
}
} // namespace rombel
