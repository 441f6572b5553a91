// The loop's files from the editor: the title's menu, its actions with their
// choosers, dialog and messages (the loop's exports and import, the kit's
// files and reset), dragging the loop out, and a MIDI file
// dropped on the window. The windows of the framework are stood in for, so
// all of it runs headless; the end-to-end test goes through the real ones.
#include "EditorHarness.h"

#include <AudioRender.h>
#include <KitSettings.h>
#include <LoopFile.h>
#include <MidiLoop.h>

using namespace rombel_test;

namespace
{
// Mouse modifiers for a press: the left button is the default, and the right one stands for a
// right-click.
const auto left = juce::ModifierKeys::leftButtonModifier;
const auto right = juce::ModifierKeys::rightButtonModifier;

// What the stand-in windows were asked and answer.
struct FakeUi
{
    // How many times the title's menu was asked for; each showing also refills menuItems.
    int menusShown = 0;
    juce::StringArray menuItems;
    int menuAnswer = 0;

    // One file-chooser request as the actions made it: title, starting file, wildcard patterns and
    // whether it is a save chooser.
    struct Chooser { juce::String title; juce::File start; juce::String patterns; bool save; };
    std::vector<Chooser> choosers;
    // Handed back by every chooser; a default-constructed File is what the cancel test gives, and
    // the actions then do nothing.
    juce::File chooserAnswer;

    std::vector<rombel::RenderOptions> dialogDefaults;
    // The dialog's answer; an empty optional acts as a cancelled dialog, after which no chooser is
    // opened.
    std::optional<rombel::RenderOptions> dialogAnswer;

    struct Message { juce::String title, text; bool warning; };
    std::vector<Message> messages;

    // Counts background jobs; the work itself runs inline, so its result is already on disk when
    // press() returns.
    int backgroundJobs = 0;
    std::vector<double> progress;
    std::vector<juce::File> draggedOut;

    void attach (LoopFileActions& actions)
    {
        actions.ui.showMenu = [this] (const juce::PopupMenu& menu, juce::Rectangle<int>, std::function<void (int)> chosen)
        {
            ++menusShown;
            menuItems.clear();

            // Walks the top level of the built menu; separators are recorded as "-", so the whole
            // menu can be compared as a single StringArray.
            for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
                menuItems.add (it.getItem().isSeparator ? "-" : it.getItem().text);

            chosen (menuAnswer);
        };
        actions.ui.chooseFile = [this] (const juce::String& t, const juce::File& start, const juce::String& patterns, bool save,
                                        std::function<void (const juce::File&)> chosen)
        {
            choosers.push_back ({ t, start, patterns, save });
            chosen (chooserAnswer);
        };
        actions.ui.askAudioOptions = [this] (const rombel::RenderOptions& defaults,
                                             std::function<void (std::optional<rombel::RenderOptions>)> chosen)
        {
            dialogDefaults.push_back (defaults);
            chosen (dialogAnswer);
        };
        actions.ui.showMessage = [this] (const juce::String& t, const juce::String& text, bool warning)
        {
            messages.push_back ({ t, text, warning });
        };
        actions.ui.runInBackground = [this] (std::function<juce::Result (const rombel::RenderProgress&)> work,
                                             std::function<void (const juce::Result&)> done)
        {
            ++backgroundJobs;
            // The progress callback records each fraction and returns true, so a render is never
            // told to stop; the work's Result goes straight to done, as a finished background job
            // would deliver it.
            done (work ([this] (double p) { progress.push_back (p); return true; }));
        };
        actions.ui.dragOut = [this] (const juce::File& file) { draggedOut.push_back (file); };
    }
};

// A scratch folder of the test's own.
struct Scratch
{
    // Each fixture gets a folder with a random 64-bit hex suffix, so tests do not share files; it
    // is removed recursively, with everything written into it, when the fixture ends.
    Scratch() { folder.createDirectory(); }
    ~Scratch() { folder.deleteRecursively(); }
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("rombel-editor-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
};

// Every test gets a prepared processor, an editor and a scratch folder, with the file actions'
// windows recorded by FakeUi; members are built in declaration order (h, fake, scratch), so the
// editor exists before attach runs.
class FileActions : public ::testing::Test
{
protected:
    FileActions()
    {
        fake.attach (actions());
        // A loop to take out: kick and snare, at tempo 120.
        pushAndRender (h.processor, { Message::toggleStep (0, 0), Message::toggleStep (1, 4), Message::setBpm (120) });
    }

    // The editor's own LoopFileActions, reached through the probe; the tests call it directly to
    // skip the menu and chooser.
    LoopFileActions& actions() { return RombelEditorProbe::fileActions (*h.editor); }

    // Left-button press by default; it goes to whatever part of the editor is under the point, as
    // the harness delivers it.
    void press (juce::Point<int> p, juce::ModifierKeys mods = left) { h.press (p, mods); }
    void drag (juce::Point<int> from, juce::Point<int> to) { h.drag (from, to); }

