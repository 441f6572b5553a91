#include "SafeFile.h"

namespace rombel
{
namespace
{
juce::Result failureOf (const juce::FileOutputStream& stream, const char* fallback)
{
    const auto status = stream.getStatus();
    return status.failed() ? status : juce::Result::fail (fallback);
}
} // namespace

juce::Result readFileLimited (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data)
{
    if (file.isDirectory())
        return juce::Result::fail ("it is a folder");

    juce::FileInputStream in (file);

    if (in.failedToOpen())
        return in.getStatus().failed() ? in.getStatus() : juce::Result::fail ("it cannot be opened");

    const auto size = in.getTotalLength();

    if (size > maxBytes)
        return juce::Result::fail ("it is too large (" + juce::File::descriptionOfSizeInBytes (size) + ")");

    data.reset();

    // Files in /proc and the like report no size: read them as far as the limit.
    if (in.readIntoMemoryBlock (data, maxBytes + 1) > (size_t) maxBytes)
        return juce::Result::fail ("it is too large");

    if (in.getStatus().failed())
        return in.getStatus();

    return juce::Result::ok();
}

juce::Result writeFileSafely (const juce::File& file, const std::function<juce::Result (juce::OutputStream&)>& write)
{
    if (file.isDirectory())
        return juce::Result::fail ("it is a folder");

    if (! file.getParentDirectory().isDirectory())
        return juce::Result::fail ("its folder does not exist");

    const juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);

    {
        // No buffer: each write reaches the file at once and reports its error.
        juce::FileOutputStream out (temporary.getFile(), 0);

        if (! out.openedOk())
            return failureOf (out, "it cannot be created");

        const auto written = write (out);

        // The stream knows the system's reason best (a full disk, a lost drive).
        if (written.failed())
            return out.getStatus().failed() ? out.getStatus() : written;

        // On disk before it takes the file's place: a crash right after the
        // rename must not leave an empty file behind (flush syncs the file).
        out.flush();

        if (out.getStatus().failed())
            return out.getStatus();
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("it cannot be replaced");

    return juce::Result::ok();
}

juce::Result writeBytes (juce::OutputStream& out, const void* data, size_t size)
{
    // A write cut short (the disk filled up halfway) is not an error yet: the
    // rest is tried, and that attempt reports the system's reason.
    const auto* bytes = static_cast<const char*> (data);

    for (auto left = size; left > 0;)
    {
        const auto before = out.getPosition();

        if (out.write (bytes, left))
            return juce::Result::ok();

        const auto written = (size_t) (out.getPosition() - before);

        if (written == 0)
            return juce::Result::fail ("it cannot be written");

        bytes += written;
        left -= written;
    }

    return juce::Result::ok();
}

juce::Result writeFileSafely (const juce::File& file, const void* data, size_t size)
{
    return writeFileSafely (file, [&] (juce::OutputStream& out) { return writeBytes (out, data, size); });
}
} // namespace rombel
