// Files are written whole or not at all: a temporary file beside the target
// replaces it only when every byte is written.
#include "ExchangeTestSupport.h"

#include <SafeFile.h>

using namespace rombel_test;

namespace
{
// Writing over an existing file must end with only the target in the folder, so whatever was used
// for the write is renamed onto it or removed.
TEST (SafeFile, ReplacesTheFileWholeAndLeavesNothingBeside)
{
    ScratchFolder scratch;
    const auto file = scratch.file ("beat.mid");
    ASSERT_TRUE (file.replaceWithText ("old"));
    // The count 11 is the byte length of "new content", so the whole text is written.
    ASSERT_TRUE (rombel::writeFileSafely (file, "new content", 11).wasOk());
    EXPECT_EQ (file.loadFileAsString(), "new content");
    EXPECT_EQ (scratch.names(), juce::StringArray { "beat.mid" });
}

TEST (SafeFile, AFailedWriteLeavesTheOldFileAndNoTemporaryOne)
{
    ScratchFolder scratch;
    const auto file = scratch.file ("beat.wav");
    ASSERT_TRUE (file.replaceWithText ("old"));
    juce::StringArray seen;

    // The callback overload lets the write fail partway: the callback writes some bytes, records
    // the folder while the write is still open, and returns a failure whose message must come back
    // unchanged.
    const auto result = rombel::writeFileSafely (file, [&] (juce::OutputStream& out)
    {
        out.writeString ("half of it");
        seen = scratch.names();
        return juce::Result::fail ("No space left on device");
    });

    EXPECT_EQ (result.getErrorMessage(), "No space left on device");
    EXPECT_EQ (seen.size(), 2) << "the bytes went to a file beside it: " << seen.joinIntoString (", ");
    // While the write was open, the folder's first name began with a dot and the target's stem.
    EXPECT_TRUE (seen[0].startsWith (".beat_temp")) << seen[0];
    EXPECT_EQ (file.loadFileAsString(), "old");
    EXPECT_EQ (scratch.names(), juce::StringArray { "beat.wav" });
}

TEST (SafeFile, TheSystemsReasonIsGiven)
{
    ScratchFolder scratch;
    // /dev/full takes no byte: the reason of a full disk.
    if (juce::File ("/dev/full").exists())
    {
        juce::FileOutputStream full (juce::File ("/dev/full"), 0);
        ASSERT_TRUE (full.openedOk());
        full.write ("x", 1);
        EXPECT_EQ (full.getStatus().getErrorMessage(), "No space left on device");
    }

    // A target under a folder that does not exist, a folder given as the target, and a path under
    // /proc each give a short reason of their own.
    EXPECT_EQ (rombel::writeFileSafely (scratch.file ("no folder").getChildFile ("x"), "x", 1).getErrorMessage(),
               "its folder does not exist");
    EXPECT_EQ (rombel::writeFileSafely (scratch.folder, "x", 1).getErrorMessage(), "it is a folder");
    EXPECT_EQ (rombel::writeFileSafely (juce::File ("/proc/rombel-test/x"), "x", 1).getErrorMessage(), "its folder does not exist");
}
} // namespace
