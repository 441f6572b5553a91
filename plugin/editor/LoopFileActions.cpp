/*
 * Carries out the editor's file menu and the loop bar's drag: exporting the loop or the song as
 * MIDI or audio, importing MIDI as a pattern or a song, saving, loading and resetting the kit, and
 * undo and redo, each acting on the processor. Most actions run as a chain of asynchronous steps
 * through the Ui: menu, file chooser, audio options dialog, background render, message. Every
 * callback checks the shared alive flag before it touches this object. Audio renders run on a
 * BackgroundJob thread behind a progress window; the last folder and the last audio options stay
 * in function statics for the program's run. Dragging the loop bar writes a MIDI file into a
 * temporary folder and drags it out, and that same file is refused when dropped back.
 */
#include "LoopFileActions.h"

#include "LoopBank.h"
#include "LoopFile.h"
#include "MidiLoop.h"

namespace
{
// Wildcards for the file chooser, dotted extensions for hasFileExtension; both name the same three
// extensions.
constexpr const char* midiPatterns = "*.mid;*.midi;*.smf";
constexpr const char* midiExtensions = ".mid;.midi;.smf";
// A press that has moved this far from where it began is a drag.
constexpr int dragDistance = 4;

// Passes of the loop; the panel labels each pass as 2 bars.
const int passChoices[] = { 1, 2, 4, 8, 16, 32 };
const int rateChoices[] = { 44100, 48000, 88200, 96000, 192000 };
// The panel's format box lists its names in this same order.
const rombel::RenderOptions::Format formatChoices[] = { rombel::RenderOptions::Format::pcm24,
                                                        rombel::RenderOptions::Format::pcm16,
                                                        rombel::RenderOptions::Format::float32 };

// Remembered while the program runs: the folder of the last file chosen, and
// the last audio export's options.
juce::File& lastFolder()
{
    // Created on first use and kept until the program ends, shared by every instance.
    static juce::File folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    return folder;
}

std::optional<rombel::RenderOptions>& lastAudioOptions()
{
    // Empty until an audio export's options are confirmed; until then exportAudio seeds the rate
    // from the session.
    static std::optional<rombel::RenderOptions> options;
    return options;
}

bool isMidiFile (const juce::String& path)
{
    return juce::File (path).hasFileExtension (midiExtensions);
}

// The position of value in a fixed array, or fallback when it is absent.
template <typename T, size_t n>
int indexOf (const T (&choices)[n], T value, int fallback)
{
    for (size_t i = 0; i < n; ++i)
        if (choices[i] == value)
            return (int) i;

    return fallback;
}
} // namespace

//==============================================================================
// A render on a thread of its own, with the framework's progress window and
// its Cancel button.
class LoopFileActions::BackgroundJob final : public juce::ThreadWithProgressWindow
{
public:
    // Arguments: window title, a progress bar, a Cancel button, 10000 ms to wait for the thread
    // when cancelling, the button's text, and the component to centre on.
    BackgroundJob (juce::Component& centre, std::function<juce::Result (const rombel::RenderProgress&)> w,
                   std::function<void (const juce::Result&)> d)
        : juce::ThreadWithProgressWindow ("Rendering the loop...", true, true, 10000, "Cancel", &centre),
          work (std::move (w)), done (std::move (d))
    {
    }

    void run() override
    {
        // The work gets a progress callback: it reports its share, and returns false once Cancel
        // is pressed or the thread is told to stop.
        result = work ([this] (double share)
        {
            setProgress (share);
            return ! threadShouldExit();
        });
    }

    void threadComplete (bool cancelled) override
    {
        // A cancel is reported as a failure whose message is "cancelled", which exportAudio's done
        // callback recognises and keeps quiet.
        done (cancelled ? juce::Result::fail ("cancelled") : result);
    }

private:
    std::function<juce::Result (const rombel::RenderProgress&)> work;
    std::function<void (const juce::Result&)> done;
    juce::Result result = juce::Result::ok();
};

//==============================================================================
LoopFileActions::LoopFileActions (juce::Component& e, RombelProcessor& p)
    : ui (frameworkUi()), editor (e), processor (p)
{
}

