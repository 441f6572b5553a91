// The Song face: sixteen pattern pads and the song's chain in the pads'
// place, what a press, the wheel and the menus there do, and what the status
// line, the grid and the loop bar tell of patterns and the song on every face.
#include "EditorHarness.h"

using namespace rombel_test;

namespace
{
using Rect = juce::Rectangle<int>;

// An editor on the Song face whose menus and boxes are watched: the last
// menu's items and the callbacks a choice or an answer goes to.
struct SongFace : EditorHarness
{
    // Opens on the Song face and replaces the kit-editing UI hooks so that no real menu or box
    // appears. A menu's items and its callback are kept for the test to call, and a text request
    // keeps its title, its starting text and its answer callback. Each message is added as "title:
    // message".
    SongFace()
    {
        editor->setFace (Face::song);
        auto& ui = RombelEditorProbe::kitEditing (*editor).ui;
        ui.showMenu = [this] (const juce::PopupMenu& menu, Rect, std::function<void (int)> chosen)
        {
            menuItems.clear();
            // The iterator walks into submenus, and items with ID 0 are left out, so only entries
            // that can be chosen are listed.
            for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
                if (it.getItem().itemID != 0)
                    menuItems.add (it.getItem().text);
            choose = std::move (chosen);
        };
        ui.askText = [this] (const juce::String& title, const juce::String&, const juce::String& text,
                             std::function<void (std::optional<juce::String>)> typed)
        {
            askedTitle = title;
            askedText = text;
            answer = std::move (typed);
        };
        ui.showMessage = [this] (const juce::String& title, const juce::String& message) { messages.add (title + ": " + message); };
    }

    const RombelProcessor::Snapshot& snap() const { return processor.getSnapshot(); }
    // Renders one block so that queued messages reach the processor, then ticks so the editor
    // reads the new snapshot.
    void settle() { render (processor, blockSize); tick(); }

    juce::StringArray menuItems;
    std::function<void (int)> choose;
    juce::String askedTitle, askedText;
    juce::StringArray messages;
    std::function<void (std::optional<juce::String>)> answer;
};

// A right click, and a shift-held left click.
const auto rightButton = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
const auto shiftLeft = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
} // namespace

TEST (SongStatus, TheStatusLineTellsTheSongsEntryAndPassTheQueuedPatternAndHitsPastTheEnd)
{
    struct Case
    {
        const char* what;
        bool recording, playing;
        PatternStatus patterns;
        const char* text;
    };
    PatternStatus song;
    // Entry, pattern and repeat count from zero but show from one. Entry 2 of 12 reads "3/12",
    // pattern 1 reads "pattern 2", and repeat 0 of 4 reads "1 of 4".
    song.song = true, song.entry = 2, song.entries = 12, song.pattern = 1, song.repeat = 0, song.repeats = 4;
    PatternStatus queued;
    // A queued pattern 3 reads "Next: pattern 4". Two hits past the end add their own note after
    // the stopped text.
    queued.queued = 3;
    PatternStatus past;
    past.pastEnd = 2;
    const Case cases[] = {
        { "no patterns in play: as always", false, true, {}, "Playing (5 hits)" },
        { "the song playing", false, true, song, "Song 3/12: pattern 2, 1 of 4" },
        { "the song waiting for Play", false, false, song, "Song of 12 entries - Play starts it" },
        { "recording in the song", true, true, song, "Recording - your hits are added to the loop (5)" },
        { "a pattern queued", false, true, queued, "Playing (5 hits)  |  Next: pattern 4" },
        { "hits past a shortened end", false, false, past, "5 hits in the loop  |  2 hits past the pattern's end" },
    };
    // Every case passes the same count of 5 and the same other arguments, so only the transport
    // flags and the pattern status vary.
    for (const auto& c : cases)
        EXPECT_EQ (statusText (c.recording, c.playing, 5, false, true, {}, 0, RB_SWING_DEFAULT, c.patterns), juce::String (c.text))
            << c.what;
}

