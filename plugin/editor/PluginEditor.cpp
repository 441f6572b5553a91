#include "PluginEditor.h"

#include "Instruments.h"

#include <cctype>

namespace
{
constexpr int refreshPeriodMs = 25;
constexpr int keyVelocity = 105;
constexpr int shiftKeyVelocity = 127;

// Upper-cased text character of a key, or 0. Only ASCII can name a pad or R:
// cutting a wider character down to 8 bits would turn e.g. a Cyrillic letter
// into an unrelated Latin one.
char upperCaseCharacterOf (const juce::KeyPress& key)
{
    const auto text = key.getTextCharacter();

    if (text <= 0 || text > 0x7F)
        return 0;

    return (char) std::toupper ((int) text);
}
} // namespace

//==============================================================================
RombelEditor::RombelEditor (RombelProcessor& p)
    : juce::AudioProcessorEditor (p), owner (p), snapshot (&p.getSnapshot())
{
    using Message = RombelProcessor::Message;

    // The parts, in the order the window is painted.
    title.onPress = [this] (const juce::MouseEvent&) { fileActions.showMenu (layout.title); };
    title.onHover = [this] (bool on) { pointer.onTitle = on; refresh (clock()); };
    title.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    addAndMakeVisible (title);
    faceSwitcher.onChoose = [this] (Face face) { setFace (face); };
    addAndMakeVisible (faceSwitcher);
    addAndMakeVisible (statusLine);

    playButton.onPress = [this] { send (Message::togglePlay()); };
    recButton.onPress = [this] { send (Message::toggleRecord()); };
    // Nothing is sent at the press: the timer clears once the button has been held long enough.
    clearButton.onPress = [this]
    {
        const double now = clock();
        hold.press (now);
        refresh (now);
    };
    clearButton.onRelease = [this]
    {
        hold.release();
        refresh (clock());
    };
    // Tempo and switches are computed from the last snapshot.
    tempoBox.onStep = [this] (int change)
    {
        owner.getHistory().noteEdit ("tempo");
        send (Message::setBpm (snapshot->uiBpm.load() + change));
    };
    clickButton.onPress = [this]
    {
        owner.getHistory().noteEdit ("click");
        send (Message::setMetronome (snapshot->uiMetronome.load() == 0));
    };
    quantizeButton.onPress = [this]
    {
        owner.getHistory().noteEdit ("quantize");
        send (Message::setQuantize (snapshot->uiQuantize.load() == 0));
    };
    loopBar.onDrag = [this] (const juce::MouseEvent& event) { fileActions.loopBarDragged (event); };
    loopBar.onHover = [this] (bool on) { pointer.onLoopBar = on; refresh (clock()); };
    loopBar.setMouseCursor (juce::MouseCursor::DraggingHandCursor);

    for (auto* part : std::initializer_list<juce::Component*> { &playButton, &recButton, &clearButton, &tempoBox,
                                                                &clickButton, &quantizeButton, &loopBar })
        addAndMakeVisible (part);

    for (int i = 0; i < RB_INSTRUMENT_COUNT; ++i)
    {
        auto* pad = pads.add (std::make_unique<Pad> (layout, i));
        pad->onPress = [this, i] (int velocity) { playPad (i, velocity); };
        addAndMakeVisible (pad);
    }

    // The Sound face's strips, hidden until it shows.
    for (int i = 0; i < RB_INSTRUMENT_COUNT; ++i)
    {
        auto* strip = strips.add (std::make_unique<DrumStrip> (layout, i));
        strip->onPlay = [this, i] { playPad (i, keyVelocity); };
        strip->onToggle = [this, i] (int setting) { kitEditing.toggle (i, setting); };
        strip->onKnobPress = [this, i] (int setting) { kitEditing.pressKnob (i, setting); };
        strip->onKnobDrag = [this] (float pixelsUp, bool fine) { kitEditing.dragKnob (pixelsUp, fine); };
        strip->onKnobRelease = [this] { kitEditing.releaseKnob(); };
        strip->onKnobReset = [this, i] (int setting) { kitEditing.reset (i, setting); };
        strip->onKnobWheel = [this, i] (int setting, int steps, bool fine) { kitEditing.stepKnob (i, setting, steps, fine); };
        strip->onKnobMenu = [this, i] (int setting)
        {
            kitEditing.showMenu (i, setting, layout.knobs[(size_t) i][(size_t) setting]);
        };
        addChildComponent (strip);
    }

    addAndMakeVisible (meter);

    stepGrid.onToggle = [this] (int row, int step, bool accent)
    {
        // An empty cell takes a hit at the normal step velocity, or an
        // accent (127) with Shift; a lit one is switched off.
        const auto instrument = Instruments::atRow[(size_t) row];
        const auto lit = ((lastValues.stepMask[(size_t) instrument] >> step) & 1u) != 0;
        const auto velocity = accent ? 127 : owner.getGroove().stepVelocity;
        owner.getHistory().noteEdit ("step " + juce::String (rombel::kit::drumName (instrument)) + " " + juce::String (step + 1));

        if (lit || velocity == 127)
            send (Message::toggleStep (instrument, step));
        else
            send (Message::setStepVelocity (instrument, step, velocity));
    };
    stepGrid.onVelocityDrag = [this] (int row, int step, float pixelsUp, bool fine)
    {
        const auto instrument = Instruments::atRow[(size_t) row];

        if (sound.editedRow != row || sound.editedStep != step)
        {
            editedVelocity = (float) juce::jmax (1, (int) lastValues.stepVelocities[(size_t) instrument][(size_t) step]);
            owner.getHistory().beginGesture ("velocity " + juce::String (rombel::kit::drumName (instrument)) + " "
                                             + juce::String (step + 1));
        }

        sound.editedRow = row;
        sound.editedStep = step;
        // A pixel a step of velocity; a tenth of that with Shift.
        editedVelocity = juce::jlimit (1.0f, 127.0f, editedVelocity + pixelsUp * (fine ? 0.1f : 1.0f));
        const auto velocity = juce::roundToInt (editedVelocity);
        lastValues.stepVelocities[(size_t) instrument][(size_t) step] = (uint8_t) velocity;
        send (Message::setStepVelocity (instrument, step, velocity));
        refresh (clock());
    };
    stepGrid.onVelocityRelease = [this]
    {
        owner.getHistory().endGesture();
        sound.editedRow = sound.editedStep = -1;
        refresh (clock());
    };
    stepGrid.onVelocityDraw = [this] (int row, int step, int velocity)
    {
        const auto instrument = Instruments::atRow[(size_t) row];
        owner.getHistory().beginGesture ("velocities " + juce::String (rombel::kit::drumName (instrument)));
        lastValues.stepVelocities[(size_t) instrument][(size_t) step] = (uint8_t) velocity;
        send (Message::setStepVelocity (instrument, step, velocity));
        refresh (clock());
    };
    addAndMakeVisible (stepGrid);

    // The groove row, hidden until the Sound face shows.
    grooveRow.onPress = [this] (int control) { pressGroove (control); };
    grooveRow.onDrag = [this] (float pixelsUp, bool fine)
    {
        // Swing a quarter percent a pixel, humanize a half, velocity a half step; a tenth of that with Shift.
        static constexpr float perPixel[] = { 0.25f, 0.5f, 0.0f, 0.5f };
        if (sound.draggedGroove >= 0)
            moveGroove (sound.draggedGroove, pixelsUp * perPixel[sound.draggedGroove] * (fine ? 0.1f : 1.0f));
    };
    grooveRow.onRelease = [this] { releaseGroove(); };
    grooveRow.onReset = [this] (int control) { resetGroove (control); };
    grooveRow.onWheel = [this] (int control, int steps, bool fine)
    {
        static constexpr float perNotch[] = { 1.0f, 5.0f, 0.0f, 1.0f };
        pressGroove (control);
        moveGroove (control, (float) steps * perNotch[control] * (fine ? 0.1f : 1.0f));
        releaseGroove();
    };
    grooveRow.onCountIn = [this]
    {
        owner.getHistory().noteEdit ("count-in");
        auto groove = owner.getGroove();
        groove.countIn = ! groove.countIn;
        owner.setGroove (groove);
        kitChanged();
    };
    addChildComponent (grooveRow);

    // The Song face's panel, hidden until that face shows.
    songPanel.onChoose = [this] (int pattern, bool atOnce) { send (Message::selectPattern (pattern, atOnce)); };
    songPanel.onPatternMenu = [this] (int pattern) { showPatternMenu (pattern); };
    songPanel.onSong = [this]
    {
        noteBankEdit (lastValues.song ? "song mode off" : "song mode");
        send (Message::setSong (! lastValues.song));
    };
    // Edits of the chain show at once, as the grid's do; the next tick
    // brings the engine's own.
    songPanel.onAdd = [this]
    {
        if (lastValues.chain.size() >= (size_t) RB_CHAIN_MAX)
            return;

        noteBankEdit ("add to the song");
        send (Message::chainInsert ((int) lastValues.chain.size(), lastValues.pattern, 1));
        lastValues.chain.emplace_back (lastValues.pattern, 1);
        sound.chainOffset = juce::jmax (0, chainRowStart ((int) lastValues.chain.size() - 1) - EditorLayout::chainColumns);
        refresh (clock());
    };
    songPanel.onEntryMenu = [this] (int slot) { showEntryMenu (sound.chainOffset + slot); };
    songPanel.onEntryWheel = [this] (int slot, int notches)
    {
        const auto entry = (size_t) (sound.chainOffset + slot);
        if (entry >= lastValues.chain.size())
            return;

        auto& repeats = lastValues.chain[entry].second;
        repeats = juce::jlimit (1, (int) RB_REPEAT_MAX, repeats + notches);
        noteBankEdit ("repeats");
        send (Message::chainSetRepeats ((int) entry, repeats));
        refresh (clock());
    };
    songPanel.onChainScroll = [this] (int notches)
    {
        // Up shows earlier entries, a row of them a notch.
        const auto last = chainRowStart (juce::jmax (0, (int) lastValues.chain.size() - 1));
        sound.chainOffset = juce::jlimit (0, juce::jmax (0, last - EditorLayout::chainColumns),
                                          sound.chainOffset - notches * EditorLayout::chainColumns);
        refresh (clock());
    };
    addChildComponent (songPanel);

    volumeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    volumeSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    volumeSlider.setColour (juce::Slider::thumbColourId, EditorLook::ink);
    volumeSlider.setColour (juce::Slider::trackColourId, EditorLook::ink);
    volumeSlider.setColour (juce::Slider::backgroundColourId, EditorLook::edge);
    addAndMakeVisible (volumeSlider);

    volumeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        owner.parameters, "volume", volumeSlider);

    addChildComponent (dropFrame);

    // What a new window shows before its first tick: the snapshot as it is, no pad lit.
    lastValues = SnapshotValues::read (*snapshot, owner.isAudioDeviceRunning(), owner.getAudioDeviceNote());
    readSettings (lastValues);
    lastTickAt = clock();
    sound.face = owner.lastEditorFace == 1 ? Face::sound : owner.lastEditorFace == 2 ? Face::song : Face::pads;

    // The background covers every pixel: what lies behind the editor in its
    // window (a title bar's text, a host's panel) is never painted for it.
    setOpaque (true);
    setWantsKeyboardFocus (true);
    setSize (EditorLayout::defaultWidth, EditorLayout::defaultHeight);
    startTimer (refreshPeriodMs);
}

