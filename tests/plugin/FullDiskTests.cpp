// Files the app writes (state files, its settings) are replaced whole or not
// at all. A full disk is simulated with the process's file size limit
// (RLIMIT_FSIZE), which makes writes past it fail the way a full disk does:
// first cut short, then refused.
#include <SafeFile.h>
#include <SettingsFile.h>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
// Lowers the file size limit while it lives. SIGXFSZ, which the limit would
// send, is ignored meanwhile, so that the write fails with an error instead
// of ending the process; both are restored afterwards.
class FileSizeLimit
{
public:
    explicit FileSizeLimit (rlim_t bytes)
    {
        getrlimit (RLIMIT_FSIZE, &previous);
        auto lowered = previous;
        lowered.rlim_cur = bytes;
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        limited = setrlimit (RLIMIT_FSIZE, &lowered) == 0;
    }

    ~FileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

    bool isLimited() const { return limited; }

private:
    rlimit previous {};
    void (*previousHandler) (int) = SIG_DFL;
    bool limited = false;

    JUCE_DECLARE_NON_COPYABLE (FileSizeLimit)
};

constexpr rlim_t noLimit = RLIM_INFINITY;

juce::MemoryBlock bytesOf (const juce::String& text) { return { text.toRawUTF8(), text.getNumBytesAsUTF8() }; }

// Random bytes; 200000 is larger than any stream buffer, so that a full disk
// cuts a write short.
juce::MemoryBlock newContent (size_t size = 200000)
{
    juce::MemoryBlock block (size);
    juce::Random random (12);

    for (size_t i = 0; i < block.getSize(); ++i)
        block[i] = (char) random.nextInt (256);

    return block;
}

juce::MemoryBlock contentOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

// Everything in the folder, hidden files too, e.g. "a.state, b.state".
std::string namesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (child.getFileName());

    names.sort (false);
    return names.joinIntoString (", ").toStdString();
}

struct ScratchFolder : ::testing::Test
{
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("rombel-atomic-file-" + juce::String ((int) getpid()))
                     .getNonexistentSibling();
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder;
};

//==============================================================================
using AtomicFile = ScratchFolder;

struct ReplaceCase
{
    const char* what;
    bool oldFileExists;
    rlim_t fileSizeLimit;
    bool succeeds;
};

const ReplaceCase replaceCases[] = {
    { "replaces the old file with all of the new bytes", true, noLimit, true },
    { "creates the file when there was none", false, noLimit, true },
    { "keeps the old file when the disk fills up in the middle", true, 70000, false },
    { "keeps the old file when the disk is full from the start", true, 0, false },
    { "leaves no file when the disk fills up and there was none", false, 70000, false },
};

TEST_F (AtomicFile, ReplacesTheFileWholeOrNotAtAll)
{
    const auto data = newContent();
    const auto old = bytesOf ("the loop saved last week");

    for (const auto& c : replaceCases)
    {
        SCOPED_TRACE (c.what);
        const auto file = folder.getChildFile ("my loop.state");
        file.deleteFile();

        if (c.oldFileExists)
        {
            ASSERT_TRUE (file.replaceWithData (old.getData(), old.getSize()));
        }

        bool written = false;

        {
            const FileSizeLimit limit (c.fileSizeLimit);
            ASSERT_TRUE (limit.isLimited());
            written = rombel::writeFileSafely (file, data.getData(), data.getSize()).wasOk();
        }

        EXPECT_EQ (written, c.succeeds);

        if (c.succeeds)
            EXPECT_TRUE (contentOf (file) == data);
        else if (c.oldFileExists)
            EXPECT_TRUE (contentOf (file) == old) << "the old file changed";
        else
            EXPECT_FALSE (file.exists());

        // No temporary file stays behind, hidden or not.
        EXPECT_EQ (namesIn (folder), file.exists() ? "my loop.state" : "");
    }
}

TEST_F (AtomicFile, FailsWithoutTouchingAnythingWhereNoFileCanBe)
{
    const auto data = bytesOf ("a loop");

    const auto inMissingFolder = folder.getChildFile ("gone").getChildFile ("my loop.state");
    EXPECT_FALSE (rombel::writeFileSafely (inMissingFolder, data.getData(), data.getSize()).wasOk());
    EXPECT_FALSE (inMissingFolder.getParentDirectory().exists());

    const auto aFolder = folder.getChildFile ("a folder");
    ASSERT_TRUE (aFolder.createDirectory());
    ASSERT_TRUE (aFolder.getChildFile ("inside").create());
    EXPECT_FALSE (rombel::writeFileSafely (aFolder, data.getData(), data.getSize()).wasOk());
    EXPECT_TRUE (aFolder.isDirectory());
    EXPECT_TRUE (aFolder.getChildFile ("inside").existsAsFile());
    EXPECT_EQ (namesIn (folder), "a folder");
}