TEST (SongFaceLayout, SixteenPatternsTheSongsRowAndTheChainFillThePadsAreaWithoutOverlapping)
{
    EditorHarness h;
    const auto& l = h.layout();
    std::vector<std::pair<juce::String, Rect>> pieces;

    for (int p = 0; p < RB_PATTERN_COUNT; ++p)
        pieces.emplace_back ("pattern " + juce::String (p + 1), l.patternPads[(size_t) p]);
    pieces.emplace_back ("song button", l.songButton);
    pieces.emplace_back ("add button", l.chainAddButton);
    pieces.emplace_back ("hint", l.songHint);
    for (int s = 0; s < EditorLayout::chainSlotCount; ++s)
        pieces.emplace_back ("slot " + juce::String (s), l.chainSlots[(size_t) s]);

    // Every piece must be non-empty and inside the song area, and no two may intersect. Each pair
    // is checked once, j starting after i.
    for (size_t i = 0; i < pieces.size(); ++i)
    {
        EXPECT_FALSE (pieces[i].second.isEmpty()) << pieces[i].first;
        EXPECT_TRUE (l.songArea.contains (pieces[i].second)) << pieces[i].first;
        for (size_t j = i + 1; j < pieces.size(); ++j)
            EXPECT_FALSE (pieces[i].second.intersects (pieces[j].second)) << pieces[i].first << " / " << pieces[j].first;
    }

    EXPECT_FALSE (l.songArea.intersects (l.meter));
    EXPECT_FALSE (l.songArea.intersects (l.sequenceArea));
    // The ninth pad opens a second row, 8 pixels below the first row's bottom.
    EXPECT_EQ (l.patternPads[8].getY(), l.patternPads[0].getBottom() + 8) << "two rows of eight";
}

TEST (SongFaceInput, APatternPressChoosesItQueuedWhilePlayingAtOnceWithShift)
{
    SongFace h;
    const auto& l = h.layout();

    // While stopped, a press selects the pattern at once.
    h.press (l.patternPads[4].getCentre());
    h.settle();
    EXPECT_EQ (h.snap().uiPattern.load(), 4) << "stopped: at once";

    // Once playing, a press only queues the pattern; the current one stays until its end.
    pushAndRender (h.processor, { Message::togglePlay() });
    h.press (l.patternPads[1].getCentre());
    h.settle();
    EXPECT_EQ (h.snap().uiPattern.load(), 4);
    EXPECT_EQ (h.snap().uiQueuedPattern.load(), 1) << "playing: at the current one's end";

    // Shift selects at once and clears the queue, which -1 marks.
    h.press (l.patternPads[9].getCentre(), shiftLeft);
    h.settle();
    EXPECT_EQ (h.snap().uiPattern.load(), 9) << "Shift: at once";
    EXPECT_EQ (h.snap().uiQueuedPattern.load(), -1);

    // The pads show it: the current one dark, the queued one outlined.
    h.press (l.patternPads[2].getCentre());
    h.settle();
    // The component under pattern pad 0 is cast to SongPanel to read the view it last showed.
    auto& panel = *dynamic_cast<SongPanel*> (h.editor->getComponentAt (l.patternPads[0].getCentre()));
    EXPECT_TRUE (panel.shownView().patterns[9].current);
    EXPECT_TRUE (panel.shownView().patterns[2].queued);
    const auto image = h.paint();
    // Pixels are sampled 4 pixels inside a pad's left edge, at its centre height. The queued pad
    // is sampled 1 pixel in, on its outline.
    const auto edgeOf = [] (Rect r) { return juce::Point<int> (r.getX() + 4, r.getCentreY()); };
    EXPECT_EQ (image.getPixelAt (edgeOf (l.patternPads[9]).x, edgeOf (l.patternPads[9]).y), ink);
    EXPECT_EQ (image.getPixelAt (edgeOf (l.patternPads[5]).x, edgeOf (l.patternPads[5]).y), buttonOff);
    EXPECT_EQ (image.getPixelAt (l.patternPads[2].getX() + 1, l.patternPads[2].getCentreY()), rec);
}