RombelEditor::~RombelEditor()
{
    stopTimer();
    owner.lastEditorFace = sound.face == Face::sound ? 1 : sound.face == Face::song ? 2 : 0;
}

//==============================================================================
void RombelEditor::paint (juce::Graphics& g)
{
    // The editor's own repaints span it from the top left corner to the right
    // edge (see EditorPart). Anything else was painted at the window system's
    // request (uncovered, or the slider moving), and may have come out a shade
    // off along its right edge; the next tick paints it again as the editor's
    // own repaints do, as the full repaint at every tick used to.
    const auto clip = g.getClipBounds();

    if (clip.getX() > 0 || clip.getY() > 0 || clip.getRight() < getWidth())
        paintedByTheWindow = paintedByTheWindow.getUnion (clip);

    background.paint (g, getChildren());
}

void RombelEditor::resized()
{
    layout = EditorLayout::forSize (getWidth(), getHeight());
    background.forget();

    title.setBounds (title.area());
    faceSwitcher.setBounds (faceSwitcher.area());
    statusLine.setBounds (statusLine.area());

    for (auto* button : { &playButton, &recButton, &clearButton, &clickButton, &quantizeButton })
        button->setBounds (button->area());

    tempoBox.setBounds (tempoBox.area());
    loopBar.setBounds (loopBar.area());

    for (auto* pad : pads)
        pad->setBounds (pad->area());

    for (auto* strip : strips)
        strip->setBounds (strip->area());

    meter.setBounds (meter.area());
    stepGrid.setBounds (stepGrid.area());
    grooveRow.setBounds (grooveRow.area());
    songPanel.setBounds (songPanel.area());
    volumeSlider.setBounds (layout.volumeSlider);
    dropFrame.setBounds (dropFrame.area());

    // Sizes in the views follow the layout.
    refresh (lastTickAt);
}