LoopFileActions::~LoopFileActions()
{
    *alive = false;
    // Stops a render that still runs, before anything it reports to goes.
    job.reset();
}

LoopFileActions::Ui LoopFileActions::frameworkUi()
{
    Ui u;

    u.showMenu = [this] (const juce::PopupMenu& menu, juce::Rectangle<int> area, std::function<void (int)> chosen)
    {
        juce::PopupMenu shown (menu);
        shown.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (area).withTargetComponent (&editor),
                             std::move (chosen));
    };

    u.chooseFile = [this] (const juce::String& title, const juce::File& start, const juce::String& patterns, bool save,
                           std::function<void (const juce::File&)> chosen)
    {
        // Held as a member so it lives through the asynchronous launch; a new request replaces it.
        chooser = std::make_unique<juce::FileChooser> (title, start, patterns);
        // Save mode adds an overwrite warning; open mode picks an existing file.
        const auto flags = juce::FileBrowserComponent::canSelectFiles
                         | (save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting
                                 : juce::FileBrowserComponent::openMode);
        // getResult is an empty File when the chooser is cancelled, and every caller checks for
        // that.
        chooser->launchAsync (flags, [chosen] (const juce::FileChooser& fc) { chosen (fc.getResult()); });
    };

    u.askAudioOptions = [this] (const rombel::RenderOptions& defaults, std::function<void (std::optional<rombel::RenderOptions>)> chosen)
    {
        // Both are members: the dialog shows the panel without owning it, so the panel must
        // outlive the dialog.
        audioPanel = std::make_unique<AudioOptionsPanel> (defaults);
        audioDialog = std::make_unique<juce::AlertWindow> ("Export loop as audio file",
                                                           "The loop as it sounds, in a stereo WAV file.",
                                                           juce::MessageBoxIconType::NoIcon, &editor);
        audioDialog->addCustomComponent (audioPanel.get());
        audioDialog->addButton ("Export...", 1, juce::KeyPress (juce::KeyPress::returnKey));
        audioDialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

        const std::weak_ptr<bool> stillHere = alive;
        audioDialog->enterModalState (true, juce::ModalCallbackFunction::create ([this, chosen, stillHere] (int button)
        {
            if (stillHere.expired() || ! *stillHere.lock())
                return;

            // Button 1 is Export... (also Return); the options are read from the panel as the
            // dialog closes.
            if (button == 1)
                chosen (audioPanel->options());
            else
                chosen (std::nullopt);
        }));
    };

    u.showMessage = [this] (const juce::String& title, const juce::String& message, bool warning)
    {
        juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                          .withIconType (warning ? juce::MessageBoxIconType::WarningIcon
                                                                 : juce::MessageBoxIconType::InfoIcon)
                                          .withTitle (title)
                                          .withMessage (message)
                                          .withButton ("OK")
                                          .withAssociatedComponent (&editor),
                                      nullptr);
    };

    u.runInBackground = [this] (std::function<juce::Result (const rombel::RenderProgress&)> work,
                                std::function<void (const juce::Result&)> done)
    {
        // A new job replaces any earlier one, and the old one is destroyed with it.
        job = std::make_unique<BackgroundJob> (editor, std::move (work), std::move (done));
        job->launchThread();
    };

    u.dragOut = [this] (const juce::File& file)
    {
        // false: the file may be copied by the drop target, not moved.
        juce::DragAndDropContainer::performExternalDragDropOfFiles ({ file.getFullPathName() }, false, &editor);
    };

    return u;
}

//==============================================================================
void LoopFileActions::loopBarDragged (const juce::MouseEvent& event)
{
    // One press drags out once: later drag events carrying the same press time and position are
    // ignored.
    const bool samePress = event.mouseDownTime == lastDragOutPress && event.mouseDownPosition == lastDragOutPressAt;

    // Example: a press that has moved 3 or 4 pixels stays put; at 5 pixels the drag-out starts.
    if (samePress || event.getDistanceFromDragStart() <= dragDistance)
        return;

    lastDragOutPress = event.mouseDownTime;
    lastDragOutPressAt = event.mouseDownPosition;
    startDragOut();
}

