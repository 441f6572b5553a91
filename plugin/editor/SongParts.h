#pragma once

#include <functional>

#include "EditorPart.h"
#include "EditorView.h"

// The Song face, in the pads' place: the sixteen patterns (a press chooses
// one, queued to the current one's end while playing, at once with Shift; a
// right-click offers copy, clear, rename and length), the song's button, the
// button that adds the current pattern to the chain, and the chain's entries
// (a right-click moves or removes one, the wheel sets its repeats, the wheel
// beside them scrolls the chain a row at a time). Repaints itself whole when
// its view changes, which happens at most once a pass.
class SongPanel : public ViewPart<SongView>
{
public:
    explicit SongPanel (const EditorLayout& layoutToUse);

    juce::Rectangle<int> area() const;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

    // A pattern pressed with the left button (Shift: at once), or with the
    // right one (or the platform's menu click).
    std::function<void (int pattern, bool atOnce)> onChoose;
    std::function<void (int pattern)> onPatternMenu;
    // The song's button and the add button, with any button.
    std::function<void()> onSong, onAdd;
    // A chain slot (0..chainSlotCount-1) pressed with the right button; a
    // wheel's notches over a slot (up > 0), or over the chain's free space.
    std::function<void (int slot)> onEntryMenu;
    std::function<void (int slot, int notches)> onEntryWheel;
    std::function<void (int notches)> onChainScroll;

private:
    void paintPart (juce::Graphics& g) override;
    int patternAt (juce::Point<int> point) const;
    int slotAt (juce::Point<int> point) const;
};
