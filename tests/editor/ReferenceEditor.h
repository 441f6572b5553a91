#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "PluginProcessor.h"

// The editor's window as one full paint from the snapshot (see the .cpp),
// driven by hand: the same presses, keys, pointer moves, file drags and ticks
// as the editor under test. Whether audio runs, and the volume, come from the
// processor.
class ReferenceEditor : public juce::Component
{
public:
    ReferenceEditor (RombelProcessor& processor, const RombelProcessor::Snapshot& snapshot, double (*clock)());
    ~ReferenceEditor() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    // A MIDI file dragged over the window, and leaving it (or dropped).
    void fileDragEnter();
    void fileDragExit();

    // What the 25 ms timer did: pads light from the hit counters, a long hold clears.
    void tick();

private:
    struct GridCell
    {
        int row = 0;
        int step = 0;
    };

    static juce::String statusText (bool recording, bool playing, int eventCount, bool hostSynced, bool audioRunning);
    static juce::Rectangle<int> stepCellBounds (juce::Rectangle<int> grid, int row, int step);
    static std::optional<GridCell> gridCellAt (juce::Rectangle<int> grid, juce::Point<int> point);
    static int padVelocity (juce::Rectangle<int> pad, int y);
    static juce::Rectangle<int> levelMeterFill (juce::Rectangle<int> meter, float level);
    static juce::Colour levelMeterColour (float level);

    void send (const RombelProcessor::Message& message);
    void setHover (int newHover);

    const RombelProcessor& processor;
    const RombelProcessor::Snapshot& snapshot;

    juce::Rectangle<int> playButton, recButton, clearButton, tempoDownButton, tempoUpButton,
                         clickButton, quantizeButton, tempoBox, loopBar;
    std::array<juce::Rectangle<int>, RB_INSTRUMENT_COUNT> pads;
    juce::Rectangle<int> sequenceArea, stepGrid, meter;

    std::array<int32_t, RB_INSTRUMENT_COUNT> lastHitCount {};
    std::array<double, RB_INSTRUMENT_COUNT> flashUntil {};
    double clearPressedAt = -1.0;
    bool clearFired = false;

    // Where a press opens the menu and where one drags the loop out.
    juce::Rectangle<int> titleArea, loopBarArea;
    enum Hover { hoverNone, hoverTitle, hoverLoopBar };
    int hover = hoverNone;
    bool dropping = false;

    juce::Slider volumeSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> volumeAttachment;

    double (*clock)();
};