    // The loop as the processor would save it now.
    std::vector<uint8_t> loop() { return h.processor.getPattern(); }

    // Kick at step 0 and snare at step 4 at 120 BPM are pushed in the constructor; the file names
    // "Rombel loop 120 BPM.mid" and the exported data below depend on them.
    EditorHarness h;
    FakeUi fake;
    Scratch scratch;
};

// Starts from the default kit and overwrites single values in the flat array, at index
// RB_KIT_PARAM_COUNT * drum + setting, so every value not listed keeps its default.
rombel::kit::Values kitWith (std::initializer_list<std::tuple<int, int, float>> settings)
{
    auto kit = rombel::kit::defaults();

    for (const auto& [drum, setting, value] : settings)
        kit[(size_t) (RB_KIT_PARAM_COUNT * drum + setting)] = value;

    return kit;
}

// A kit whose values the parameters hold exactly as they are.
const auto someKit = kitWith ({ { RB_KICK, RB_KIT_TUNE, -3.0f }, { RB_SNARE, RB_KIT_DECAY, 40.0f },
                                { RB_CLAP, RB_KIT_LEVEL, -6.0f }, { RB_CL_HAT, RB_KIT_PAN, -0.5f },
                                { RB_RIDE, RB_KIT_MUTE, 1.0f }, { RB_CRASH, RB_KIT_SOLO, 1.0f } });

// Compares value by value with a 1e-5 tolerance and names a failure by parameter id, split as drum
// i / 6 and setting i % 6; for example index 13 is reported as drum 2, setting 1.
void expectKit (const rombel::kit::Values& actual, const rombel::kit::Values& expected)
{
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR (actual[i], expected[i], 1.0e-5f) << rombel::kit::parameterId ((int) i / 6, (int) i % 6);
}

// Points in editor coordinates. nearLoopBar is 7 pixels above onLoopBar and must still start a
// drag-out; the later tests also use 480,40 as a header point that does nothing.
const juce::Point<int> onTitle { 90, 55 }, onVelmora { 40, 27 }, onLoopBar { 480, 151 }, nearLoopBar { 480, 144 };

//==============================================================================
TEST_F (FileActions, APressOrRightClickOnTheTitleOpensTheMenu)
{
    // Four ways in: the title with the left and with the right button, onVelmora with the left,
    // and 320,77 with the right; each has to open the menu exactly once.
    for (const auto& [point, mods] : std::vector<std::pair<juce::Point<int>, juce::ModifierKeys>> {
             { onTitle, left }, { onTitle, right }, { onVelmora, left }, { { 320, 77 }, right } })
    {
        const auto before = fake.menusShown;
        const auto state = loop();
        press (point, mods);
        EXPECT_EQ (fake.menusShown, before + 1) << point.toString();
        // A block is rendered so that any message the press had queued would reach the loop before
        // the comparison.
        render (h.processor, blockSize);
        EXPECT_EQ (loop(), state) << "the press sends nothing to the loop";
    }

    // Only the last showing is kept, so this checks the menu's full order with separators; song
    // items are absent because the fixture's loop has no chain.
    EXPECT_EQ (fake.menuItems, (juce::StringArray { "Export loop as MIDI file...", "Export loop as audio file...", "-",
                                                     "Import MIDI file...", "Import MIDI file as song...", "-",
                                                     "Save kit...", "Load kit...", "Reset kit", "-",
                                                     "Undo", "Redo" }));
}

TEST_F (FileActions, EveryOtherPressIsTheEditorsAsBefore)
{
    const auto layout = h.layout();
    // The kick's hit counter before the presses; the two right-clicks below should add exactly 2,
    // one from the pad and one from the cell heard while stopped.
    const auto kickHits = h.processor.getSnapshot().uiHitCount[0].load();

    // A right-click on a pad still plays it, one on a cell still switches it
    // on (and, while stopped, lets it be heard).
    press (layout.pads[0].getCentre(), right);
    // stepCell (0, 8) is the kick row at step 8, so the mask check below expects the fixture's
    // step 0 plus bit 8.
    press (layout.stepCell (0, 8).getCentre(), right);
    // The header beside the title, just outside the title's lines, and the
    // status line stay quiet.
    press ({ 480, 40 });
    // Points just outside the title's lines and on the status line, with both buttons, none of
    // which may open the menu.
    press ({ 21, 50 });
    press ({ 100, 78 }, right);
    press ({ 700, 60 }, right);
    render (h.processor, blockSize);

    EXPECT_EQ (fake.menusShown, 0);
    EXPECT_EQ (h.processor.getSnapshot().uiHitCount[0].load(), kickHits + 2);
    // Exact equality also shows that none of the quiet presses toggled a kick step.
    EXPECT_EQ (h.processor.getSnapshot().uiStepMask[0].load(), (1 << 0) | (1 << 8));
}

//==============================================================================
TEST_F (FileActions, ExportAsMidiWritesTheChosenFile)
{
    // Muting is a choice of the mix: the file keeps every note.
    h.processor.setKit (kitWith ({ { RB_KICK, RB_KIT_MUTE, 1.0f }, { RB_SNARE, RB_KIT_LEVEL, rombel::kit::levelOff } }));
    // The menu picks the MIDI export and the chooser answers with a path that has no extension;
    // the actions add ".mid", as the file loaded below shows.
    fake.menuAnswer = LoopFileActions::exportMidiItem;
    fake.chooserAnswer = scratch.file ("my beat"); // typed without an extension
    press (onTitle);

    ASSERT_EQ (fake.choosers.size(), 1u);
    EXPECT_EQ (fake.choosers[0].title, "Export loop as MIDI file");
    EXPECT_TRUE (fake.choosers[0].save);
    // The suggested name carries the loop's tempo, 120 BPM from the fixture.
    EXPECT_EQ (fake.choosers[0].start.getFileName(), "Rombel loop 120 BPM.mid");

    juce::MemoryBlock written;
    ASSERT_TRUE (scratch.file ("my beat.mid").loadFileAsData (written));
    // The muted kick and the snare at levelOff must still be in the file: it equals the plain
    // conversion of the pattern, with the kit not passed in.
    EXPECT_EQ (written, rombel::loopToMidiData (loop(), 1));
    EXPECT_TRUE (fake.messages.empty());

    // The next chooser opens where this file went.
    press (onTitle);
    // The second export goes through the same menu answer and file; this checks only that the
    // chooser now starts in the scratch folder.
    EXPECT_EQ (fake.choosers[1].start.getParentDirectory(), scratch.folder);

    // Swung, the notes are where the swing plays them; humanize is left out.
    h.processor.setGroove ({ 66.7f, 20.0f, false, 127 });
    fake.chooserAnswer = scratch.file ("swung.mid");
    press (onTitle);
    juce::MemoryBlock swung;
    ASSERT_TRUE (scratch.file ("swung.mid").loadFileAsData (swung));
    EXPECT_EQ (swung, rombel::loopToMidiData (loop(), 1, 66.7f));
    // Shows that the swing really moved notes, so the equality above is not trivially met.
    EXPECT_NE (swung, written);
}

TEST_F (FileActions, AnExportThatCannotBeWrittenSaysWhereAndWhy)
{
    fake.menuAnswer = LoopFileActions::exportMidiItem;
    // The "gone" folder is never created, so writing into it has to fail.
    fake.chooserAnswer = scratch.file ("gone").getChildFile ("beat.mid");
    press (onTitle);

    ASSERT_EQ (fake.messages.size(), 1u);
    EXPECT_EQ (fake.messages[0].title, "Export failed");
    // The message quotes the full path and gives the reason after a line break.
    EXPECT_EQ (fake.messages[0].text, "Couldn't write \"" + fake.chooserAnswer.getFullPathName() + "\":\nits folder does not exist.");
    EXPECT_TRUE (fake.messages[0].warning);
}

TEST_F (FileActions, ACancelledChooserDoesNothing)
{
    h.processor.setKit (someKit);

    // Each item that opens a chooser is tried with a cancelled chooser; neither the loop nor the
    // kit may change.
    for (const auto item : { LoopFileActions::exportMidiItem, LoopFileActions::importMidiItem, LoopFileActions::saveKitItem,
                             LoopFileActions::loadKitItem })
    {
        fake.menuAnswer = item;
        // A default-constructed File is what every cancelled chooser hands back.
        fake.chooserAnswer = juce::File();
        const auto state = loop();
        press (onTitle);
        render (h.processor, blockSize);
        EXPECT_EQ (loop(), state);
        expectKit (h.processor.getKit(), someKit);
    }

    EXPECT_TRUE (fake.messages.empty());
    // Nothing was written: the scratch folder still holds no files or folders.
    EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (FileActions, ExportAsAudioAsksThenRendersInTheBackground)
{
    // Normalised 0.5 is the gain 0.7 passed to renderLoopToFile below.
    h.processor.parameters.getParameter ("volume")->setValueNotifyingHost (0.5f); // 0.7 of 1.4
    // The kit as it plays: the snare panned right, the kick tuned down.
    h.processor.setKit (kitWith ({ { RB_SNARE, RB_KIT_PAN, 0.6f }, { RB_KICK, RB_KIT_TUNE, -5.0f } }));
    // Swung and humanized; the count-in is never rendered.
    h.processor.setGroove ({ 62.0f, 40.0f, true, 100 });
    rombel::RenderOptions asked;
    asked.passes = 2;
    asked.seamless = true;
    asked.sampleRate = 44100;
    // Every choice differs from the defaults checked below, so the test can tell whether the
    // dialog's answer or the defaults were used.
    asked.format = rombel::RenderOptions::Format::float32;
    fake.dialogAnswer = asked;
    fake.menuAnswer = LoopFileActions::exportAudioItem;
    fake.chooserAnswer = scratch.file ("take");
    press (onTitle);

    // The first time: one pass, ringing out, 24-bit, no click, at the session's rate.
    ASSERT_EQ (fake.dialogDefaults.size(), 1u);
    EXPECT_EQ (fake.dialogDefaults[0].passes, 1);
    EXPECT_FALSE (fake.dialogDefaults[0].seamless);
    // 48000 is the rate the harness prepared the processor with.
    EXPECT_EQ (fake.dialogDefaults[0].sampleRate, 48000);
    EXPECT_EQ (fake.dialogDefaults[0].format, rombel::RenderOptions::Format::pcm24);
    EXPECT_FALSE (fake.dialogDefaults[0].click);

    ASSERT_EQ (fake.choosers.size(), 1u);
    EXPECT_EQ (fake.choosers[0].title, "Save audio file");
    // The render went through runInBackground and reported at least one progress value.
    EXPECT_EQ (fake.backgroundJobs, 1);
    EXPECT_FALSE (fake.progress.empty());

    const auto expected = scratch.file ("expected.wav");
    // The same loop, gain, kit, groove and options rendered directly must give byte-identical
    // output, so the render is deterministic and the editor adds nothing of its own; expected.wav
    // is overwritten by each of the three renders.
    ASSERT_TRUE (rombel::renderLoopToFile (expected, loop(), 0.7f, h.processor.getKit(), h.processor.getGroove(), asked).wasOk());
    juce::MemoryBlock a, b, withoutKit, withoutGroove;
    ASSERT_TRUE (scratch.file ("take.wav").loadFileAsData (a));
    ASSERT_TRUE (expected.loadFileAsData (b));
    EXPECT_EQ (a, b);
    // Rendering again with the default kit, then with an empty groove, must change the bytes,
    // showing that both inputs reach the exported file.
    ASSERT_TRUE (rombel::renderLoopToFile (expected, loop(), 0.7f, rombel::kit::defaults(), h.processor.getGroove(), asked)
                     .wasOk());
    ASSERT_TRUE (expected.loadFileAsData (withoutKit));
    EXPECT_NE (a, withoutKit) << "the kit is heard";
    ASSERT_TRUE (rombel::renderLoopToFile (expected, loop(), 0.7f, h.processor.getKit(), {}, asked).wasOk());
    ASSERT_TRUE (expected.loadFileAsData (withoutGroove));
    EXPECT_NE (a, withoutGroove) << "the groove is heard";

    // The next export starts from the options chosen last.
    fake.dialogAnswer.reset();
    // The dialog now answers nothing, as if cancelled; its defaults must be the previous answer,
    // and the chooser count stays at 1.
    press (onTitle);
    ASSERT_EQ (fake.dialogDefaults.size(), 2u);
    EXPECT_EQ (fake.dialogDefaults[1].passes, 2);
    EXPECT_TRUE (fake.dialogDefaults[1].seamless);
    EXPECT_EQ (fake.choosers.size(), 1u) << "a cancelled dialog asks for no file";
}

TEST_F (FileActions, TheAudioDialogShowsItsChoicesAndGivesThemBack)
{
    rombel::RenderOptions defaults;
    defaults.sampleRate = 96000;
    defaults.passes = 4;
    // Built directly with no window, so its combo boxes can be read and set by name.
    LoopFileActions::AudioOptionsPanel panel (defaults);
    EXPECT_EQ (panel.box ("passes").getText(), "4 passes (8 bars)");
    EXPECT_EQ (panel.box ("ending").getText(), "The last hits ring out");
    EXPECT_EQ (panel.box ("rate").getText(), "96000 Hz");
    EXPECT_EQ (panel.box ("format").getText(), "24-bit");
    EXPECT_EQ (panel.box ("click").getText(), "Without the metronome");
    EXPECT_EQ (panel.box ("rate").getNumItems(), 5);
    // Item counts of the rate and passes boxes; 4 passes shows as 8 bars, so each pass is two
    // bars.
    EXPECT_EQ (panel.box ("passes").getNumItems(), 6);

    // Index 1 of ending, 2 of format and 1 of click become seamless, float32 and click on, as the
    // checks below show; passes and rate stay as given.
    panel.box ("ending").setSelectedItemIndex (1);
    panel.box ("format").setSelectedItemIndex (2);
    panel.box ("click").setSelectedItemIndex (1);
    const auto chosen = panel.options();
    EXPECT_EQ (chosen.passes, 4);
    EXPECT_TRUE (chosen.seamless);
    EXPECT_EQ (chosen.sampleRate, 96000);
    EXPECT_EQ (chosen.format, rombel::RenderOptions::Format::float32);
    EXPECT_TRUE (chosen.click);
}

//==============================================================================
TEST_F (FileActions, SaveKitWritesTheKitAsItPlaysToTheChosenFile)
{
    h.processor.setKit (someKit);
    fake.menuAnswer = LoopFileActions::saveKitItem;
    // No extension is typed; the file is read back below as "dry kit.rombelkit", so the kit
    // extension is added.
    fake.chooserAnswer = scratch.file ("dry kit"); // typed without an extension
    press (onTitle);

    ASSERT_EQ (fake.choosers.size(), 1u);
    EXPECT_EQ (fake.choosers[0].title, "Save kit");
    EXPECT_TRUE (fake.choosers[0].save);
    EXPECT_EQ (fake.choosers[0].patterns, rombel::kit::filePattern);
    EXPECT_EQ (fake.choosers[0].start.getFileName(), "Rombel kit.rombelkit");

    // Zero-filled, so the read has to set every value for expectKit to pass.
    rombel::kit::Values saved {};
    ASSERT_TRUE (rombel::kit::readKitFile (scratch.file ("dry kit.rombelkit"), saved).wasOk());
    expectKit (saved, someKit);
    EXPECT_TRUE (fake.messages.empty());

    // One that cannot be written is told, with where and why.
    fake.chooserAnswer = scratch.file ("gone").getChildFile ("kit.rombelkit");
    press (onTitle);
    ASSERT_EQ (fake.messages.size(), 1u);
    EXPECT_EQ (fake.messages[0].title, "Saving the kit failed");
    EXPECT_EQ (fake.messages[0].text, "Couldn't write \"" + fake.chooserAnswer.getFullPathName() + "\":\nits folder does not exist.");
    EXPECT_TRUE (fake.messages[0].warning);
}

TEST_F (FileActions, LoadKitSetsEveryDrumAndResetKitPutsThemBack)
{
    ASSERT_TRUE (rombel::kit::writeKitFile (scratch.file ("mine.rombelkit"), someKit).wasOk());
    // Only the tom's pan differs before loading; after the load it must hold someKit's value,
    // showing that the file replaces the whole kit.
    h.processor.setKit (kitWith ({ { RB_TOM_1, RB_KIT_PAN, 1.0f } })); // replaced whole, not merged
    fake.menuAnswer = LoopFileActions::loadKitItem;
    fake.chooserAnswer = scratch.file ("mine.rombelkit");
    press (onTitle);

    ASSERT_EQ (fake.choosers.size(), 1u);
    EXPECT_EQ (fake.choosers[0].title, "Load kit");
    EXPECT_FALSE (fake.choosers[0].save);
    EXPECT_EQ (fake.choosers[0].patterns, rombel::kit::filePattern);
    expectKit (h.processor.getKit(), someKit);
    EXPECT_TRUE (fake.messages.empty());

    // Reset runs without a chooser or message and leaves the default kit.
    fake.menuAnswer = LoopFileActions::resetKitItem;
    press (onTitle);
    EXPECT_EQ (fake.choosers.size(), 1u) << "a reset asks for no file";
    EXPECT_TRUE (rombel::kit::isDefault (h.processor.getKit()));
    EXPECT_TRUE (fake.messages.empty());
}

struct BadKit
{
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
};

TEST_F (FileActions, ABadKitFileIsReportedAndTheKitStays)
{
    // A valid kit file is encoded from the defaults; the bad files below are built from it or from
    // unrelated data.
    std::vector<uint8_t> good (RB_KIT_BYTES);
    rombel::kit::Values defaults = rombel::kit::defaults();
    rb_kit_encode (defaults.data(), good.data(), good.size());
    auto newer = good;
    // This copy differs only in byte 4, which the expected message shows is read as a kit of a
    // newer version.
    newer[4] = 2;
    const auto midi = rombel::loopToMidiData (loop(), 1);

    h.processor.setKit (someKit);
    fake.menuAnswer = LoopFileActions::loadKitItem;

    // Four files that must each fail with their own reason: plain text, a real MIDI file, a valid
    // kit cut to 100 bytes, and the newer one; the text and MIDI cases are also told apart by
    // name, and .mid is tried under the kit chooser.
    for (const auto& c : std::vector<BadKit> {
             { "notes.rombelkit", { 'h', 'e', 'l', 'l', 'o' }, "it is not a Rombel kit" },
             { "loop.mid", { (const uint8_t*) midi.getData(), (const uint8_t*) midi.getData() + midi.getSize() }, "it is not a Rombel kit" },
             { "cut.rombelkit", { good.begin(), good.begin() + 100 }, "it is a damaged or cut-short kit" },
             { "next.rombelkit", newer, "it is a kit of a newer version of Rombel" } })
    {
        ASSERT_TRUE (scratch.file (c.name).replaceWithData (c.bytes.data(), c.bytes.size()));
        // Cleared on every pass so that exactly one message per bad file is counted.
        fake.messages.clear();
        fake.chooserAnswer = scratch.file (c.name);
        press (onTitle);

        ASSERT_EQ (fake.messages.size(), 1u) << c.name;
        EXPECT_EQ (fake.messages[0].title, "Loading the kit failed");
        EXPECT_EQ (fake.messages[0].text, "Couldn't load \"" + scratch.file (c.name).getFullPathName() + "\":\n" + c.reason + ".");
        EXPECT_TRUE (fake.messages[0].warning);
        // Every failed load leaves the kit set before the loop untouched.
        expectKit (h.processor.getKit(), someKit);
    }
}

//==============================================================================
void writeMidi (const juce::File& file, const std::vector<uint8_t>& pattern)
{
    // Writes the pattern as a one-part MIDI file, in the same form an export produces.
    const auto data = rombel::loopToMidiData (pattern, 1);
    ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
}

// A groove at 90 BPM with a hat 5 ticks off the grid.
const std::vector<uint8_t> groove { 'V', 'L', 'R', 'M', 2, 0, 90, 0, 0, 2, 0, 0, 0, 0, 100, 29, 0, 2, 80 };

TEST_F (FileActions, ImportThroughTheMenuReplacesTheLoopWhileItPlays)
{
    // Playing with quantize off, so the import must keep playback running and not snap the
    // off-grid hat.
    pushAndRender (h.processor, { Message::togglePlay(), Message::setQuantize (false) });
    writeMidi (scratch.file ("groove.mid"), groove);
    fake.menuAnswer = LoopFileActions::importMidiItem;
    fake.chooserAnswer = scratch.file ("groove.mid");
    press (onTitle);

    ASSERT_EQ (fake.choosers.size(), 1u);
    EXPECT_EQ (fake.choosers[0].title, "Import MIDI file");
    EXPECT_FALSE (fake.choosers[0].save);

    render (h.processor, blockSize);
    EXPECT_EQ (h.processor.getSnapshot().uiPlaying.load(), 1) << "playback goes on";
    EXPECT_EQ (h.processor.getSnapshot().uiBpm.load(), 90);
    // The kick's mask 1 means only step 0 is on, so the fixture's loop was replaced rather than
    // merged.
    EXPECT_EQ (h.processor.getSnapshot().uiStepMask[0].load(), 1);
    EXPECT_EQ (h.processor.getSnapshot().uiStepMask[2].load(), 1 << 1) << "tick 29 is on step 1";
    EXPECT_EQ (h.processor.getSnapshot().uiQuantize.load(), 0) << "the loop's options stay";
    EXPECT_TRUE (fake.messages.empty());
}

TEST_F (FileActions, ImportedHitsSnapToSixteenthsWhenQuantizeIsLit)
{
    // Quantize is lit by default, which this test relies on.
    ASSERT_EQ (h.processor.getSnapshot().uiQuantize.load(), 1);
    writeMidi (scratch.file ("groove.mid"), groove);
    actions().importMidi (scratch.file ("groove.mid"));
    render (h.processor, blockSize);
    const auto loaded = h.processor.getPattern();
    rombel::MidiImport expected;
    const auto midi = rombel::loopToMidiData (groove, 1);
    // The expected pattern is the library's own conversion with quantize on, given the loop before
    // the import; the editor's import has to match it exactly.
    ASSERT_TRUE (rombel::midiToLoop (midi.getData(), midi.getSize(), loop(), true, expected).wasOk());
    EXPECT_EQ (loaded, expected.pattern);
    EXPECT_EQ (loaded[11 + 4], 24) << "the hat at tick 29 moved to tick 24";
}

TEST_F (FileActions, AFileThatIsNoMidiFileIsReportedAndTheLoopStays)
{
    ASSERT_TRUE (scratch.file ("notes.mid").replaceWithText ("not a MIDI file at all"));
    const auto state = loop();
    actions().importMidi (scratch.file ("notes.mid"));
    render (h.processor, blockSize);
    EXPECT_EQ (loop(), state);
    ASSERT_EQ (fake.messages.size(), 1u);
    EXPECT_EQ (fake.messages[0].title, "Import failed");
    EXPECT_EQ (fake.messages[0].text, "Couldn't import \"" + scratch.file ("notes.mid").getFullPathName() + "\":\nit is not a MIDI file.");
}

TEST_F (FileActions, WhatAnImportLeftOutIsTold)
{
    // Bar 3 and a cowbell: one hit is taken, two are not.
    const std::vector<uint8_t> threeBars { 'V', 'L', 'R', 'M', 2, 0, 100, 0, 3, 1, 0, 0, 0, 1, 90 };
    // The pattern is converted with a second argument of 2, unlike the 1 used elsewhere; the
    // import is then expected to keep one hit and report what it left out.
    auto data = rombel::loopToMidiData (threeBars, 2);
    ASSERT_TRUE (scratch.file ("long.mid").replaceWithData (data.getData(), data.getSize()));
    actions().importMidi (scratch.file ("long.mid"));
    ASSERT_EQ (fake.messages.size(), 1u);
    EXPECT_EQ (fake.messages[0].title, "MIDI file imported");
    // A left-out hit is told in a non-warning message giving the count taken, the tempo and what
    // was dropped.
    EXPECT_EQ (fake.messages[0].text, "\"long.mid\": 1 hit, tempo 100 BPM; 1 hit after bar 2 left out.");
    EXPECT_FALSE (fake.messages[0].warning);
}

//==============================================================================
TEST_F (FileActions, AMidiFileDroppedOnTheWindowBecomesTheLoop)
{
    // The editor itself must be the drop target.
    auto* target = dynamic_cast<juce::FileDragAndDropTarget*> (h.editor.get());
    ASSERT_NE (target, nullptr) << "the window takes dropped files";

    writeMidi (scratch.file ("groove.MID"), groove);
    const auto path = scratch.file ("groove.MID").getFullPathName();
    // Upper-case .MID is accepted, a list is accepted when any entry is .midi, and a list with no
    // MIDI file is refused.
    EXPECT_TRUE (target->isInterestedInFileDrag ({ path }));
    EXPECT_TRUE (target->isInterestedInFileDrag ({ "/a/b.wav", "/a/c.midi" }));
    EXPECT_FALSE (target->isInterestedInFileDrag ({ "/a/b.wav", "/a/c.state", "/a/d.settings" }));
    // The temporary file the drag-out writes is refused, so dragging the loop out over the window
    // cannot reload it.
    EXPECT_FALSE (target->isInterestedInFileDrag ({ actions().dragOutFile().getFullPathName() }))
        << "the loop being dragged out is not dropped back in";

    const auto rest = h.paint();
    target->fileDragEnter ({ path }, 400, 300);
    // At 6,320 the window marks that it will take the drop while a file is over it.
    EXPECT_NE (h.paint().getPixelAt (6, 320), rest.getPixelAt (6, 320)) << "the window shows it takes the drop";
    // The first file that is MIDI is taken, even when it follows another file.
    target->filesDropped ({ "/a/b.wav", path }, 400, 300);
    render (h.processor, blockSize);
    EXPECT_EQ (h.processor.getSnapshot().uiBpm.load(), 90);
    EXPECT_EQ (h.processor.getSnapshot().uiStepMask[0].load(), 1);

    const auto after = h.paint();
    target->fileDragEnter ({ path }, 400, 300);
    // Entering and leaving without a drop must put the marked pixel back as it was after the drop.
    target->fileDragExit ({ path });
    EXPECT_TRUE (h.paint().getPixelData() != nullptr);
    EXPECT_EQ (h.paint().getPixelAt (6, 320), after.getPixelAt (6, 320));
}

TEST_F (FileActions, DraggingFromTheLoopBarTakesTheLoopOutAsAMidiFile)
{
    // A move of 3,2 pixels stays under the drag threshold, so no file is handed to dragOut.
    drag (onLoopBar, onLoopBar + juce::Point<int> (3, 2)); // a wobble is no drag
    EXPECT_TRUE (fake.draggedOut.empty());

    // Starting from nearLoopBar, 7 pixels above the bar, still counts as the bar.
    drag (nearLoopBar, { 700, 500 });
    ASSERT_EQ (fake.draggedOut.size(), 1u);
    EXPECT_EQ (fake.draggedOut[0].getFileName(), "Rombel loop 120 BPM.mid");
    juce::MemoryBlock data;
    ASSERT_TRUE (fake.draggedOut[0].loadFileAsData (data));
    EXPECT_EQ (data, rombel::loopToMidiData (loop(), 1));

    // One press takes the loop out once, however far it drags; the next press again.
    h.press (onLoopBar);
    h.dragTo ({ 480, 300 });
    h.dragTo ({ 600, 500 });
    h.release ({ 600, 500 });
    EXPECT_EQ (fake.draggedOut.size(), 2u);

    // A drag that starts elsewhere is no file drag.
    drag ({ 480, 40 }, { 700, 500 });
    drag (h.layout().pads[3].getCentre(), { 10, 10 });
    // One pixel above the grip's top edge is outside the bar's reach, so this drag gives nothing.
    drag ({ 480, h.layout().loopBarGrip.getY() - 1 }, { 480, 500 }); // just above the bar's reach
    EXPECT_EQ (fake.draggedOut.size(), 2u);
    // None of these drags from other places opened the title's menu either.
    EXPECT_EQ (fake.menusShown, 0);
}

TEST_F (FileActions, HoverShowsWhatThePlaceDoesAndLeavesNoTrace)
{
    const auto rest = h.paint();

    // Each hover spot must change more than 20 pixels and show a cursor that is not the arrow;
    // after the pointer leaves, the window must match the resting image pixel for pixel.
    for (const auto place : { onTitle, onLoopBar })
    {
        h.moveTo (place);
        const auto hovered = h.paint();
        int changed = 0;

        for (int y = 0; y < rest.getHeight(); ++y)
            for (int x = 0; x < rest.getWidth(); ++x)
                changed += hovered.getPixelAt (x, y) != rest.getPixelAt (x, y) ? 1 : 0;

        EXPECT_GT (changed, 20) << place.toString();
        ASSERT_NE (h.pointed(), nullptr);
        EXPECT_NE (h.pointed()->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));

        h.moveOut();
        const auto left_ = h.paint();
        bool same = true;

        // The loops stop at the first differing pixel.
        for (int y = 0; y < rest.getHeight() && same; ++y)
            for (int x = 0; x < rest.getWidth() && same; ++x)
                same = left_.getPixelAt (x, y) == rest.getPixelAt (x, y);

        EXPECT_TRUE (same) << "the window at rest looks as before";
    }

    // Elsewhere the pointer is the usual arrow.
    for (const auto place : { juce::Point<int> (480, 40), h.layout().pads[0].getCentre(), juce::Point<int> (10, 151) })
    {
        h.moveTo (place);
        ASSERT_NE (h.pointed(), nullptr);
        EXPECT_EQ (h.pointed()->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor)) << place.toString();
    }
}
} // namespace

