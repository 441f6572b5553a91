#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

#include "LoopFileActions.h"
#include "PluginProcessor.h"
#include "Background.h"
#include "DropFrame.h"
#include "EditorLayout.h"
#include "EditorLook.h"
#include "EditorView.h"
#include "HeaderParts.h"
#include "KitEditing.h"
#include "PadParts.h"
#include "SongParts.h"
#include "SoundParts.h"
#include "StepGrid.h"
#include "TransportParts.h"

// The one window of Rombel, 960 x 640, built from parts that each draw one
// piece of the snapshot. Every 25 ms the timer reads the snapshot once, works
// out what each part shows, and the parts repaint only what changed; the
// editor itself draws the static background behind them. Input only sends
// commands; the engine is never touched from this side. The loop's files go
// through LoopFileActions: the title opens their menu, the loop bar drags the
// loop out, and a MIDI file dropped on the window becomes the loop.
//
// The window has three faces: the Pads; the Sound, where a strip per drum
// stands in each pad's place with the drum's knobs and buttons (KitEditing
// turns them into parameter gestures); and the Song, where the sixteen
// patterns and the song's chain stand there. The tabs at the top right, or
// Tab, switch between them; the rest of the window stays as it is.
class RombelEditor : public juce::AudioProcessorEditor,
                     public juce::FileDragAndDropTarget,
                     private juce::Timer
{
public:
    explicit RombelEditor (RombelProcessor&);
    ~RombelEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;

    // MIDI files dragged over the window and dropped on it, from any part.
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    const EditorLayout& getLayout() const noexcept { return layout; }

    // Which face the window shows; switching repaints the window.
    Face getFace() const noexcept { return sound.face; }
    void setFace (Face face);

private:
    void timerCallback() override;
    // Shows the last values read from the snapshot, with the pad flashes and the hold as they are now.
    void refresh (double now);
    void show (const EditorView& view);
    void send (const RombelProcessor::Message& message);
    void playPad (int instrument, int velocity);
    // The kit changed from here: shows it at once, without waiting for the tick.
    void kitChanged();
    // Reads what the processor holds beside the snapshot: the kit and the groove.
    void readSettings (SnapshotValues& values) const;
    // The groove row's values: pressed (a host gesture starts for swing and
    // humanize), moved by an amount in its own unit, reset, let go.
    void pressGroove (int control);
    void moveGroove (int control, float change);
    void resetGroove (int control);
    void releaseGroove();
    // The host parameter behind a groove control: swing's and humanize's; null for the others.
    juce::RangedAudioParameter* grooveParameter (int control) const;

    // The Song face's menus: a pattern's (copy to, clear, rename, length, add
    // to the song) and a chain entry's (repeats, move, insert, remove). The
    // apply functions take a chosen item's id, as the menus hand it back.
    struct PatternMenu
    {
        enum : int { clear = 1, rename = 2, addToSong = 3, copyTo = 100, length = 200 };
    };
    struct EntryMenu
    {
        enum : int { earlier = 1, later = 2, insertCurrent = 3, remove = 4, repeats = 100 };
    };
    void showPatternMenu (int pattern);
    void applyPatternMenu (int pattern, int item);
    void askPatternName (int pattern);
    void showEntryMenu (int entry);
    void applyEntryMenu (int entry, int item);
    // The first entry of the chain's row that holds `entry`.
    static int chainRowStart (int entry);
    // The next change of the bank is one undo step of this name.
    void noteBankEdit (const juce::String& name);
    // The velocity of a grid cell being dragged, as it stands.
    float editedVelocity = 0.0f;
    float grooveVelocityCarry = 0.0f;

    RombelProcessor& owner;
    const RombelProcessor::Snapshot* snapshot;
    EditorLayout layout;

    PadFlashes flashes;
    HoldToClear hold;
    PointerFeedback pointer;
    SoundFaceState sound;
    // The face the parts show now.
    Face shownFace = Face::pads;
    // What the last tick read and when.
    SnapshotValues lastValues;
    double lastTickAt = 0.0;
    // Where the window system painted on its own since the last tick.
    juce::Rectangle<int> paintedByTheWindow;
    Background background { layout };

    TitleLine title { layout };
    FaceSwitcher faceSwitcher { layout };
    StatusLine statusLine { layout };
    PanelButton playButton { layout, &EditorLayout::playButton, EditorLook::ink };
    PanelButton recButton { layout, &EditorLayout::recButton, EditorLook::rec };
    PanelButton clearButton { layout, &EditorLayout::clearButton, EditorLook::ink };
    TempoBox tempoBox { layout };
    PanelButton clickButton { layout, &EditorLayout::clickButton, EditorLook::ink };
    PanelButton quantizeButton { layout, &EditorLayout::quantizeButton, EditorLook::ink };
    LoopBar loopBar { layout };
    juce::OwnedArray<Pad> pads; // by instrument
    juce::OwnedArray<DrumStrip> strips; // by instrument
    LevelMeter meter { layout };
    StepGrid stepGrid { layout };
    GrooveRow grooveRow { layout };
    SongPanel songPanel { layout };

    juce::Slider volumeSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> volumeAttachment;
    // Over everything, the slider too, while a file is dragged over the window.
    DropFrame dropFrame { layout };

    LoopFileActions fileActions { *this, owner };
    KitEditing kitEditing { *this, owner, [this] { kitChanged(); } };

    // Where "now" comes from, in milliseconds; the tests put a clock of their own here.
    double (*clock)() = juce::Time::getMillisecondCounterHiRes;

    friend struct RombelEditorProbe;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RombelEditor)
};
