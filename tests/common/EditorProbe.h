#pragma once

#include "PluginEditor.h"

// The editor's timer, clock, snapshot, slider and file actions, reached by the
// tests and benchmarks alone.
struct RombelEditorProbe
{
    static void useClock (RombelEditor& e, double (*clock)()) { e.clock = clock; }
    // Shows another snapshot than the processor's, one a test writes by hand.
    static void useSnapshot (RombelEditor& e, const RombelProcessor::Snapshot& s) { e.snapshot = &s; }
    static void tick (RombelEditor& e) { e.timerCallback(); }
    static bool timerRunsEvery25Ms (RombelEditor& e) { return e.isTimerRunning() && e.getTimerInterval() == 25; }
    static juce::Slider& volumeSlider (RombelEditor& e) { return e.volumeSlider; }
    static LoopFileActions& fileActions (RombelEditor& e) { return e.fileActions; }
    static KitEditing& kitEditing (RombelEditor& e) { return e.kitEditing; }
    // The Song face's menus, as if an item had been chosen.
    static void choosePatternMenuItem (RombelEditor& e, int pattern, int item) { e.applyPatternMenu (pattern, item); }
    static void chooseEntryMenuItem (RombelEditor& e, int entry, int item) { e.applyEntryMenu (entry, item); }
};
