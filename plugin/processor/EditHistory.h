#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "KitSettings.h"

// The musician's edits, one step each, for undo and redo: the loop and the
// settings saved beside it as they stood before and after each step.
//
// It learns of edits by comparing: the window names the edit it is about to
// make (noteEdit), or holds a gesture open while one goes on (a velocity
// drag, a recording take), and every tick hands over the state as it stands
// (track). A change of the loop becomes a step under the name last noted; a
// change of the kit, the swing or the bank only when the window noted it as
// such (a kit loaded or reset, the swing set in the window, a pattern copied
// or the chain edited there). Other parameter changes
// (a host's automation, a knob) are left to the host's own undo: they become
// part of the state as it stands, never a step of their own.
//
// Message thread only. Memory stays bounded: the oldest steps go beyond
// maxSteps, each step holding two states of at most a bank's size.
class EditHistory
{
public:
    static constexpr size_t maxSteps = 200;

    // What a step restores besides the loop and its settings.
    enum class Kind
    {
        loop, // the pattern, the count-in and the normal step velocity
        kit,  // the kit as well
        groove, // swing and humanize as well
        bank  // the whole bank (every pattern, the chain, song mode) and the patterns' names as well
    };

    struct State
    {
        std::vector<uint8_t> pattern;
        rombel::kit::Values kit {};
        float swing = 50.0f, humanize = 0.0f;
        bool countIn = false;
        int stepVelocity = 127;
        // The engine's bank blob and the patterns' names.
        std::vector<uint8_t> bank;
        juce::StringArray names;

        bool loopEquals (const State& other) const
        {
            return pattern == other.pattern && countIn == other.countIn && stepVelocity == other.stepVelocity;
        }
        bool kitEquals (const State& other) const { return kit == other.kit; }
        bool bankEquals (const State& other) const { return bank == other.bank && names == other.names; }
        bool grooveEquals (const State& other) const
        {
            return juce::exactlyEqual (swing, other.swing) && juce::exactlyEqual (humanize, other.humanize);
        }
    };

    // Forgets every step: the state as it stands is where history starts
    // (a new loop restored or a new window's first look).
    void reset (const State& now);
    bool isStarted() const noexcept { return started; }

    // The next change is this edit ("step KICK 5", "clear", "import" ...);
    // a name that no change follows within a second is dropped.
    void noteEdit (const juce::String& name, Kind kind = Kind::loop);
    // While open, changes gather into one step, committed when it closes.
    void beginGesture (const juce::String& name, Kind kind = Kind::loop);
    void endGesture();

    // The state as it stands, once per tick; `recording` holds a take open.
    void track (const State& now, bool recording);

    bool canUndo() const noexcept { return position > 0; }
    bool canRedo() const noexcept { return position < steps.size(); }
    // "Undo step KICK 5", "Redo recording"; "Undo" / "Redo" when there is none.
    juce::String undoName() const;
    juce::String redoName() const;

    // The state to go back (or forward) to and what of it to restore; the
    // caller applies it, and the next track sees it as where history stands.
    struct Move
    {
        State state;
        Kind kind = Kind::loop;
    };
    std::optional<Move> undo (const State& now);
    std::optional<Move> redo (const State& now);

    size_t size() const noexcept { return steps.size(); }

private:
    struct Step
    {
        juce::String name;
        Kind kind = Kind::loop;
        State before, after;
    };

    void commit (const juce::String& name, Kind kind, const State& now);
    // The state as it stands, with what the kind does not restore taken from `now`.
    static State restored (const State& target, Kind kind, const State& now);

    bool started = false;
    State baseline;
    std::deque<Step> steps;
    size_t position = 0; // steps before it are done; from it on, undone

    juce::String noted;
    Kind notedKind = Kind::loop;
    int notedTicksLeft = 0;
    bool gestureOpen = false, takeOpen = false;
};
