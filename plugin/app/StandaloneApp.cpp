// The desktop app: JUCE's standalone holder and window around the processor,
// and what the framework's own application class leaves out for a musician's
// tool that must never lose a loop:
//   - the settings file is written about a second after every change, and at
//     every quit, including SIGTERM, SIGINT and SIGHUP; what was pressed while
//     no audio ran is applied before that last save;
//   - the settings file and "Save current state..." replace their file whole
//     or report that they could not (a full disk leaves the old file);
//   - a settings file that cannot be written is reported once; one that cannot
//     be read is kept aside under another name instead of being overwritten;
//   - the audio output keeps playing whatever the system does (see
//     AudioConnection): a device stuck in a write to a vanished output is
//     never torn down, a lost output is reconnected, a saved choice that
//     cannot play leaves the default output playing meanwhile, and the
//     editor's status line says what is going on;
//   - the window shows the app's icon.
// The framework's application class cannot be extended (it is final and has
// its settings file built in), so this one replaces it; the build enables it
// for the Standalone format only.
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "AudioConnection.h"
#include "GuardedAudioDevices.h"
#include "JackDevices.h"
#include "SettingsFile.h"

#include <SafeFile.h>
#include "PluginProcessor.h"
#include "RombelIcon.h"

#include <cerrno>
#include <iostream>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// Saving: once the musician has paused for a second, and during a long run of
// changes (a loop recorded without pause) at least every five seconds.
constexpr int tickMs = 100;
constexpr double quietBeforeSavingMs = 1000.0;
constexpr double longestUnsavedMs = 5000.0;
constexpr double retryFailedSaveMs = 30000.0;

// Quitting waits this long at most for the audio thread to take what was
// pressed just before.
constexpr double quitCatchUpMs = 500.0;

const juce::String appName { juce::CharPointer_UTF8 (JucePlugin_Name) };
const juce::String deviceDialogTitle { "Audio/MIDI Settings" };

//==============================================================================
// SIGTERM (logout, shutdown), SIGINT (Ctrl+C) and SIGHUP (closed terminal)
// arrive on any thread; the handler only writes a byte to a pipe, which the
// message loop watches and answers like the window's close button.
int quitPipe[2] = { -1, -1 };

void forwardQuitSignal (int)
{
    const auto savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (quitPipe[1], &byte, 1);
    errno = savedErrno;
}

class QuitSignals
{
public:
    explicit QuitSignals (std::function<void()> onQuitSignal)
    {
        if (quitPipe[0] < 0 && ::pipe2 (quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;

        juce::LinuxEventLoop::registerFdCallback (quitPipe[0], [callback = std::move (onQuitSignal)] (int fd)
        {
            char bytes[64];

            while (::read (fd, bytes, sizeof (bytes)) > 0)
            {
            }

            callback();
        });

        registered = true;

        struct sigaction action {};
        action.sa_handler = forwardQuitSignal;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;

        // Replaces the framework's own SIGINT handler, which quits without saving.
        for (const auto signalNumber : { SIGTERM, SIGINT, SIGHUP })
            ::sigaction (signalNumber, &action, nullptr);
    }

    // The handler stays and the pipe stays open until the process ends: a
    // signal during shutdown is then simply not answered, and the handler
    // never writes to a descriptor that was closed and reused.
    ~QuitSignals()
    {
        if (registered)
            juce::LinuxEventLoop::unregisterFdCallback (quitPipe[0]);
    }

private:
    bool registered = false;

    JUCE_DECLARE_NON_COPYABLE (QuitSignals)
};

//==============================================================================
juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = appName;
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
   #if JUCE_LINUX || JUCE_BSD
    options.folderName = "~/.config";
   #endif
    // The app writes the file itself, so that it knows when a write fails.
    options.millisecondsBeforeSaving = -1;
    return options;
}

// What startup found wrong with the settings file, to tell the musician.
struct SettingsProblem
{
    juce::String title, message;
    bool savingDisabled = false;
};

// Opens the settings file. One that cannot be read is moved aside (never
// written over) and the app starts with defaults; when even that fails,
// nothing is saved in this run.
std::unique_ptr<juce::PropertiesFile> openSettings (std::optional<SettingsProblem>& problem)
{
    auto options = settingsOptions();
    const auto file = options.getDefaultFile();
    auto settings = std::make_unique<juce::PropertiesFile> (file, options);

    if (settings->isValidFile())
        return settings;

    settings->setNeedsToBeSaved (false);
    settings.reset();

    const auto kept = file.getSiblingFile (file.getFileName() + ".unreadable").getNonexistentSibling();

    if (file.moveFileTo (kept))
    {
        problem = SettingsProblem { "Settings could not be read",
                                    appName + " could not read its settings file and has started with a new, empty loop.\n\n"
                                    "The old file is kept as:\n" + kept.getFullPathName() };
        return std::make_unique<juce::PropertiesFile> (file, options);
    }

    problem = SettingsProblem { "Settings could not be read",
                                appName + " could not read its settings file and has started with a new, empty loop.\n\n"
                                "The file could not be moved aside either, so nothing of this session is saved in it:\n"
                                + file.getFullPathName() + "\n\n"
                                "To keep a loop, use Options > Save current state...",
                                true };
    options.doNotSave = true;
    settings = std::make_unique<juce::PropertiesFile> (file, options);
    settings->clear();
    return settings;
}

juce::String textOf (const std::unique_ptr<juce::XmlElement>& xml)
{
    return xml != nullptr ? xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()) : juce::String();
}

