#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "PluginProcessor.h"

// The editor's window as one full paint from the snapshot (see the .cpp),
// driven by hand: the same presses, keys and ticks as the editor under test.
class ReferenceEditor : public juce::Component
{
public:
    ReferenceEditor (juce::AudioProcessorValueTreeState& parameters, const RombelProcessor::Snapshot& snapshot,
                     double (*clock)());
    ~ReferenceEditor() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    // What the 25 ms timer did: pads light from the hit counters, a long hold clears.
    void tick();

private:
    struct GridCell
    {
        int row = 0;
        int step = 0;
    };

    static juce::String statusText (bool recording, bool playing, int eventCount, bool hostSynced);
    static juce::Rectangle<int> stepCellBounds (juce::Rectangle<int> grid, int row, int step);
    static std::optional<GridCell> gridCellAt (juce::Rectangle<int> grid, juce::Point<int> point);
    static int padVelocity (juce::Rectangle<int> pad, int y);
    static juce::Rectangle<int> levelMeterFill (juce::Rectangle<int> meter, float level);
    static juce::Colour levelMeterColour (float level);

    void send (const RombelProcessor::Message& message);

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

    double (*clock)();
};