TEST (SongFaceInput, TheSongButtonAddTheWheelAndTheEntryMenuEditTheChain)
{
    SongFace h;
    const auto& l = h.layout();
    // Pattern 6 is selected first, so the first Add appends it. The press on pattern 2, made while
    // stopped, selects it for the second Add.
    pushAndRender (h.processor, { Message::selectPattern (6, false) });
    h.tick();

    h.press (l.chainAddButton.getCentre());
    h.settle();
    h.press (l.patternPads[2].getCentre());
    h.settle();
    h.press (l.chainAddButton.getCentre());
    h.settle();
    ASSERT_EQ (h.snap().uiChainLength.load(), 2);
    // An entry packs the pattern into the low 8 bits and the repeat count from bit 8 up. So 6 | (1
    // << 8) = 262 is pattern 6 played once.
    EXPECT_EQ (h.snap().uiChain[0].load(), 6 | (1 << 8));
    EXPECT_EQ (h.snap().uiChain[1].load(), 2 | (1 << 8));

    // Two wheel steps up take entry 0 from once to three times. One step down on entry 1, already
    // at once, leaves it at once.
    h.wheel (l.chainSlots[0].getCentre(), 1.0f);
    h.wheel (l.chainSlots[0].getCentre(), 1.0f);
    h.wheel (l.chainSlots[1].getCentre(), -1.0f);
    h.settle();
    EXPECT_EQ (h.snap().uiChain[0].load(), 6 | (3 << 8));
    EXPECT_EQ (h.snap().uiChain[1].load(), 2 | (1 << 8)) << "never below once";

    auto& panel = *dynamic_cast<SongPanel*> (h.editor->getComponentAt (l.chainSlots[0].getCentre()));
    // Entries show the pattern and repeat count from one, so pattern 6 three times reads "7 x3".
    // An unused slot reads as empty.
    EXPECT_EQ (panel.shownView().entries[0], "7 x3");
    EXPECT_EQ (panel.shownView().entries[1], "3 x1");
    EXPECT_EQ (panel.shownView().entries[2], "");

    h.press (l.chainSlots[1].getCentre(), rightButton);
    EXPECT_TRUE (h.menuItems.contains ("Move earlier"));
    EXPECT_TRUE (h.menuItems.contains ("Remove"));
    EXPECT_TRUE (h.menuItems.contains ("4 times"));
    // The kept menu callback is called with 102, the item the test's note names as twice.
    h.choose (100 + 2); // repeats: twice
    h.settle();
    EXPECT_EQ (h.snap().uiChain[1].load(), 2 | (2 << 8));
    // Moving entry 1 earlier puts it at the front, so entry 0 now holds pattern 2 twice. Removing
    // entry 0 then leaves one entry.
    RombelEditorProbe::chooseEntryMenuItem (*h.editor, 1, 1); // move earlier
    h.settle();
    EXPECT_EQ (h.snap().uiChain[0].load(), 2 | (2 << 8));
    RombelEditorProbe::chooseEntryMenuItem (*h.editor, 0, 4); // remove
    h.settle();
    EXPECT_EQ (h.snap().uiChainLength.load(), 1);

    // Empty slots take no right-click.
    h.menuItems.clear();
    h.press (l.chainSlots[5].getCentre(), rightButton);
    EXPECT_TRUE (h.menuItems.isEmpty());

    h.press (l.songButton.getCentre());
    h.settle();
    EXPECT_EQ (h.snap().uiSong.load(), 1);
    h.press (l.songButton.getCentre());
    h.settle();
    EXPECT_EQ (h.snap().uiSong.load(), 0);
}

TEST (SongFaceInput, APatternsMenuCopiesClearsRenamesAndSetsItsLength)
{
    SongFace h;
    const auto& l = h.layout();
    pushAndRender (h.processor, { Message::toggleStep (RB_KICK, 0), Message::toggleStep (RB_SNARE, 20) });
    h.settle();

    // Right-clicking pattern 1 lists copy targets, Clear, Rename..., lengths and the chain item.
    // No copy target names pattern 1 itself.
    h.press (l.patternPads[0].getCentre(), rightButton);
    for (const auto* item : { "Pattern 2", "Clear", "Rename...", "12 steps", "Add to the song" })
        EXPECT_TRUE (h.menuItems.contains (item)) << item;
    EXPECT_FALSE (h.menuItems.contains ("Pattern 1")) << "no copy onto itself";

    // Item 107 copies pattern 1 onto pattern 8 (index 7), and item 212 gives pattern 8 twelve
    // steps.
    h.choose (100 + 7); // copy to pattern 8
    RombelEditorProbe::choosePatternMenuItem (*h.editor, 7, 200 + 12); // pattern 8: 12 steps
    h.settle();
    EXPECT_EQ (h.snap().uiPatternHits[7].load(), 2);
    EXPECT_EQ (h.snap().uiPatternLength[7].load(), 12);

    RombelEditorProbe::choosePatternMenuItem (*h.editor, 0, 1); // clear pattern 1
    h.settle();
    EXPECT_EQ (h.snap().uiPatternHits[0].load(), 0);
    EXPECT_EQ (h.snap().uiPatternHits[7].load(), 2);

    RombelEditorProbe::choosePatternMenuItem (*h.editor, 7, 2); // rename
    EXPECT_EQ (h.askedTitle, "Rename pattern 8");
    ASSERT_TRUE (h.answer != nullptr);
    // The name is cut to its first 16 characters, "Chorus with a lo", and the pad shows it after
    // the pattern's number.
    h.answer (juce::String ("Chorus with a long name"));
    EXPECT_EQ (h.processor.getPatternName (7), "Chorus with a lo");
    h.tick();
    auto& panel = *dynamic_cast<SongPanel*> (h.editor->getComponentAt (l.patternPads[7].getCentre()));
    EXPECT_EQ (panel.shownView().patterns[7].name, "8  Chorus with a lo");
    // The copy brought KICK at step 0 and SNARE at step 20. With 12 steps only the first lies
    // inside, hence 1 hit plus 1 past the end.
    EXPECT_EQ (panel.shownView().patterns[7].detail, "12 steps, 1 hit (+1 past the end)");

    RombelEditorProbe::choosePatternMenuItem (*h.editor, 7, 3); // add to the song
    h.settle();
    EXPECT_EQ (h.snap().uiChainLength.load(), 1);
    EXPECT_EQ (h.snap().uiChain[0].load(), 7 | (1 << 8));
}

