#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "LoopFileActions.h"
#include "PluginProcessor.h"

// The one window of Rombel, 960 x 640: every control but the volume slider is
// a rectangle painted from the processor's snapshot and hit-tested here.
// Input only sends commands; the engine is never touched from this side.
class RombelEditor : public juce::AudioProcessorEditor,
                     public juce::FileDragAndDropTarget,
                     private juce::Timer
{
public:
    explicit RombelEditor (RombelProcessor&);
    ~RombelEditor() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    // The loop's files: the title's menu, dragging the loop out, dropping a
    // MIDI file in (all in LoopFileActions).
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void paintOverChildren (juce::Graphics& g) override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // One cell of the step grid: display row 0..9 and step 0..31.
    struct GridCell
    {
        int row = 0;
        int step = 0;
    };

    // The pieces that drawing and input share, each computed from its inputs alone.
    static juce::String statusText (bool recording, bool playing, int eventCount, bool hostSynced,
                                    bool audioRunning = true);
    static juce::Rectangle<int> stepCellBounds (juce::Rectangle<int> grid, int row, int step);
    static std::optional<GridCell> gridCellAt (juce::Rectangle<int> grid, juce::Point<int> point);
    static int padVelocity (juce::Rectangle<int> pad, int y);
    static juce::Rectangle<int> levelMeterFill (juce::Rectangle<int> meter, float level);
    static juce::Colour levelMeterColour (float level);

private:
    void timerCallback() override;
    void send (const RombelProcessor::Message& message);

    RombelProcessor& owner;
    const RombelProcessor::Snapshot& snapshot;

    juce::Rectangle<int> playButton, recButton, clearButton, tempoDownButton, tempoUpButton,
                         clickButton, quantizeButton, tempoBox, loopBar;
    std::array<juce::Rectangle<int>, RB_INSTRUMENT_COUNT> pads;
    juce::Rectangle<int> sequenceArea, stepGrid, meter;

    std::array<int32_t, RB_INSTRUMENT_COUNT> lastHitCount {};
    std::array<double, RB_INSTRUMENT_COUNT> flashUntil {};
    double clearPressedAt = -1.0;
    bool clearFired = false;

    juce::Slider volumeSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> volumeAttachment;

    // Where "now" comes from, in milliseconds; the tests put a clock of their own here.
    double (*clock)() = juce::Time::getMillisecondCounterHiRes;

    LoopFileActions fileActions { *this, owner };

    friend struct RombelEditorProbe;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RombelEditor)
};
