#pragma once

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include "EditorProbe.h"
#include "Messages.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace rombel_test
{
// Milliseconds on the editor's clock while a test runs; tests move it by hand.
inline double fakeNowMs = 10000.0;
inline double fakeNow() { return fakeNowMs; }

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// The display palette, as the user sees it.
inline const juce::Colour desk { 0xFFE8EAE5 }, casing { 0xFFD9DDD6 }, well { 0xFFC9CEC6 }, edge { 0xFFB4BAB1 },
                          ink { 0xFF1D2022 }, rec { 0xFFE0412F }, seqBg { 0xFF23272A }, cellOff { 0xFF31363A },
                          cellBeat { 0xFF3A4044 }, lcd { 0xFFFFD25A }, buttonOff { 0xFFEEF0EC },
                          meterGreen { 0xFF3DBB80 }, bpmCaption { 0xFF9AA39A }, white { 0xFFFFFFFF };

constexpr std::array<uint32_t, 10> instrumentRgb { 0xD2372B, 0xF2C230, 0x3DBB80, 0x2DB7BF, 0x9877D8,
                                                   0x7381F0, 0x5B86E0, 0xF58C3A, 0xE65B9F, 0x94B83A };
constexpr std::array<int, 10> instrumentInDisplayRow { 0, 1, 7, 2, 3, 4, 5, 6, 8, 9 };

inline juce::Colour instrumentColour (int instrument) { return juce::Colour (0xFF000000u | instrumentRgb[(size_t) instrument]); }

// Runs audio blocks through the processor, as the device callback would.
// True when two images hold the same pixels within the area.
inline bool regionsMatch (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

inline void render (RombelProcessor& processor, int samples, juce::MidiBuffer midi = {})
{
    juce::AudioBuffer<float> buffer (2, blockSize);

    while (samples > 0)
    {
        const int n = juce::jmin (samples, blockSize);
        buffer.setSize (2, n, false, false, true);
        processor.processBlock (buffer, midi);
        midi.clear();
        samples -= n;
    }
}

inline void pushAndRender (RombelProcessor& processor, std::initializer_list<Message> messages, int samples = blockSize)
{
    for (const auto& m : messages)
        processor.pushMessage (m);

    render (processor, samples);
}

// A processor with a running engine and an editor over it that reads the test clock.
class EditorHarness
{
public:
    explicit EditorHarness (bool prepare = true)
    {
        if (prepare)
            processor.prepareToPlay (sampleRate, blockSize);

        openEditor();
    }

    ~EditorHarness() { closeEditor(); }

    void openEditor()
    {
        editor = std::make_unique<RombelEditor> (processor);
        RombelEditorProbe::useClock (*editor, &fakeNow);
        // Shown, as a window shows it: parts find presses and ask for repaints.
        editor->setVisible (true);

        // The title's menu and the file windows would need a display: here
        // they open nothing (the file actions' own tests watch them).
        auto& ui = RombelEditorProbe::fileActions (*editor).ui;
        ui.showMenu = [] (const juce::PopupMenu&, juce::Rectangle<int>, std::function<void (int)>) {};
        ui.chooseFile = [] (const juce::String&, const juce::File&, const juce::String&, bool, std::function<void (const juce::File&)>) {};
        ui.askAudioOptions = [] (const rombel::RenderOptions&, std::function<void (std::optional<rombel::RenderOptions>)>) {};
        ui.showMessage = [] (const juce::String&, const juce::String&, bool) {};
        ui.runInBackground = [] (std::function<juce::Result (const rombel::RenderProgress&)>, std::function<void (const juce::Result&)>) {};
        ui.dragOut = [] (const juce::File&) {};

        // The same for the Sound face's menus and boxes: tests that watch
        // them put their own here.
        auto& kitUi = RombelEditorProbe::kitEditing (*editor).ui;
        kitUi.showMenu = [] (const juce::PopupMenu&, juce::Rectangle<int>, std::function<void (int)>) {};
        kitUi.askText = [] (const juce::String&, const juce::String&, const juce::String&, std::function<void (std::optional<juce::String>)>) {};
        kitUi.showMessage = [] (const juce::String&, const juce::String&) {};
    }

    void closeEditor()
    {
        pressed = nullptr;
        pointedAt = nullptr;

        if (editor != nullptr)
        {
            processor.editorBeingDeleted (editor.get());
            editor.reset();
        }
    }

    void tick() { RombelEditorProbe::tick (*editor); }

    // Moves the clock on in timer periods, ticking the editor as its timer would.
    void runTimerFor (double ms)
    {
        const double end = fakeNowMs + ms;

        while (fakeNowMs + 25.0 <= end)
        {
            fakeNowMs += 25.0;
            tick();
        }
    }

    const EditorLayout& layout() const { return editor->getLayout(); }

    // A press at a point of the editor goes to the part there, as the mouse
    // delivers it; the release goes to the part that took the press, wherever
    // the pointer is by then.
    void press (juce::Point<int> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        pressed = editor->getComponentAt (p);
        pressedAt = p;
        pressTime = juce::Time (pressTime.toMilliseconds() + 1);

        if (pressed != nullptr)
            pressed->mouseDown (mouseEvent (*pressed, p, mods));
    }

    void release (juce::Point<int> p)
    {
        if (auto* target = std::exchange (pressed, nullptr))
            target->mouseUp (mouseEvent (*target, p, juce::ModifierKeys()));
    }

    // The mouse, held since the last press, moves to a point: the part that
    // took the press is dragged, wherever the pointer is.
    void dragTo (juce::Point<int> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        if (pressed != nullptr)
            pressed->mouseDrag (mouseEvent (*pressed, p, mods, pressedAt));
    }

    // A double-click at a point, as the mouse delivers it: press, release,
    // press, the double-click, release.
    void doubleClick (juce::Point<int> p)
    {
        press (p);
        release (p);
        press (p);

        if (pressed != nullptr)
            pressed->mouseDoubleClick (mouseEvent (*pressed, p, juce::ModifierKeys::leftButtonModifier));

        release (p);
    }

    // The mouse wheel turns a notch (up: deltaY > 0) with the pointer at a point.
    void wheel (juce::Point<int> p, float deltaY, juce::ModifierKeys mods = {})
    {
        if (auto* under = editor->getComponentAt (p))
        {
            juce::MouseWheelDetails details { 0.0f, deltaY, false, false, false };
            under->mouseWheelMove (mouseEvent (*under, p, mods), details);
        }
    }

    // A press, a drag to a point and the release there.
    void drag (juce::Point<int> from, juce::Point<int> to)
    {
        press (from);
        dragTo (to);
        release (to);
    }

    // The pointer moves to a point of the editor, no button held: the part it
    // leaves hears so, the part it comes onto too, as the mouse tells them.
    void moveTo (juce::Point<int> p)
    {
        auto* under = editor->getComponentAt (p);

        if (under != pointedAt)
        {
            if (pointedAt != nullptr)
                pointedAt->mouseExit (mouseEvent (*pointedAt, p, {}));

            pointedAt = under;

            if (under != nullptr)
                under->mouseEnter (mouseEvent (*under, p, {}));
        }

        if (under != nullptr)
            under->mouseMove (mouseEvent (*under, p, {}));
    }

    // The pointer leaves the window.
    void moveOut() { moveTo ({ -10, -10 }); }

    // The part under the pointer, or the editor between parts.
    juce::Component* pointed() const { return pointedAt; }

    bool key (int keyCode, juce::juce_wchar text, juce::ModifierKeys mods = {})
    {
        return editor->keyPressed (juce::KeyPress (keyCode, mods, text));
    }

    // The window as the timer's next tick shows it, at the present time.
    juce::Image paintAtNextTick()
    {
        tick();
        return paint();
    }

    juce::Image paint() const
    {
        juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
        return image;
    }

    RombelProcessor processor;
    std::unique_ptr<RombelEditor> editor;

private:
    // An event at a point of the editor, in the coordinates of the component it goes to.
    // An event at a point of the editor, in the coordinates of the component it
    // goes to; a drag's event carries where and when its press was.
    juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<int> p, juce::ModifierKeys mods,
                                 std::optional<juce::Point<int>> downAt = {}) const
    {
        const auto now = juce::Time::getCurrentTime();
        const auto local = target.getLocalPoint (editor.get(), p).toFloat();
        const auto down = downAt ? target.getLocalPoint (editor.get(), *downAt).toFloat() : local;
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), local, mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &target, &target, now, down, downAt ? pressTime : now, 1, downAt && *downAt != p);
    }

    juce::Component* pressed = nullptr;
    juce::Point<int> pressedAt;
    // Each press at its own time, so that a drag knows its press.
    juce::Time pressTime { 1 };
    juce::Component* pointedAt = nullptr;
};

inline ::testing::AssertionResult colourIs (const juce::Image& image, int x, int y, juce::Colour expected)
{
    const auto actual = image.getPixelAt (x, y);

    if (actual.getARGB() == expected.getARGB())
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is 0x"
                                         << actual.toDisplayString (true) << ", expected 0x"
                                         << expected.toDisplayString (true);
}
} // namespace rombel_test