//==============================================================================
bool LoopFileActions::isInterestedInFileDrag (const juce::StringArray& files) const
{
    // The loop's own drag-out file is refused, so dropping the loop bar's file on the editor does
    // not import it back.
    const auto own = dragOutFile().getFullPathName();

    for (const auto& f : files)
        if (isMidiFile (f) && f != own)
            return true;

    return false;
}

void LoopFileActions::filesDropped (const juce::StringArray& files)
{
    const auto own = dragOutFile().getFullPathName();

    // Only the first acceptable MIDI file is imported; the others are ignored.
    for (const auto& f : files)
    {
        if (isMidiFile (f) && f != own)
        {
            importMidi (juce::File (f));
            return;
        }
    }
}

//==============================================================================
juce::PopupMenu LoopFileActions::createMenu() const
{
    juce::PopupMenu menu;
    menu.addItem (exportMidiItem, "Export loop as MIDI file...");
    menu.addItem (exportAudioItem, "Export loop as audio file...");

    // The song, once its chain holds an entry.
    if (processor.getSnapshot().uiChainLength.load() > 0)
    {
        menu.addItem (exportSongMidiItem, "Export song as MIDI file...");
        menu.addItem (exportSongAudioItem, "Export song as audio file...");
    }

    menu.addSeparator();
    menu.addItem (importMidiItem, "Import MIDI file...");
    menu.addItem (importSongItem, "Import MIDI file as song...");
    menu.addSeparator();
    menu.addItem (saveKitItem, "Save kit...");
    menu.addItem (loadKitItem, "Load kit...");
    menu.addItem (resetKitItem, "Reset kit");
    menu.addSeparator();
    // Named after what they undo and redo ("Undo step KICK 5").
    auto& history = processor.getHistory();
    // Greyed out when there is nothing to undo or redo.
    menu.addItem (undoItem, history.undoName(), history.canUndo());
    menu.addItem (redoItem, history.redoName(), history.canRedo());
    return menu;
}

void LoopFileActions::showMenu (juce::Rectangle<int> editorArea)
{
    const std::weak_ptr<bool> stillHere = alive;
    ui.showMenu (createMenu(), editor.localAreaToGlobal (editorArea), [this, stillHere] (int item)
    {
        if (! stillHere.expired() && *stillHere.lock())
            perform (item);
    });
}

void LoopFileActions::perform (int menuItem)
{
    // Item 0 from a dismissed menu, and any unknown item, do nothing.
    switch (menuItem)
    {
        case exportMidiItem:  exportMidi (rombel::ExportScope::current()); break;
        case exportAudioItem: exportAudio (rombel::ExportScope::current()); break;
        case exportSongMidiItem:  exportMidi (rombel::ExportScope::song()); break;
        case exportSongAudioItem: exportAudio (rombel::ExportScope::song()); break;
        case importMidiItem:  chooseMidiToImport (false); break;
        case importSongItem:  chooseMidiToImport (true); break;
        case saveKitItem:     saveKit(); break;
        case loadKitItem:     chooseKitToLoad(); break;
        case resetKitItem:
            // The history is told of the edit before the kit changes, as loading a kit and the
            // imports also do.
            processor.getHistory().noteEdit ("kit change", EditHistory::Kind::kit);
            processor.setKit (rombel::kit::defaults());
            break;
        case undoItem:        processor.undoEdit(); break;
        case redoItem:        processor.redoEdit(); break;
        default: break;
    }
}

juce::String LoopFileActions::defaultName (const char* extension, bool song) const
{
    // The name carries the current tempo, then the extension.
    return juce::String (song ? "Rombel song " : "Rombel loop ") + juce::String (processor.getSnapshot().uiBpm.load()) + " BPM" + extension;
}