void RombelEditor::refresh (double now)
{
    if (const auto knob = kitEditing.pressedKnob())
    {
        sound.draggedDrum = knob->drum;
        sound.draggedSetting = knob->setting;
    }
    else
    {
        sound.draggedDrum = sound.draggedSetting = -1;
    }

    show (makeView (lastValues, flashes, hold, pointer, now, layout, sound));
}

void RombelEditor::show (const EditorView& view)
{
    title.show (view.titleHovered);
    statusLine.show (view.status);
    playButton.show (view.play);
    recButton.show (view.rec);
    clearButton.show (view.clear);
    clickButton.show (view.click);
    quantizeButton.show (view.quantize);
    tempoBox.show (view.bpm);
    loopBar.show (view.loopBar);
    faceSwitcher.show (view.face);

    // A face switch is rare: the whole window is painted again, which takes
    // in the parts that come and go.
    if (view.face != shownFace)
    {
        shownFace = view.face;

        for (auto* pad : pads)
            pad->setVisible (shownFace == Face::pads);

        for (auto* strip : strips)
            strip->setVisible (shownFace == Face::sound);

        grooveRow.setVisible (shownFace == Face::sound);
        songPanel.setVisible (shownFace == Face::song);

        repaint();
    }

    // Only the face that shows is kept up to date; the other is brought up to
    // date when it shows again.
    if (shownFace == Face::pads)
    {
        for (int i = 0; i < pads.size(); ++i)
            pads[i]->show (view.pads[(size_t) i]);
    }
    else if (shownFace == Face::sound)
    {
        for (int i = 0; i < strips.size(); ++i)
            strips[i]->show (view.strips[(size_t) i]);
    }
    else
    {
        songPanel.show (view.song);
    }

    meter.show (view.meter);
    stepGrid.show (view.grid);

    if (shownFace == Face::sound)
        grooveRow.show (view.groove);
    dropFrame.show (view.dropping);
}

