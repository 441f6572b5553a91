#pragma once

#include <functional>

#include "EditorPart.h"
#include "EditorView.h"

// The maker's and the product's names, top left. Shows whether the pointer
// rests on them: then a small arrow after the name says that a press opens a
// menu.
class TitleLine : public ViewPart<bool>
{
public:
    explicit TitleLine (const EditorLayout& layoutToUse);

    juce::Rectangle<int> area() const;
    // Only the title's two lines take presses, not the room around their text.
    bool hitTest (int x, int y) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;

    // Called on a press with any button; nothing happens without it.
    std::function<void (const juce::MouseEvent&)> onPress;
    // Called as the pointer comes onto the title (true) and leaves it (false).
    std::function<void (bool)> onHover;

private:
    void paintPart (juce::Graphics& g) override;
};

// One line of text at the top right, whatever the editor hands it: muted, or
// red and bold as a warning.
class StatusLine : public ViewPart<StatusView>
{
public:
    explicit StatusLine (const EditorLayout& layoutToUse);

    juce::Rectangle<int> area() const;

private:
    void paintPart (juce::Graphics& g) override;
};