//==============================================================================
// The framework's window, with the app's icon, the close button taking the
// same road as a quit request, and "Save current state..." writing the file
// whole or reporting that it could not.
class RombelWindow final : public juce::StandaloneFilterWindow
{
public:
    RombelWindow (const juce::String& title, juce::Colour background, std::unique_ptr<juce::StandalonePluginHolder> holder)
        : juce::StandaloneFilterWindow (title, background, std::move (holder))
    {
        // The framework put the window on the desktop before this class existed.
        showIcon();
    }

    // Called too when the window gets a new desktop window (peer).
    void parentHierarchyChanged() override
    {
        juce::StandaloneFilterWindow::parentHierarchyChanged();
        showIcon();
    }

    void closeButtonPressed() override
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    }

private:
    // The picture the menu entry shows; the framework's icon option reaches no
    // window on Linux.
    void showIcon()
    {
        auto* peer = getPeer();

        if (peer == nullptr || peer->getUniqueID() == peerWithIcon)
            return;

        peerWithIcon = peer->getUniqueID();
        peer->setIcon (juce::ImageCache::getFromMemory (RombelIcon::velmorarombel256_png,
                                                        RombelIcon::velmorarombel256_pngSize));
    }

    // The Options button: the framework's menu, items and actions, except
    // that saving a state goes through askUserToSaveState below.
    void buttonClicked (juce::Button*) override
    {
        juce::PopupMenu menu;
        menu.addItem (1, TRANS ("Audio/MIDI Settings..."));
        menu.addSeparator();
        menu.addItem (2, TRANS ("Save current state..."));
        menu.addItem (3, TRANS ("Load a saved state..."));
        menu.addSeparator();
        menu.addItem (4, TRANS ("Reset to default state"));

        menu.showMenuAsync (juce::PopupMenu::Options(), juce::ModalCallbackFunction::forComponent (optionChosen, this));
    }

    static void optionChosen (int item, RombelWindow* window)
    {
        if (window == nullptr)
            return;

        switch (item)
        {
            case 1:  window->pluginHolder->showAudioSettingsDialog(); break;
            case 2:  window->askUserToSaveState(); break;
            case 3:  window->pluginHolder->askUserToLoadState(); break;
            case 4:  window->resetToDefaultState(); break;
            default: break;
        }
    }

    // As the framework's holder does it (its chooser, its message box, the
    // chosen file remembered as "lastStateFile"), with the file written whole.
    void askUserToSaveState()
    {
        auto& holder = *pluginHolder;
        holder.stateFileChooser = std::make_unique<juce::FileChooser> (TRANS ("Save current state"), holder.getLastFile());

        const auto chooserFlags = juce::FileBrowserComponent::saveMode
                         | juce::FileBrowserComponent::canSelectFiles
                         | juce::FileBrowserComponent::warnAboutOverwriting;

        holder.stateFileChooser->launchAsync (chooserFlags, [&holder] (const juce::FileChooser& chooser)
        {
            const auto file = chooser.getResult();

            if (file == juce::File())
                return;

            holder.setLastFile (chooser);

            juce::MemoryBlock state;
            holder.processor->getStateInformation (state);

            if (rombel::writeFileSafely (file, state.getData(), state.getSize()).failed())
                holder.messageBox = juce::AlertWindow::showScopedAsync (
                    juce::MessageBoxOptions::makeOptionsOk (juce::MessageBoxIconType::WarningIcon,
                                                            TRANS ("Error whilst saving"),
                                                            TRANS ("Couldn't write to the specified file!")),
                    nullptr);
        });
    }

    juce::uint32 peerWithIcon = 0; // no peer has the id 0
};

