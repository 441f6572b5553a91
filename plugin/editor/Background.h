#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "EditorLayout.h"

// What never changes behind the editor's parts: the desk, the casing, the
// transport well, the tracks of the loop bar and the meter, and the sequence
// panel with its title and row labels.
//
// At a whole-number desktop scale it is drawn once into an image, in physical
// pixels, and copied from there: pixel for pixel what drawing it gives. At
// other scales the pixel grid can fall anywhere on the image, so it is drawn
// each time.
class Background
{
public:
    explicit Background (const EditorLayout& layoutToUse) : layout (layoutToUse) {}

    // Paints it into what g is clipped to, in editor coordinates. The parts
    // (children of the editor) say how to split the copying up.
    void paint (juce::Graphics& g, const juce::Array<juce::Component*>& parts);

    // The layout changed: the image is drawn again when next needed.
    void forget() { image = {}; }

private:
    void draw (juce::Graphics& g) const;
    void copyInto (juce::Graphics& g) const;

    const EditorLayout& layout;
    juce::Image image;
    float imageScale = 0.0f;
};