namespace
{
// The bank to export with the pattern: none while it says nothing more.
std::optional<std::vector<uint8_t>> bankOf (RombelProcessor& processor)
{
    auto bank = processor.getBank();

    // An empty bank, or one holding only the pattern, is left out of the export.
    if (bank.empty() || rombel::bankIsPatternAlone (bank))
        return std::nullopt;

    return bank;
}
} // namespace

void LoopFileActions::reportFailure (const juce::String& title, const juce::String& verb, const juce::File& file,
                                     const juce::Result& result)
{
    // Example: Couldn't write "<path>": then, on its own line, the error message and a full stop.
    ui.showMessage (title, "Couldn't " + verb + " \"" + file.getFullPathName() + "\":\n" + result.getErrorMessage() + ".", true);
}

void LoopFileActions::exportMidi (const rombel::ExportScope& scope)
{
    const std::weak_ptr<bool> stillHere = alive;
    const bool song = scope.kind == rombel::ExportScope::Kind::song;
    ui.chooseFile (song ? "Export song as MIDI file" : "Export loop as MIDI file",
                   lastFolder().getChildFile (defaultName (".mid", song)), midiPatterns, true,
                   [this, stillHere, scope] (const juce::File& chosen)
    {
        // An empty File means the chooser was cancelled.
        if (chosen == juce::File() || stillHere.expired() || ! *stillHere.lock())
            return;

        // Only a name without an extension gets .mid added; any other extension is kept as typed.
        const auto file = chosen.getFileExtension().isEmpty() ? chosen.withFileExtension (".mid") : chosen;
        lastFolder() = file.getParentDirectory();
        const auto result = rombel::writeMidiFile (file, processor.getPattern(), bankOf (processor), scope, 1,
                                                   processor.getGroove().swing);

        if (result.failed())
            reportFailure ("Export failed", "write", file, result);
    });
}

void LoopFileActions::exportAudio (const rombel::ExportScope& scope)
{
    // The last confirmed options are reused; on the first export the defaults come from
    // RenderOptions.
    auto defaults = lastAudioOptions().value_or (rombel::RenderOptions {});

    if (! lastAudioOptions().has_value())
    {
        // The session's rate, when it is a common one.
        const auto rate = juce::roundToInt (processor.getSampleRate());

        // Example: a 48000 Hz session preselects 48000; a 22050 Hz session is not in the list, so
        // the default rate stays.
        if (indexOf (rateChoices, rate, -1) >= 0)
            defaults.sampleRate = rate;
    }

    const std::weak_ptr<bool> stillHere = alive;
    ui.askAudioOptions (defaults, [this, stillHere, scope] (std::optional<rombel::RenderOptions> options)
    {
        if (! options.has_value() || stillHere.expired() || ! *stillHere.lock())
            return;

        // Remembered as soon as they are confirmed, even if the file chooser is then cancelled.
        lastAudioOptions() = *options;
        auto chosenOptions = *options;
        // The scope comes from the menu item, not from the panel.
        chosenOptions.scope = scope;
        const bool song = scope.kind == rombel::ExportScope::Kind::song;
        ui.chooseFile ("Save audio file", lastFolder().getChildFile (defaultName (".wav", song)), "*.wav", true,
                       [this, stillHere, o = chosenOptions] (const juce::File& chosen)
        {
            if (chosen == juce::File() || stillHere.expired() || ! *stillHere.lock())
                return;

            const auto file = chosen.getFileExtension().isEmpty() ? chosen.withFileExtension (".wav") : chosen;
            lastFolder() = file.getParentDirectory();

            // The loop, volume, kit and groove as they are now, rendered by an engine of the render's own.
            const auto pattern = processor.getPattern();
            // These values are copied here on the message thread and captured by value, so the
            // worker reads no state of the processor.
            const auto bank = bankOf (processor);
            const auto volume = processor.parameters.getRawParameterValue (rombel::state::volumeId)->load();
            const auto kit = processor.getKit();
            const auto groove = processor.getGroove();

            ui.runInBackground ([file, pattern, bank, volume, kit, groove, o] (const rombel::RenderProgress& progress)
            {
                return rombel::renderLoopToFile (file, pattern, bank, volume, kit, groove, o, progress);
            },
            [this, stillHere, file] (const juce::Result& result)
            {
                // A cancelled render, or one finishing after this object is gone, reports nothing.
                if (result.failed() && result.getErrorMessage() != "cancelled" && ! stillHere.expired() && *stillHere.lock())
                    reportFailure ("Export failed", "write", file, result);
            });
        });
    });
}

