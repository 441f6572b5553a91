#pragma once

#include <functional>

#include "EditorPart.h"

// The maker's and the product's names, top left.
class TitleLine : public EditorPart
{
public:
    explicit TitleLine (const EditorLayout& layoutToUse);

    juce::Rectangle<int> area() const;
    void mouseDown (const juce::MouseEvent& event) override;

    // Called on a press with any button; nothing happens without it.
    std::function<void (const juce::MouseEvent&)> onPress;

private:
    void paintPart (juce::Graphics& g) override;
};

// One line of text at the top right, whatever the editor hands it.
class StatusLine : public ViewPart<juce::String>
{
public:
    explicit StatusLine (const EditorLayout& layoutToUse);

    juce::Rectangle<int> area() const;

private:
    void paintPart (juce::Graphics& g) override;
};
