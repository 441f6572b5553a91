#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "PluginProcessor.h"

// The one window of Rombel, 960 x 640: every control but the volume slider is
// a rectangle painted from the processor's snapshot and hit-tested here.
// Input only sends commands; the engine is never touched from this side.
class RombelEditor : public juce::AudioProcessorEditor,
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

private:
    void timerCallback() override;

    RombelProcessor& owner;

    juce::Rectangle<int> playButton, recButton, clearButton, tempoDownButton, tempoUpButton,
                         clickButton, quantizeButton, tempoBox, loopBar;
    std::array<juce::Rectangle<int>, 10> pads;
    juce::Rectangle<int> sequenceArea, stepGrid, meter;

    std::array<int32_t, 10> lastHitCount {};
    std::array<double, 10> flashUntil {};
    double clearPressedAt = -1.0;
    bool clearFired = false;

    juce::Slider volumeSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> volumeAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RombelEditor)
};
