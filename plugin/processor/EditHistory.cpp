#include "EditHistory.h"

namespace
{
// Ticks of the window's timer (25 ms) a noted edit waits for its change.
constexpr int notedTicks = 40;
} // namespace

void EditHistory::reset (const State& now)
{
    started = true;
    baseline = now;
    steps.clear();
    position = 0;
    noted = {};
    notedTicksLeft = 0;
    gestureOpen = takeOpen = false;
}

void EditHistory::noteEdit (const juce::String& name, Kind kind)
{
    noted = name;
    notedKind = kind;
    notedTicksLeft = notedTicks;
}

void EditHistory::beginGesture (const juce::String& name, Kind kind)
{
    noteEdit (name, kind);
    gestureOpen = true;
}

void EditHistory::endGesture()
{
    gestureOpen = false;
    notedTicksLeft = notedTicks; // the last change of the gesture may still be on its way
}

void EditHistory::track (const State& now, bool recording)
{
    if (! started)
    {
        reset (now);
        return;
    }

    // A take is one step, from arming to disarming or the stop.
    if (recording)
    {
        takeOpen = true;
        return;
    }

    if (gestureOpen)
        return;

    const bool loopChanged = ! now.loopEquals (baseline);
    const bool kitChanged = ! now.kitEquals (baseline);
    const bool grooveChanged = ! now.grooveEquals (baseline);
    const bool bankChanged = ! now.bankEquals (baseline);
    const bool hasNoted = noted.isNotEmpty() && notedTicksLeft > 0;

    if (takeOpen)
    {
        takeOpen = false;

        if (loopChanged)
        {
            commit ("recording", Kind::loop, now);
            return;
        }
    }

    const bool notedChange = hasNoted
                             && (loopChanged || (notedKind == Kind::kit && kitChanged)
                                 || (notedKind == Kind::groove && grooveChanged)
                                 || (notedKind == Kind::bank && bankChanged));

    if (notedChange)
        commit (noted, notedKind, now);
    else if (loopChanged)
        commit ("edit", Kind::loop, now);
    else
        baseline = now; // parameters moved by a host or a knob: part of where history stands

    if (notedTicksLeft > 0 && --notedTicksLeft == 0)
        noted = {};
}

void EditHistory::commit (const juce::String& name, Kind kind, const State& now)
{
    // What was undone can no longer be redone once something new is done.
    steps.erase (steps.begin() + (std::ptrdiff_t) position, steps.end());
    steps.push_back ({ name, kind, baseline, now });

    // Only a bank step restores the bank: the others keep none of it.
    if (kind != Kind::bank)
        for (auto* state : { &steps.back().before, &steps.back().after })
        {
            state->bank.clear();
            state->names.clear();
        }

    while (steps.size() > maxSteps)
        steps.pop_front();

    position = steps.size();
    baseline = now;
    noted = {};
    notedTicksLeft = 0;
}

EditHistory::State EditHistory::restored (const State& target, Kind kind, const State& now)
{
    auto state = now;
    state.pattern = target.pattern;
    state.countIn = target.countIn;
    state.stepVelocity = target.stepVelocity;

    if (kind == Kind::kit)
        state.kit = target.kit;

    if (kind == Kind::groove)
    {
        state.swing = target.swing;
        state.humanize = target.humanize;
    }

    if (kind == Kind::bank)
    {
        state.bank = target.bank;
        state.names = target.names;
    }

    return state;
}

std::optional<EditHistory::Move> EditHistory::undo (const State& now)
{
    track (now, false);

    if (! canUndo())
        return std::nullopt;

    const auto& step = steps[--position];
    baseline = restored (step.before, step.kind, now);
    noted = {};
    return Move { baseline, step.kind };
}

std::optional<EditHistory::Move> EditHistory::redo (const State& now)
{
    track (now, false);

    if (! canRedo())
        return std::nullopt;

    const auto& step = steps[position++];
    baseline = restored (step.after, step.kind, now);
    noted = {};
    return Move { baseline, step.kind };
}

juce::String EditHistory::undoName() const
{
    return canUndo() ? "Undo " + steps[position - 1].name : juce::String ("Undo");
}

juce::String EditHistory::redoName() const
{
    return canRedo() ? "Redo " + steps[position].name : juce::String ("Redo");
}
