/*
 * Sets the editor to a fixed 960 by 640 pixels and fills it with one flat colour; the mouse,
 * layout and timer handlers do nothing.
 */
#include "PluginEditor.h"

RombelEditor::RombelEditor (RombelProcessor& p) : juce::AudioProcessorEditor (p), owner (p)
{
    setSize (960, 640);
}

RombelEditor::~RombelEditor() = default;

void RombelEditor::mouseDown (const juce::MouseEvent&) {}
void RombelEditor::mouseUp (const juce::MouseEvent&) {}
void RombelEditor::paint (juce::Graphics& g) { g.fillAll (juce::Colour (0xFFE8EAE5)); }
// Returning false reports each key as unused, so JUCE passes it on to the parent components.
bool RombelEditor::keyPressed (const juce::KeyPress&) { return false; }
void RombelEditor::resized() {}
void RombelEditor::timerCallback() {}