//==============================================================================
void RombelEditor::send (const RombelProcessor::Message& message)
{
    owner.pushMessage (message);
}

void RombelEditor::playPad (int instrument, int velocity)
{
    send (RombelProcessor::Message::hit (instrument, velocity));
    // The pad lights at once, even when the queue was full: the press was seen.
    const double now = clock();
    flashes.flash (instrument, now);
    refresh (now);
}

void RombelEditor::kitChanged()
{
    readSettings (lastValues);
    refresh (clock());
}

void RombelEditor::readSettings (SnapshotValues& values) const
{
    values.kit = owner.getKit();
    const auto groove = owner.getGroove();
    values.swing = groove.swing;
    values.humanize = groove.humanize;
    values.countIn = groove.countIn;
    values.stepVelocity = groove.stepVelocity;

    for (int p = 0; p < RB_PATTERN_COUNT; ++p)
        values.patternNames[(size_t) p] = owner.getPatternName (p);
}

void RombelEditor::noteBankEdit (const juce::String& name)
{
    owner.getHistory().noteEdit (name, EditHistory::Kind::bank);
}

int RombelEditor::chainRowStart (int entry)
{
    return entry / EditorLayout::chainColumns * EditorLayout::chainColumns;
}

void RombelEditor::showPatternMenu (int pattern)
{
    juce::PopupMenu copy, length;

    for (int p = 0; p < RB_PATTERN_COUNT; ++p)
        if (p != pattern)
            copy.addItem (PatternMenu::copyTo + p, "Pattern " + juce::String (p + 1));

    const auto steps = lastValues.patternLength[(size_t) pattern];
    for (int n = 1; n <= RB_STEP_COUNT; ++n)
        length.addItem (PatternMenu::length + n, juce::String (n) + (n == 1 ? " step" : " steps"), true, n == steps);

    juce::PopupMenu menu;
    menu.addSectionHeader ("Pattern " + juce::String (pattern + 1));
    menu.addSubMenu ("Copy to", copy);
    menu.addItem (PatternMenu::clear, "Clear", lastValues.patternHits[(size_t) pattern] > 0);
    menu.addItem (PatternMenu::rename, "Rename...");
    menu.addSubMenu ("Length", length);
    menu.addItem (PatternMenu::addToSong, "Add to the song");

    // Through the window's menus and boxes (the kit's), which the tests replace.
    const juce::Component::SafePointer<RombelEditor> editor (this);
    kitEditing.ui.showMenu (menu, localAreaToGlobal (layout.patternPads[(size_t) pattern]),
                            [editor, pattern] (int item)
                            {
                                if (editor != nullptr)
                                    editor->applyPatternMenu (pattern, item);
                            });
}

