#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "KitSettings.h"
#include "PluginProcessor.h"

// What the Sound face's controls do to the kit: every change goes to the
// drum's host parameter inside a gesture (begin, values, end), so that a host
// records it on the parameter's automation lane and shows it moving. A knob
// drag is one gesture from its first move to its release; a wheel step, a
// reset, a typed value and a button's toggle are a gesture each. The window
// shows the kit by reading the parameters back, at the next tick or when
// told through `changed`.
class KitEditing
{
public:
    // Pixels of a drag that sweep a knob's whole range, and how much finer a
    // drag with Shift held moves it.
    static constexpr float dragPixels = 200.0f, fineFactor = 10.0f;

    // `changed` is called after every change this makes.
    KitEditing (juce::Component& editor, RombelProcessor& processor, std::function<void()> changed);
    ~KitEditing();

    // A setting's value as its parameter holds it now.
    float value (int drum, int setting) const;

    // A knob is pressed; a drag may follow. Each move sends the knob up by
    // `pixelsUp` (down when negative), finely with Shift held. The release
    // ends the drag and its gesture.
    void pressKnob (int drum, int setting);
    void dragKnob (float pixelsUp, bool fine);
    void releaseKnob();
    // The knob being dragged (pressed, until released), if any.
    struct Knob
    {
        int drum = 0;
        int setting = 0;
    };
    std::optional<Knob> pressedKnob() const;

    // A wheel notch moves a knob by its step, up (steps > 0) or down; with
    // Shift held a tenth of it: tune 1 st, decay 5 %, level 1 dB, pan 10.
    void stepKnob (int drum, int setting, int steps, bool fine);
    static float wheelStep (int setting, bool fine);

    // Back to the setting's default; a switch flipped.
    void reset (int drum, int setting);
    void toggle (int drum, int setting);

    // The knob's menu: "Reset" and "Type a value...", under an area of the editor.
    enum MenuItem { resetItem = 1, typeValueItem };
    juce::PopupMenu createMenu (int drum, int setting) const;
    void showMenu (int drum, int setting, juce::Rectangle<int> editorArea);
    void perform (int drum, int setting, int menuItem);

    // Asks for a value as text, then sets it.
    void askForValue (int drum, int setting);
    // Sets typed text as the value, clamped into range; text that is no value
    // of the setting changes nothing and gets a message saying what to type.
    // True when a value was set.
    bool typeValue (int drum, int setting, const juce::String& text);
    // What that message says.
    static juce::String notAValueMessage (int drum, int setting, const juce::String& text);

    // Everything that talks to the user: the framework's windows by default;
    // tests put their own here.
    struct Ui
    {
        std::function<void (const juce::PopupMenu&, juce::Rectangle<int> screenArea, std::function<void (int)> chosen)> showMenu;
        // Nothing when the box was cancelled.
        std::function<void (const juce::String& title, const juce::String& message, const juce::String& text,
                            std::function<void (std::optional<juce::String>)> typed)> askText;
        std::function<void (const juce::String& title, const juce::String& message)> showMessage;
    };

    Ui ui;

private:
    Ui frameworkUi();
    juce::RangedAudioParameter& parameter (int drum, int setting) const;
    void set (int drum, int setting, float value);

    juce::Component& editor;
    std::function<void()> changed;
    std::array<juce::RangedAudioParameter*, rombel::kit::valueCount> parameters {};

    struct Drag
    {
        Knob knob;
        float position = 0.0f; // 0..1 of the range, unsnapped, so that fine moves add up
        bool gestureBegun = false;
    };
    std::optional<Drag> drag;

    std::unique_ptr<juce::AlertWindow> valueBox;
    // Cleared when this goes: callbacks of windows that outlive it do nothing.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (KitEditing)
};