TEST (SongFaceView, AShorterPatternDimsTheGridPastItsEndAndMarksItsEndOnTheLoopBarOnEveryFace)
{
    EditorHarness h;
    const auto& l = h.layout();
    // Both paints are taken at the next tick: before and after pattern 1 (index 0) is cut to 12
    // steps.
    const auto before = h.paintAtNextTick();
    pushAndRender (h.processor, { Message::setPatternLength (0, 12) });
    const auto after = h.paintAtNextTick();

    // Step 20 lies past the new end and must change. Step 4 lies inside and must not.
    const auto past = l.stepCell (0, 20), inside = l.stepCell (0, 4);
    EXPECT_NE (after.getPixelAt (past.getCentreX(), past.getCentreY()), before.getPixelAt (past.getCentreX(), past.getCentreY()));
    EXPECT_EQ (after.getPixelAt (inside.getCentreX(), inside.getCentreY()), before.getPixelAt (inside.getCentreX(), inside.getCentreY()));
    // The end mark is checked one pixel left of 12/32 of the bar's width.
    const int markX = l.loopBar.getX() + l.loopBar.getWidth() * 12 / 32 - 1;
    EXPECT_NE (after.getPixelAt (markX, l.loopBar.getCentreY()), before.getPixelAt (markX, l.loopBar.getCentreY()));

    // Back at 32 steps, the window is as it was, pixel for pixel.
    pushAndRender (h.processor, { Message::setPatternLength (0, 32) });
    const auto again = h.paintAtNextTick();
    EXPECT_TRUE (regionsMatch (again, before, again.getBounds()));
}

TEST (SongFaceView, ARestoredStateWhoseSongCannotBeReadIsToldOnceInABox)
{
    SongFace h;
    // A kick step and a chain entry are made so the saved state holds a song. The state's Bank
    // data is then replaced by text that cannot be read as one.
    pushAndRender (h.processor, { Message::toggleStep (RB_KICK, 0), Message::chainInsert (0, 0, 2) });
    juce::MemoryBlock state;
    h.processor.getStateInformation (state);
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    ASSERT_NE (xml->getChildByName ("Bank"), nullptr);
    xml->getChildByName ("Bank")->setAttribute ("data", "not a bank");
    juce::AudioProcessor::copyXmlToBinary (*xml, state);

    h.processor.setStateInformation (state.getData(), (int) state.getSize());
    h.settle();
    // Restoring must bring up exactly one box, and a second settle must add none.
    ASSERT_EQ (h.messages.size(), 1);
    EXPECT_TRUE (h.messages[0].startsWith ("Loop restored in part: ")) << h.messages[0];
    // A mask of 1 means KICK's step 0 came back with the pattern, though the song did not.
    EXPECT_EQ (h.snap().uiStepMask[RB_KICK].load(), 1u) << "the pattern itself is restored";
    h.settle();
    EXPECT_EQ (h.messages.size(), 1) << "once";
}