void LoopFileActions::chooseMidiToImport (bool asSong)
{
    const std::weak_ptr<bool> stillHere = alive;
    ui.chooseFile (asSong ? "Import MIDI file as song" : "Import MIDI file", lastFolder(), midiPatterns, false,
                   [this, stillHere, asSong] (const juce::File& chosen)
    {
        if (chosen != juce::File() && ! stillHere.expired() && *stillHere.lock())
        {
            lastFolder() = chosen.getParentDirectory();

            if (asSong)
                importSong (chosen);
            else
                importMidi (chosen);
        }
    });
}

void LoopFileActions::importSong (const juce::File& file)
{
    rombel::MidiSongImport imported;
    // The import quantizes when the processor's quantize setting is nonzero.
    const auto quantize = processor.getSnapshot().uiQuantize.load() != 0;
    const auto result = rombel::readMidiFileAsSong (file, processor.getPattern(), quantize, imported);

    if (result.failed())
    {
        reportFailure ("Import failed", "import", file, result);
        return;
    }

    // Noted as a bank edit before the song is loaded.
    processor.getHistory().noteEdit ("import song", EditHistory::Kind::bank);

    if (! processor.loadImportedSong (imported.bank, imported.pattern))
    {
        reportFailure ("Import failed", "import", file, juce::Result::fail ("the song it makes is not one Rombel can play"));
        return;
    }

    // Parts of the file that did not fit are described in an information message, not a warning.
    if (const auto left = imported.notFitted(); left.isNotEmpty())
        ui.showMessage ("MIDI file imported as a song", "\"" + file.getFileName() + "\": " + left, false);
}

void LoopFileActions::saveKit()
{
    const std::weak_ptr<bool> stillHere = alive;
    ui.chooseFile ("Save kit", lastFolder().getChildFile (juce::String ("Rombel kit") + rombel::kit::fileSuffix),
                   rombel::kit::filePattern, true, [this, stillHere] (const juce::File& chosen)
    {
        if (chosen == juce::File() || stillHere.expired() || ! *stillHere.lock())
            return;

        const auto file = chosen.getFileExtension().isEmpty() ? chosen.withFileExtension (rombel::kit::fileSuffix) : chosen;
        lastFolder() = file.getParentDirectory();
        const auto result = rombel::kit::writeKitFile (file, processor.getKit());

        if (result.failed())
            reportFailure ("Saving the kit failed", "write", file, result);
    });
}

void LoopFileActions::chooseKitToLoad()
{
    const std::weak_ptr<bool> stillHere = alive;
    ui.chooseFile ("Load kit", lastFolder(), rombel::kit::filePattern, false, [this, stillHere] (const juce::File& chosen)
    {
        if (chosen == juce::File() || stillHere.expired() || ! *stillHere.lock())
            return;

        lastFolder() = chosen.getParentDirectory();
        rombel::kit::Values kit;
        const auto result = rombel::kit::readKitFile (chosen, kit);

        if (result.failed())
            reportFailure ("Loading the kit failed", "load", chosen, result);
        else
        {
            processor.getHistory().noteEdit ("kit change", EditHistory::Kind::kit);
            processor.setKit (kit);
        }
    });
}

void LoopFileActions::importMidi (const juce::File& file)
{
    rombel::MidiImport imported;
    const auto quantize = processor.getSnapshot().uiQuantize.load() != 0;
    const auto result = rombel::readMidiFile (file, processor.getPattern(), quantize, imported);

    if (result.failed())
    {
        reportFailure ("Import failed", "import", file, result);
        return;
    }

    processor.getHistory().noteEdit ("import");
    processor.loadImportedPattern (imported.pattern.data(), imported.pattern.size());

    // A summary is shown only when any of these four counts is nonzero.
    if (imported.otherNotes + imported.afterLoop + imported.merged + imported.overLimit > 0)
        ui.showMessage ("MIDI file imported", "\"" + file.getFileName() + "\": " + imported.summary() + ".", false);
}