// The song holds two chain entries, pattern 1 twice and then pattern 2; it is exported as MIDI,
// the patterns and chain are cleared, and the file is imported back as a song through the menu.
TEST_F (FileActions, ASongGoesOutAsMidiAndComesBackAsTheSameChainThroughTheMenu)
{
    // Pattern 1 is the fixture's kick and snare; pattern 2 a clap; the song
    // plays pattern 1 twice, then pattern 2.
    pushAndRender (h.processor, { Message::selectPattern (1, false), Message::toggleStep (RB_CLAP, 8),
                                  Message::chainInsert (0, 0, 2), Message::chainInsert (1, 1, 1) });
    // One editor tick after the messages are processed, as its timer would give, before the menu
    // is opened.
    h.tick();

    // menuAnswer is still 0 here, so this press only lists the items, which now include the song
    // exports.
    press (onTitle);
    EXPECT_TRUE (fake.menuItems.contains ("Export song as MIDI file..."));
    EXPECT_TRUE (fake.menuItems.contains ("Export song as audio file..."));

    fake.menuAnswer = LoopFileActions::exportSongMidiItem;
    fake.chooserAnswer = scratch.file ("song.mid");
    press (onTitle);
    ASSERT_EQ (fake.choosers.size(), 1u);
    EXPECT_EQ (fake.choosers[0].title, "Export song as MIDI file");
    EXPECT_EQ (fake.choosers[0].start.getFileName(), "Rombel song 120 BPM.mid");

    // Emptied, then imported as a song: the same patterns and chain.
    pushAndRender (h.processor, { Message::clearPattern (0), Message::clearPattern (1), Message::chainRemove (0),
                                  Message::chainRemove (0) });
    fake.menuAnswer = LoopFileActions::importSongItem;
    // The chooser still answers song.mid, the file just exported.
    press (onTitle);
    EXPECT_EQ (fake.choosers.back().title, "Import MIDI file as song");
    render (h.processor, blockSize);
    const auto& s = h.processor.getSnapshot();
    ASSERT_EQ (s.uiChainLength.load(), 2);
    // The low byte holds the pattern and the next byte the repeat count, matching chainInsert (0,
    // 0, 2): pattern index 0, twice.
    EXPECT_EQ (s.uiChain[0].load(), 0 | (2 << 8));
    EXPECT_EQ (s.uiChain[1].load(), 1 | (1 << 8));
    // The hit counts per pattern: the kick and snare, then the clap.
    EXPECT_EQ (s.uiPatternHits[0].load(), 2);
    EXPECT_EQ (s.uiPatternHits[1].load(), 1);
    EXPECT_TRUE (fake.messages.empty()) << "everything fitted";

    // Eighteen different two-bar pieces: two do not fit, and a box says so.
    juce::MidiMessageSequence track;
    for (int piece = 0; piece < 18; ++piece)
    {
        // At 96 ticks per quarter, 768 ticks are two 4/4 bars; each piece's single kick is shifted
        // a further 24 ticks, a sixteenth, so all 18 pieces differ (piece 17 starts 408 ticks into
        // its bars).
        track.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 100), piece * 768.0 + piece * 24.0);
        track.addEvent (juce::MidiMessage::noteOff (10, 36), piece * 768.0 + piece * 24.0 + 12.0);
    }
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (96);
    midi.addTrack (track);
    {
        juce::FileOutputStream out (scratch.file ("long.mid"));
        ASSERT_TRUE (out.openedOk());
        midi.writeTo (out);
    }
    fake.chooserAnswer = scratch.file ("long.mid");
    press (onTitle);
    render (h.processor, blockSize);
    ASSERT_EQ (fake.messages.size(), 1u);
    EXPECT_EQ (fake.messages[0].title, "MIDI file imported as a song");
    EXPECT_FALSE (fake.messages[0].warning);
    // Only 16 chain entries are kept, so two pieces are left out; the message about this is not a
    // warning.
    EXPECT_EQ (s.uiChainLength.load(), 16);
}