void RombelEditor::applyPatternMenu (int pattern, int item)
{
    using Message = RombelProcessor::Message;

    const auto number = juce::String (pattern + 1);

    if (item >= PatternMenu::copyTo && item < PatternMenu::copyTo + RB_PATTERN_COUNT)
    {
        noteBankEdit ("copy to pattern " + juce::String (item - PatternMenu::copyTo + 1));
        send (Message::copyPattern (pattern, item - PatternMenu::copyTo));
    }
    else if (item > PatternMenu::length && item <= PatternMenu::length + RB_STEP_COUNT)
    {
        noteBankEdit ("length of pattern " + number);
        send (Message::setPatternLength (pattern, item - PatternMenu::length));
    }
    else if (item == PatternMenu::clear)
    {
        noteBankEdit ("clear pattern " + number);
        send (Message::clearPattern (pattern));
    }
    else if (item == PatternMenu::addToSong)
    {
        noteBankEdit ("add to the song");
        send (Message::chainInsert ((int) lastValues.chain.size(), pattern, 1));
    }
    else if (item == PatternMenu::rename)
    {
        askPatternName (pattern);
    }
}

void RombelEditor::askPatternName (int pattern)
{
    const juce::Component::SafePointer<RombelEditor> editor (this);
    kitEditing.ui.askText ("Rename pattern " + juce::String (pattern + 1),
                           "Up to 16 characters; empty for the number alone.", owner.getPatternName (pattern),
                           [editor, pattern] (std::optional<juce::String> typed)
                           {
                               if (editor == nullptr || ! typed.has_value())
                                   return;

                               editor->noteBankEdit ("rename pattern " + juce::String (pattern + 1));
                               editor->owner.setPatternName (pattern, *typed);
                               editor->readSettings (editor->lastValues);
                               editor->refresh (editor->clock());
                           });
}

void RombelEditor::showEntryMenu (int entry)
{
    if (entry < 0 || (size_t) entry >= lastValues.chain.size())
        return;

    juce::PopupMenu repeats;
    const auto now = lastValues.chain[(size_t) entry].second;
    for (const int n : { 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32, 48, 64, 99 })
        repeats.addItem (EntryMenu::repeats + n, juce::String (n) + (n == 1 ? " time" : " times"), true, n == now);

    const auto count = (int) lastValues.chain.size();
    juce::PopupMenu menu;
    menu.addSectionHeader ("Entry " + juce::String (entry + 1) + ": pattern " + juce::String (lastValues.chain[(size_t) entry].first + 1));
    menu.addSubMenu ("Repeats", repeats);
    menu.addItem (EntryMenu::earlier, "Move earlier", entry > 0);
    menu.addItem (EntryMenu::later, "Move later", entry + 1 < count);
    menu.addItem (EntryMenu::insertCurrent, "Insert pattern " + juce::String (lastValues.pattern + 1) + " before",
                  count < RB_CHAIN_MAX);
    menu.addItem (EntryMenu::remove, "Remove");

    const auto slot = juce::jlimit (0, EditorLayout::chainSlotCount - 1, entry - sound.chainOffset);
    const juce::Component::SafePointer<RombelEditor> editor (this);
    kitEditing.ui.showMenu (menu, localAreaToGlobal (layout.chainSlots[(size_t) slot]),
                            [editor, entry] (int item)
                            {
                                if (editor != nullptr)
                                    editor->applyEntryMenu (entry, item);
                            });
}