//==============================================================================
using AtomicSettings = ScratchFolder;

juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = -1;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

// What the app keeps: the audio setup as XML, the state as the framework's
// Base64 text of a memory block, plain values, and a value that needs escaping.
void fillLikeTheApp (juce::PropertiesFile& settings, size_t stateSize = 200000)
{
    settings.setValue ("audioSetup", juce::parseXML (R"(<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system"/>)").get());
    settings.setValue ("filterState", newContent (stateSize).toBase64Encoding());
    settings.setValue ("windowX", 159);
    settings.setValue ("lastStateFile", "/home/someone/loops/\"odd\" <name> & more.state");
}

TEST_F (AtomicSettings, WritesTheFileTheFrameworkWritesAndReads)
{
    const auto theirs = folder.getChildFile ("theirs.settings");
    const auto ours = folder.getChildFile ("settings folder").getChildFile ("ours.settings");

    {
        juce::PropertiesFile settings (theirs, settingsOptions());
        fillLikeTheApp (settings);
        ASSERT_TRUE (settings.save());
    }

    {
        juce::PropertiesFile settings (ours, settingsOptions());
        fillLikeTheApp (settings);
        ASSERT_TRUE (rombel::saveSettingsAtomically (settings));
        EXPECT_FALSE (settings.needsToBeSaved());
    }

    EXPECT_TRUE (contentOf (ours) == contentOf (theirs));

    juce::PropertiesFile reread (ours, settingsOptions());
    juce::PropertiesFile expected (theirs, settingsOptions());
    EXPECT_TRUE (reread.isValidFile());
    EXPECT_EQ (reread.getAllProperties(), expected.getAllProperties());
    EXPECT_EQ (reread.getValue ("filterState"), newContent().toBase64Encoding());
}

struct FullDiskCase
{
    const char* what;
    size_t stateSize;
    double roomFor; // the share of the new file that fits on the disk
};

// The framework's own save reports success in all but the last of these and
// leaves the truncated file: the write it does not check is its last one.
const FullDiskCase fullDiskCases[] = {
    { "a short loop, the disk full just before the end", 2000, 0.99 },
    { "a short loop, the disk full halfway", 2000, 0.5 },
    { "a long loop, the disk full just before the end", 200000, 0.999 },
    { "a long loop, the disk full halfway", 200000, 0.5 },
};

TEST_F (AtomicSettings, AFullDiskKeepsTheLastGoodFileUntilThereIsRoom)
{
    for (const auto& c : fullDiskCases)
    {
        SCOPED_TRACE (c.what);
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory());

        // How large the new file is, written elsewhere.
        juce::int64 newSize = 0;

        {
            const auto elsewhere = folder.getSiblingFile (folder.getFileName() + "-size.settings");
            juce::PropertiesFile settings (elsewhere, settingsOptions());
            fillLikeTheApp (settings, c.stateSize);
            ASSERT_TRUE (rombel::saveSettingsAtomically (settings));
            newSize = elsewhere.getSize();
            elsewhere.deleteFile();
        }

        const auto file = folder.getChildFile ("velmora Rombel.settings");
        juce::PropertiesFile settings (file, settingsOptions());
        settings.setValue ("filterState", "the loop of an hour ago");
        ASSERT_TRUE (rombel::saveSettingsAtomically (settings));
        const auto lastGood = contentOf (file);

        fillLikeTheApp (settings, c.stateSize);

        {
            const FileSizeLimit limit ((rlim_t) ((double) newSize * c.roomFor));
            ASSERT_TRUE (limit.isLimited());
            EXPECT_FALSE (rombel::saveSettingsAtomically (settings));
        }

        EXPECT_TRUE (contentOf (file) == lastGood) << "the last good file changed";
        EXPECT_TRUE (settings.needsToBeSaved()) << "what could not be written is still to be saved";
        EXPECT_EQ (namesIn (folder), "velmora Rombel.settings");

        ASSERT_TRUE (rombel::saveSettingsAtomically (settings)) << "once there is room again";
        EXPECT_EQ (juce::PropertiesFile (file, settingsOptions()).getValue ("filterState"),
                   newContent (c.stateSize).toBase64Encoding());
    }
}
} // namespace