//==============================================================================
juce::File LoopFileActions::dragOutFile() const
{
    // A fixed place in the temporary folder, named by tempo: a later drag-out at the same tempo
    // overwrites the same file.
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getChildFile ("velmora Rombel")
        .getChildFile (defaultName (".mid"));
}

void LoopFileActions::startDragOut()
{
    const auto file = dragOutFile();
    // Made on each drag-out, as the temporary folder may have been cleared.
    file.getParentDirectory().createDirectory();
    const auto result = rombel::writeMidiFile (file, processor.getPattern(), bankOf (processor), rombel::ExportScope::current(),
                                               1, processor.getGroove().swing);

    if (result.failed())
        reportFailure ("Export failed", "write", file, result);
    else
        ui.dragOut (file);
}

//==============================================================================
LoopFileActions::AudioOptionsPanel::AudioOptionsPanel (const rombel::RenderOptions& defaults)
{
    juce::StringArray passes, rates;

    for (const auto n : passChoices)
        passes.add (n == 1 ? juce::String ("1 pass (2 bars)") : juce::String (n) + " passes (" + juce::String (2 * n) + " bars)");

    for (const auto r : rateChoices)
        rates.add (juce::String (r) + " Hz");

    // Each row is a combo box with its label attached to the box's left side.
    const auto add = [this] (const char* name, const char* label, const juce::StringArray& items, int selected)
    {
        auto* box = boxes.add (new juce::ComboBox (name));
        box->addItemList (items, 1);
        box->setSelectedItemIndex (selected, juce::dontSendNotification);
        addAndMakeVisible (box);

        auto* text = labels.add (new juce::Label ({}, label));
        text->attachToComponent (box, true);
        addAndMakeVisible (text);
    };

    // A value not in a list falls back: length to 1 pass, rate to 48000 Hz, format to 24-bit.
    add ("passes", "Length", passes, indexOf (passChoices, defaults.passes, 0));
    add ("ending", "Ending", { "The last hits ring out", "Seamless loop (exact length)" }, defaults.seamless ? 1 : 0);
    add ("rate", "Sample rate", rates, indexOf (rateChoices, defaults.sampleRate, 1));
    add ("format", "Format", { "24-bit", "16-bit", "32-bit float" }, indexOf (formatChoices, defaults.format, 0));
    add ("click", "Metronome", { "Without the metronome", "With the metronome" }, defaults.click ? 1 : 0);

    // 32 pixels per row: five rows make 160.
    setSize (380, boxes.size() * 32);
}

juce::ComboBox& LoopFileActions::AudioOptionsPanel::box (const juce::String& name)
{
    for (auto* b : boxes)
        if (b->getName() == name)
            return *b;

    // A name that matches no box asserts, then falls back to the first box.
    jassertfalse;
    return *boxes.getFirst();
}

void LoopFileActions::AudioOptionsPanel::resized()
{
    // The left 110 pixels stay free for the attached labels.
    for (int i = 0; i < boxes.size(); ++i)
        boxes[i]->setBounds (110, i * 32 + 2, getWidth() - 110, 26);
}

rombel::RenderOptions LoopFileActions::AudioOptionsPanel::options() const
{
    // Rows are read by position, so they must follow the order of the add calls; jlimit turns -1,
    // no selection, into 0.
    const auto index = [this] (int row, int count) { return juce::jlimit (0, count - 1, boxes[row]->getSelectedItemIndex()); };

    rombel::RenderOptions o;
    o.passes = passChoices[index (0, (int) std::size (passChoices))];
    o.seamless = index (1, 2) == 1;
    o.sampleRate = rateChoices[index (2, (int) std::size (rateChoices))];
    o.format = formatChoices[index (3, (int) std::size (formatChoices))];
    o.click = index (4, 2) == 1;
    return o;
}