void RombelEditor::applyEntryMenu (int entry, int item)
{
    using Message = RombelProcessor::Message;

    if (item > EntryMenu::repeats && item <= EntryMenu::repeats + RB_REPEAT_MAX)
    {
        noteBankEdit ("repeats");
        send (Message::chainSetRepeats (entry, item - EntryMenu::repeats));
    }
    else if (item == EntryMenu::earlier || item == EntryMenu::later)
    {
        noteBankEdit ("move in the song");
        send (Message::chainMove (entry, item == EntryMenu::earlier ? entry - 1 : entry + 1));
    }
    else if (item == EntryMenu::insertCurrent)
    {
        noteBankEdit ("insert in the song");
        send (Message::chainInsert (entry, lastValues.pattern, 1));
    }
    else if (item == EntryMenu::remove)
    {
        noteBankEdit ("remove from the song");
        send (Message::chainRemove (entry));
    }
}

namespace
{
// What an edit of a groove control is called in the undo history, and what undoing it restores.
const char* grooveEditName (int control)
{
    static constexpr const char* names[] = { "swing", "humanize", "count-in", "step velocity" };
    return names[control];
}

EditHistory::Kind grooveEditKind (int control)
{
    return control == GrooveRow::swing || control == GrooveRow::humanize ? EditHistory::Kind::groove
                                                                         : EditHistory::Kind::loop;
}
} // namespace

juce::RangedAudioParameter* RombelEditor::grooveParameter (int control) const
{
    if (control == GrooveRow::swing)
        return owner.parameters.getParameter (rombel::groove::swingId);

    if (control == GrooveRow::humanize)
        return owner.parameters.getParameter (rombel::groove::humanizeId);

    return nullptr;
}

void RombelEditor::pressGroove (int control)
{
    releaseGroove();
    sound.draggedGroove = control;
    owner.getHistory().beginGesture (grooveEditName (control), grooveEditKind (control));

    if (auto* parameter = grooveParameter (control))
        parameter->beginChangeGesture();

    refresh (clock());
}

void RombelEditor::moveGroove (int control, float change)
{
    auto groove = owner.getGroove();

    if (auto* parameter = grooveParameter (control))
    {
        const auto now = control == GrooveRow::swing ? groove.swing : groove.humanize;
        // Kept on tenths of a percent, as the value shows.
        const auto value = std::round ((now + change) * 10.0f) / 10.0f;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (parameter->getNormalisableRange().snapToLegalValue (value)));
    }
    else if (control == GrooveRow::stepVelocity)
    {
        // Whole steps, carried across small moves.
        grooveVelocityCarry += change;
        const auto whole = (int) grooveVelocityCarry;
        grooveVelocityCarry -= (float) whole;
        groove.stepVelocity = rombel::groove::clampStepVelocity (groove.stepVelocity + whole);
        owner.setGroove (groove);
    }

    kitChanged();
}

void RombelEditor::resetGroove (int control)
{
    auto groove = owner.getGroove();
    const rombel::groove::Settings defaults;

    owner.getHistory().noteEdit (grooveEditName (control), grooveEditKind (control));

    if (control == GrooveRow::swing)
        groove.swing = defaults.swing;
    else if (control == GrooveRow::humanize)
        groove.humanize = defaults.humanize;
    else if (control == GrooveRow::stepVelocity)
        groove.stepVelocity = defaults.stepVelocity;

    owner.setGroove (groove);
    kitChanged();
}

void RombelEditor::releaseGroove()
{
    const auto control = std::exchange (sound.draggedGroove, -1);
    grooveVelocityCarry = 0.0f;

    if (control >= 0)
        owner.getHistory().endGesture();

    if (auto* parameter = grooveParameter (control))
        parameter->endChangeGesture();

    if (control >= 0)
        refresh (clock());
}

