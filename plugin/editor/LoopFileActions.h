#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>

#include "AudioRender.h"
#include "PluginProcessor.h"

// The loop's files in the editor, in the app and the plug-ins alike:
// - a menu on the title with "Export loop as MIDI file...", "Export loop as
//   audio file..." (the current pattern), the same for the song while it has
//   a chain, "Import MIDI file..." and "Import MIDI file as song...", and the
//   kit's "Save kit...", "Load kit..." and "Reset kit" (a loaded or reset kit
//   reaches the host as its parameters' changes);
// - the loop dragged out of the window as a MIDI file from the loop-position
//   bar, onto a DAW's MIDI track;
// - a MIDI file dropped onto the window becomes the loop.
// The editor's parts take the presses, drags and drops and hand them here; how
// the window shows them (the title's arrow, the loop bar's hint, the drop
// frame) is the editor's. Imported loops reach the engine the way a restored
// state does, so playback goes on; renders run off the message thread with a
// progress bar. Every failure gets a message box naming the file and the
// reason.
class LoopFileActions
{
public:
    LoopFileActions (juce::Component& editor, RombelProcessor& processor);
    ~LoopFileActions();

    // Opens the menu under this area of the editor (the title).
    void showMenu (juce::Rectangle<int> editorArea);

    // A drag from the loop bar: once it has gone a few pixels from its press,
    // the loop goes out as a MIDI file (once per press).
    void loopBarDragged (const juce::MouseEvent& event);

    // Dropped files: the first MIDI file becomes the loop.
    bool isInterestedInFileDrag (const juce::StringArray& files) const;
    void filesDropped (const juce::StringArray& files);

    enum MenuItem { exportMidiItem = 1, exportAudioItem, importMidiItem, saveKitItem, loadKitItem, resetKitItem, undoItem, redoItem,
                    exportSongMidiItem, exportSongAudioItem, importSongItem };

    juce::PopupMenu createMenu() const;
    void perform (int menuItem);

    // Imports a MIDI file as the loop (what a drop and the menu do once a
    // file is known); reports a failure in a message box.
    void importMidi (const juce::File& file);
    // Imports a MIDI file as a song: cut into two-bar patterns, the chain
    // following the file; a box tells what did not fit.
    void importSong (const juce::File& file);

    // The choices of the audio export's dialog: length, ending, sample rate,
    // format and metronome, each a list.
    class AudioOptionsPanel final : public juce::Component
    {
    public:
        explicit AudioOptionsPanel (const rombel::RenderOptions& defaults);
        rombel::RenderOptions options() const;
        juce::ComboBox& box (const juce::String& name);
        void resized() override;

    private:
        juce::OwnedArray<juce::Label> labels;
        juce::OwnedArray<juce::ComboBox> boxes;
    };

    // The file a drag out of the window carries.
    juce::File dragOutFile() const;

    // Everything that talks to the user or the system. The framework's
    // windows by default; tests put their own here.
    struct Ui
    {
        std::function<void (const juce::PopupMenu&, juce::Rectangle<int> screenArea, std::function<void (int)> chosen)> showMenu;
        // An empty file when the chooser was cancelled.
        std::function<void (const juce::String& title, const juce::File& start, const juce::String& patterns, bool save,
                            std::function<void (const juce::File&)> chosen)> chooseFile;
        // Nothing when the dialog was cancelled.
        std::function<void (const rombel::RenderOptions& defaults,
                            std::function<void (std::optional<rombel::RenderOptions>)> chosen)> askAudioOptions;
        std::function<void (const juce::String& title, const juce::String& message, bool warning)> showMessage;
        // Runs `work` off the message thread, showing its progress, then `done` on it.
        std::function<void (std::function<juce::Result (const rombel::RenderProgress&)> work,
                            std::function<void (const juce::Result&)> done)> runInBackground;
        std::function<void (const juce::File& file)> dragOut;
    };

    Ui ui;

private:
    class BackgroundJob;

    Ui frameworkUi();
    void exportMidi (const rombel::ExportScope& scope);
    void exportAudio (const rombel::ExportScope& scope);
    void chooseMidiToImport (bool asSong);
    void saveKit();
    void chooseKitToLoad();
    void startDragOut();
    juce::String defaultName (const char* extension, bool song = false) const;
    void reportFailure (const juce::String& title, const juce::String& verb, const juce::File& file, const juce::Result& result);

    juce::Component& editor;
    RombelProcessor& processor;

    // The press of the last drag that took the loop out, so that one drag
    // takes it out once.
    juce::Time lastDragOutPress;
    juce::Point<float> lastDragOutPressAt;

    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<juce::AlertWindow> audioDialog;
    std::unique_ptr<AudioOptionsPanel> audioPanel;
    std::unique_ptr<BackgroundJob> job;
    // Cleared when this goes: callbacks of windows that outlive it do nothing.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (LoopFileActions)
};