//==============================================================================
class RombelApp final : public juce::JUCEApplication,
                        private juce::Timer,
                        private juce::ChangeListener
{
public:
    const juce::String getApplicationName() override { return appName; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    //==============================================================================
    void initialise (const juce::String&) override
    {
        quitSignals = std::make_unique<QuitSignals> ([this] { systemRequestedQuit(); });

        std::optional<SettingsProblem> settingsProblem;
        settings = openSettings (settingsProblem);

        // The holder would open the saved device with the framework's own
        // device types, which cannot survive a stuck device; it opens none
        // (an empty setup), and the guarded types open it below.
        const auto chosenSetup = settings->getXmlValue ("audioSetup");
        const auto storedSetup = settings->getValue ("audioSetup");
        const bool settingsChanged = settings->needsToBeSaved();
        const juce::XmlElement noDevice ("DEVICESETUP");
        settings->setValue ("audioSetup", &noDevice);
        stuckDevices = std::make_unique<rombel::StuckDeviceKeeper>();

        auto newHolder = std::make_unique<juce::StandalonePluginHolder> (settings.get(), false, juce::String(),
                                                                         nullptr, juce::Array<juce::StandalonePluginHolder::PluginInOuts>(),
                                                                         false);

        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            holderWithoutWindow = std::move (newHolder);
        }
        else
        {
            window = std::make_unique<RombelWindow> (getApplicationName(),
                                                     juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                                                     std::move (newHolder));
            window->setVisible (true);
        }

        auto& h = *holder();

        if (storedSetup.isNotEmpty())
            settings->setValue ("audioSetup", storedSetup);
        else
            settings->removeValue ("audioSetup");

        settings->setNeedsToBeSaved (settingsChanged);

        // Only now: what was set above is no change to save (a change message
        // is only sent to listeners there are at the time).
        settings->addChangeListener (this);
        // JACK with the drums' own ports beside the main pair.
        rombel::GuardedDeviceType::guardDeviceTypes (h.deviceManager, *stuckDevices,
                                                     std::make_unique<rombel::JackDeviceType> (appName, &appDrumPortTap));
        audio = std::make_unique<rombel::AudioConnection> (h.deviceManager, *stuckDevices, h.getNumOutputChannels());
        audio->open (chosenSetup.get(), now());
        savedAudioSetup = textOf (chosenSetup);
        h.deviceManager.addChangeListener (this);
        savedProcessor = h.processor.get();
        savedVersion = stateVersionOf (savedProcessor);

        // Saving that was switched off has been reported already.
        savingDisabled = settingsProblem.has_value() && settingsProblem->savingDisabled;
        saveFailureTold = savingDisabled;

        if (settingsProblem.has_value())
            settingsMessage = juce::AlertWindow::showScopedAsync (
                juce::MessageBoxOptions::makeOptionsOk (juce::MessageBoxIconType::WarningIcon,
                                                        settingsProblem->title, settingsProblem->message),
                nullptr);

        startTimer (tickMs);
    }

    void shutdown() override
    {
        stopTimer();
        quitSignals.reset();

        if (auto* h = holder())
            h->deviceManager.removeChangeListener (this);

        settings->removeChangeListener (this);
        settingsMessage = {};
        saveFailureMessage = {};

        // The window stores its position and the holder the audio setup as
        // they go; then everything is written once more, with the musician's
        // choice of device rather than the one that happened to play.
        const auto chosenSetup = audio != nullptr ? audio->getChosenSetup() : nullptr;
        audio = nullptr;
        window = nullptr;
        holderWithoutWindow = nullptr;
        storeAudioSetup (chosenSetup.get());

        if (settings->needsToBeSaved())
            saveSettings();

        // Not a second try through the framework's own writer.
        settings->setNeedsToBeSaved (false);
        settings = nullptr;

        // After every device is closed: a device still stuck is let go of here.
        stuckDevices = nullptr;
    }

    // The close button, a desktop's quit request and the quit signals all end
    // here: what the musician pressed last is taken by the audio thread,
    // then the state is stored and the app quits.
    void systemRequestedQuit() override
    {
        if (quitRequestedAt >= 0.0)
            return;

        quitRequestedAt = now();
        quitWaitsForBlock = blocksProcessed() + 2;
        continueQuit();
    }

private:
    //==============================================================================
    juce::StandalonePluginHolder* holder() const
    {
        return window != nullptr ? window->pluginHolder.get() : holderWithoutWindow.get();
    }

    static double now() { return juce::Time::getMillisecondCounterHiRes(); }

    static uint32_t stateVersionOf (juce::AudioProcessor* processor)
    {
        if (auto* rombel = dynamic_cast<RombelProcessor*> (processor))
            return rombel->getStateVersion();

        return 0;
    }

    uint32_t blocksProcessed() const
    {
        if (auto* h = holder())
            if (auto* rombel = dynamic_cast<RombelProcessor*> (h->processor.get()))
                return rombel->getProcessedBlockCount();

        return 0;
    }

    //==============================================================================
    void continueQuit()
    {
        auto* h = holder();

        if (h == nullptr)
        {
            quit();
            return;
        }

        auto* rombel = dynamic_cast<RombelProcessor*> (h->processor.get());

        // Messages pushed before the quit (a key pressed just before, or a
        // click still on its way from the display) are taken in: the first
        // check comes after the event loop has had its turn, and while audio
        // runs, the second block from now takes them at the latest.
        if (rombel != nullptr && now() - quitRequestedAt < quitCatchUpMs)
        {
            if (rombel->getNumWaitingMessages() > 0)
                quitWaitsForBlock = rombel->getProcessedBlockCount() + 2;

            if (quitChecks++ == 0 || (audioRunning && (int32_t) (rombel->getProcessedBlockCount() - quitWaitsForBlock) < 0))
            {
                juce::Timer::callAfterDelay (5, [] { if (auto* app = dynamic_cast<RombelApp*> (getInstance())) app->continueQuit(); });
                return;
            }
        }

        // What no audio block took (none runs, or the device stalled).
        if (rombel != nullptr && (! audioRunning || rombel->getNumWaitingMessages() > 0))
            applyWaitingMessagesWithoutAudio (*h, *rombel);

        h->savePluginState();

        // As the framework's own app does: close any dialog first.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, [] { if (auto* app = dynamic_cast<RombelApp*> (getInstance())) app->continueQuit(); });
            return;
        }

        quit();
    }

    // No audio block will take what the musician did since audio stopped (or
    // since the device stalled): once the audio player has let go of the
    // processor, so that no audio callback can reach it any more, one silent
    // block run here does what the audio thread would have done. Without an
    // engine (no device ever ran) it is made at the rate the holder preset.
    static void applyWaitingMessagesWithoutAudio (juce::StandalonePluginHolder& h, RombelProcessor& processor)
    {
        h.stopPlaying();

        const auto rate = processor.getSampleRate() > 0.0 ? processor.getSampleRate() : 44100.0;
        const auto blockSize = processor.getBlockSize() > 0 ? processor.getBlockSize() : 512;

        processor.prepareToPlay (rate, blockSize);

        juce::AudioBuffer<float> silence (juce::jmax (1, processor.getTotalNumOutputChannels()), blockSize);
        silence.clear();
        juce::MidiBuffer noMidi;

        {
            const juce::ScopedLock lock (processor.getCallbackLock());
            processor.processBlock (silence, noMidi);
        }

        processor.releaseResources();
    }

    //==============================================================================
    void timerCallback() override
    {
        auto* h = holder();

        if (h == nullptr || quitRequestedAt >= 0.0)
            return;

        const auto t = now();
        watchAudio (*h, t);
        watchState (*h, t);

        if (isSaveDue (t))
            save (*h, t);
    }

    // Device manager and settings file: a device chosen in the dialog, the
    // last state file, the removal of the state by "Reset to default state".
    void changeListenerCallback (juce::ChangeBroadcaster* source) override
    {
        if (auto* h = holder(); h != nullptr && audio != nullptr && source == &h->deviceManager)
            audio->deviceManagerChanged (isDeviceDialogOpen());

        noteChange (now());
    }

    //==============================================================================
    void watchState (juce::StandalonePluginHolder& h, double t)
    {
        auto* processor = h.processor.get();
        const auto version = stateVersionOf (processor);

        if (processor != savedProcessor || version != savedVersion)
        {
            savedProcessor = processor;
            savedVersion = version;
            noteChange (t);
        }
    }

    void noteChange (double t)
    {
        if (unsavedSince < 0.0)
            unsavedSince = t;

        lastChangeAt = t;
    }

    bool isSaveDue (double t) const
    {
        return unsavedSince >= 0.0 && t >= noSaveBefore
            && (t - lastChangeAt >= quietBeforeSavingMs || t - unsavedSince >= longestUnsavedMs);
    }

    void save (juce::StandalonePluginHolder& h, double t)
    {
        unsavedSince = -1.0;
        h.savePluginState();

        // Only a setup the musician chose is stored; the device coming and
        // going, or the default output playing in its place, leaves it as it is.
        const auto chosenSetup = audio->getChosenSetup();

        if (textOf (chosenSetup) != savedAudioSetup)
        {
            savedAudioSetup = textOf (chosenSetup);
            storeAudioSetup (chosenSetup.get());
        }

        if (! settings->needsToBeSaved() || saveSettings())
        {
            saveFailureTold = false;
            return;
        }

        // Tried again after the next change, but not before a while has passed.
        noSaveBefore = t + retryFailedSaveMs;
        noteChange (t);

        if (saveFailureTold)
            return;

        saveFailureTold = true;
        const auto file = settings->getFile();
        saveFailureMessage = juce::AlertWindow::showScopedAsync (
            juce::MessageBoxOptions::makeOptionsOk (
                juce::MessageBoxIconType::WarningIcon, "Your loop is not being saved",
                appName + " cannot write its settings file:\n" + file.getFullPathName() + "\n\n"
                "The loop keeps playing, but what you change now is lost when " + appName + " quits. "
                "Make that folder writable or free some disk space. "
                "To keep this loop elsewhere, use Options > Save current state..."),
            nullptr);
    }

    // Through a temporary file beside the real one, renamed over it once all
    // of it is on disk: a crash or a full disk mid-write leaves the last good file.
    bool saveSettings()
    {
        return ! savingDisabled && rombel::saveSettingsAtomically (*settings);
    }

    //==============================================================================
    void watchAudio (juce::StandalonePluginHolder& h, double t)
    {
        auto* rombel = dynamic_cast<RombelProcessor*> (h.processor.get());
        audio->update (rombel != nullptr ? rombel->getProcessedBlockCount() : 0u, t, isDeviceDialogOpen());
        audioRunning = audio->isAudioRunning();

        if (rombel != nullptr)
        {
            rombel->setAudioDeviceRunning (audioRunning);
            rombel->setAudioDeviceNote (audio->getStatusLine());
        }

        // Told in a terminal too, once per change.
        if (audio->getStatusLine() != toldStatusLine)
        {
            toldStatusLine = audio->getStatusLine();
            std::cerr << appName << ": " << (toldStatusLine.isNotEmpty() ? toldStatusLine : audioDeviceText (h)) << std::endl;
        }
    }

    static juce::String audioDeviceText (juce::StandalonePluginHolder& h)
    {
        auto* device = h.deviceManager.getCurrentAudioDevice();
        return device != nullptr ? "playing through " + device->getTypeName() + " \"" + device->getName() + "\" at "
                                       + juce::String (juce::roundToInt (device->getCurrentSampleRate())) + " Hz"
                                 : "no audio device";
    }

    // "audioSetup" holds the musician's choice; none made, none stored.
    void storeAudioSetup (const juce::XmlElement* setup)
    {
        if (setup != nullptr)
            settings->setValue ("audioSetup", setup);
        else
            settings->removeValue ("audioSetup");
    }

    static bool isDeviceDialogOpen()
    {
        auto& modal = *juce::ModalComponentManager::getInstance();

        for (int i = 0; i < modal.getNumModalComponents(); ++i)
            if (auto* component = modal.getModalComponent (i); component != nullptr && component->getName() == deviceDialogTitle)
                return true;

        return false;
    }

    //==============================================================================
    std::unique_ptr<QuitSignals> quitSignals;
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<rombel::StuckDeviceKeeper> stuckDevices;
    std::unique_ptr<RombelWindow> window;
    std::unique_ptr<juce::StandalonePluginHolder> holderWithoutWindow;
    std::unique_ptr<rombel::AudioConnection> audio;
    juce::ScopedMessageBox settingsMessage, saveFailureMessage;

    // Saving
    juce::AudioProcessor* savedProcessor = nullptr;
    uint32_t savedVersion = 0;
    juce::String savedAudioSetup;
    double unsavedSince = -1.0, lastChangeAt = 0.0, noSaveBefore = 0.0;
    bool savingDisabled = false, saveFailureTold = false;

    // Audio
    bool audioRunning = true;
    juce::String toldStatusLine;

    // Quitting
    double quitRequestedAt = -1.0;
    uint32_t quitWaitsForBlock = 0;
    int quitChecks = 0;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new RombelApp(); }