void RombelEditor::setFace (Face face)
{
    if (face == sound.face)
        return;

    // A knob held on the face that goes is let go.
    kitEditing.releaseKnob();
    releaseGroove();
    sound.editedRow = sound.editedStep = -1;
    sound.face = face;
    refresh (clock());
}

bool RombelEditor::keyPressed (const juce::KeyPress& key)
{
    using Message = RombelProcessor::Message;

    // Tab alone switches the face. With a modifier it is left to the host or
    // window (Shift+Tab, Ctrl+Tab); nothing in the editor but the editor
    // itself takes the keyboard focus, so there is no focus order inside it
    // for Tab to walk.
    if (key.getKeyCode() == juce::KeyPress::tabKey && ! key.getModifiers().isAnyModifierKeyDown())
    {
        setFace (sound.face == Face::pads ? Face::sound : sound.face == Face::sound ? Face::song : Face::pads);
        return true;
    }

    const char c = upperCaseCharacterOf (key);

    if (const int instrument = Instruments::forKey (c); instrument >= 0)
    {
        playPad (instrument, key.getModifiers().isShiftDown() ? shiftKeyVelocity : keyVelocity);
        return true;
    }

    if (key.getKeyCode() == juce::KeyPress::spaceKey && ! key.getModifiers().isAnyModifierKeyDown())
    {
        send (Message::togglePlay());
        return true;
    }

    if (c == 'R')
    {
        send (Message::toggleRecord());
        return true;
    }

    // Ctrl+Z undoes; Ctrl+Shift+Z and Ctrl+Y redo.
    if (key.getModifiers().isCommandDown() && ! key.getModifiers().isAltDown()
        && (key.getKeyCode() == 'Z' || key.getKeyCode() == 'Y'))
    {
        const bool redo = key.getKeyCode() == 'Y' || key.getModifiers().isShiftDown();
        redo ? owner.redoEdit() : owner.undoEdit();
        return true;
    }

    return false;
}

void RombelEditor::timerCallback()
{
    const double now = clock();
    auto values = SnapshotValues::read (*snapshot, owner.isAudioDeviceRunning(), owner.getAudioDeviceNote());
    // A host's automation and a loaded kit show at the next tick.
    readSettings (values);

    flashes.follow (values.hitCount, now);

    // One clear per press, even when the queue dropped it.
    if (hold.fires (now))
    {
        owner.getHistory().noteEdit ("clear");
        send (RombelProcessor::Message::clear());
    }

    owner.trackEdits();

    // What a restored state could not bring back is told once, in a box.
    juce::StringArray problems;
    for (const auto& problem : { owner.takeBankProblem(), owner.takeGrooveProblem() })
        if (problem.isNotEmpty())
            problems.add (problem);
    if (! problems.isEmpty())
        kitEditing.ui.showMessage ("Loop restored in part", problems.joinIntoString ("\n"));

    // The pad keys must work as soon as the window is in front. A standalone
    // window or a host keeps the focus for itself after opening us, so take it
    // whenever our window is focused and nothing inside the editor has it.
    // (Focus first: asking whether the window shows is a round trip to the
    // window system.)
    if (! hasKeyboardFocus (true) && isShowing())
        if (auto* peer = getPeer(); peer != nullptr && peer->isFocused())
            grabKeyboardFocus();

    lastValues = values;
    lastTickAt = now;
    refresh (now);

    if (! paintedByTheWindow.isEmpty())
    {
        // The whole width, so that no part is clipped short inside.
        repaint (paintedByTheWindow.withLeft (0).withRight (getWidth()));
        repaint (getLocalBounds().withHeight (1));
        paintedByTheWindow = {};
    }
}

//==============================================================================
bool RombelEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    return fileActions.isInterestedInFileDrag (files);
}

void RombelEditor::fileDragEnter (const juce::StringArray&, int, int)
{
    pointer.fileOver = true;
    refresh (clock());
}

void RombelEditor::fileDragExit (const juce::StringArray&)
{
    pointer.fileOver = false;
    refresh (clock());
}

void RombelEditor::filesDropped (const juce::StringArray& files, int, int)
{
    pointer.fileOver = false;
    refresh (clock());
    fileActions.filesDropped (files);
}
