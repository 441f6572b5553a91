/*
 * Turns the Sound face's knob presses, drags, wheel steps, toggles, menu choices and typed text
 * into changes of the kit's host parameters, one parameter per drum and setting, looked up once at
 * construction into a flat array. Each change goes through set, which clamps the value and skips
 * writes that would not move the parameter, inside a begin and end gesture; a drag's gesture runs
 * from its first move to releaseKnob. Menus, text boxes and messages go through the replaceable
 * Ui. Their callbacks check the shared alive flag, so a window answering after this object is gone
 * does nothing.
 */
#include "KitEditing.h"

namespace
{
// The title of boxes and messages, and the start of the menu header: the parameter's name for this
// drum and setting.
juce::String title (int drum, int setting)
{
    return rombel::kit::parameterName (drum, setting);
}

// What to type for each setting, said in the message for text that is not a value.
juce::String whatToType (int setting)
{
    // Any setting not named here is taken as a switch.
    switch (setting)
    {
        case RB_KIT_TUNE:  return "Type semitones from -12 to +12, e.g. -3 or +2.5 st.";
        case RB_KIT_DECAY: return "Type a length from 5 to 100 %, e.g. 40 or 40 %.";
        case RB_KIT_LEVEL: return "Type a level from -60 to +6 dB, e.g. -6 or -6 dB, or off.";
        case RB_KIT_PAN:   return "Type L100 to R100, e.g. L30, C or R20.";
        default:           return "Type on or off.";
    }
}
} // namespace

KitEditing::KitEditing (juce::Component& editorToUse, RombelProcessor& processor, std::function<void()> onChange)
    : editor (editorToUse), changed (std::move (onChange))
{
    // The array is drum-major: with n settings per drum, drum d's setting s sits at d * n + s, so
    // i / n gives the drum and i % n the setting; parameter() reads it back the same way.
    for (int i = 0; i < rombel::kit::valueCount; ++i)
    {
        parameters[(size_t) i] = processor.parameters.getParameter (
            rombel::kit::parameterId (i / rombel::kit::settingCount, i % rombel::kit::settingCount));
        jassert (parameters[(size_t) i] != nullptr);
    }

    // The framework's windows are the default; tests can replace ui after construction.
    ui = frameworkUi();
}

KitEditing::~KitEditing()
{
    *alive = false;
    // Closes the gesture of a drag still held. alive is already false here, so releaseKnob does
    // not call changed from the destructor.
    releaseKnob();
}

juce::RangedAudioParameter& KitEditing::parameter (int drum, int setting) const
{
    // No range check: drum and setting must be in range, and the pointer must have been found at
    // construction.
    return *parameters[(size_t) (drum * rombel::kit::settingCount + setting)];
}

float KitEditing::value (int drum, int setting) const
{
    const auto& p = parameter (drum, setting);
    // getValue is normalised 0..1; convertFrom0to1 gives the value in the setting's own units.
    return p.convertFrom0to1 (p.getValue());
}

void KitEditing::set (int drum, int setting, float newValue)
{
    auto& p = parameter (drum, setting);
    // Clamping in the setting's own units keeps typed or stepped values past either end at that
    // end.
    const auto normalised = p.convertTo0to1 (rombel::kit::clampValue (setting, newValue));

    // A write that would not change the parameter is not sent to the host.
    if (! juce::approximatelyEqual (p.getValue(), normalised))
        p.setValueNotifyingHost (normalised);
}

//==============================================================================
void KitEditing::pressKnob (int drum, int setting)
{
    // A press while another knob is still held ends that drag and its gesture first.
    releaseKnob();
    // The drag starts at the parameter's current normalised value, with no gesture begun.
    drag = Drag { { drum, setting }, parameter (drum, setting).getValue(), false };

    if (changed != nullptr)
        changed();
}

void KitEditing::dragKnob (float pixelsUp, bool fine)
{
    // Moves without a press, or of zero pixels, do nothing and begin no gesture.
    if (! drag || juce::exactlyEqual (pixelsUp, 0.0f))
        return;

    auto& p = parameter (drag->knob.drum, drag->knob.setting);
    // dragPixels cover the whole range, dragPixels * fineFactor with fine. Example: 50 pixels up
    // adds 50 / 200 = 0.25 of the range, or 0.025 with fine; the sum is held within 0..1.
    drag->position = juce::jlimit (0.0f, 1.0f, drag->position + pixelsUp / (dragPixels * (fine ? fineFactor : 1.0f)));

    // The gesture begins with the first move: a press alone, or the presses
    // of a double-click, record nothing.
    if (! drag->gestureBegun)
    {
        p.beginChangeGesture();
        drag->gestureBegun = true;
    }

    // The round trip through the setting's units snaps to the parameter's steps, while
    // drag->position keeps the unsnapped sum, so fine moves smaller than a step still add up.
    const auto normalised = p.convertTo0to1 (p.convertFrom0to1 (drag->position));

    if (! juce::approximatelyEqual (p.getValue(), normalised))
        p.setValueNotifyingHost (normalised);

    if (changed != nullptr)
        changed();
}

void KitEditing::releaseKnob()
{
    if (! drag)
        return;

    if (drag->gestureBegun)
        parameter (drag->knob.drum, drag->knob.setting).endChangeGesture();

    drag.reset();

    // releaseKnob also runs from the destructor, where alive is already false and changed is not
    // called.
    if (changed != nullptr && *alive)
        changed();
}

std::optional<KitEditing::Knob> KitEditing::pressedKnob() const
{
    if (drag)
        return drag->knob;

    return std::nullopt;
}

//==============================================================================
float KitEditing::wheelStep (int setting, bool fine)
{
    // Settings not listed step by 1.
    float step = 0.0f;

    switch (setting)
    {
        case RB_KIT_TUNE:  step = 1.0f; break;
        case RB_KIT_DECAY: step = 5.0f; break;
        case RB_KIT_LEVEL: step = 1.0f; break;
        case RB_KIT_PAN:   step = 0.1f; break;
        default:           step = 1.0f; break;
    }

    // Example: with fine, tune steps 0.1 st, decay 0.5 %, level 0.1 dB, pan 0.01.
    return fine ? step / 10.0f : step;
}

void KitEditing::stepKnob (int drum, int setting, int steps, bool fine)
{
    if (steps == 0)
        return;

    auto& p = parameter (drum, setting);
    p.beginChangeGesture();
    // Several notches in one call are one gesture: steps 3 on decay adds 15 %, and set clamps the
    // sum.
    set (drum, setting, value (drum, setting) + (float) steps * wheelStep (setting, fine));
    p.endChangeGesture();

    if (changed != nullptr)
        changed();
}

void KitEditing::reset (int drum, int setting)
{
    auto& p = parameter (drum, setting);
    p.beginChangeGesture();
    set (drum, setting, rombel::kit::defaultValue (setting));
    p.endChangeGesture();

    if (changed != nullptr)
        changed();
}

void KitEditing::toggle (int drum, int setting)
{
    auto& p = parameter (drum, setting);
    p.beginChangeGesture();
    // Flips around 0.5: a value at or above it becomes 0, anything lower becomes 1.
    set (drum, setting, value (drum, setting) >= 0.5f ? 0.0f : 1.0f);
    p.endChangeGesture();

    if (changed != nullptr)
        changed();
}

//==============================================================================
juce::PopupMenu KitEditing::createMenu (int drum, int setting) const
{
    juce::PopupMenu menu;
    // The header shows the current value in the same text form that askForValue puts in its box.
    menu.addSectionHeader (title (drum, setting) + ": " + rombel::kit::valueText (setting, value (drum, setting)));
    menu.addItem (resetItem, "Reset");
    menu.addItem (typeValueItem, "Type a value...");
    return menu;
}

void KitEditing::showMenu (int drum, int setting, juce::Rectangle<int> editorArea)
{
    // The menu may answer after this object is gone; an expired or false flag then skips perform.
    const std::weak_ptr<bool> stillHere = alive;
    ui.showMenu (createMenu (drum, setting), editor.localAreaToGlobal (editorArea),
                 [this, stillHere, drum, setting] (int item)
                 {
                     if (! stillHere.expired() && *stillHere.lock())
                         perform (drum, setting, item);
                 });
}

void KitEditing::perform (int drum, int setting, int menuItem)
{
    // Any other item, such as 0 for a menu dismissed without a choice, does nothing.
    if (menuItem == resetItem)
        reset (drum, setting);
    else if (menuItem == typeValueItem)
        askForValue (drum, setting);
}

void KitEditing::askForValue (int drum, int setting)
{
    const std::weak_ptr<bool> stillHere = alive;
    // The box opens holding the current value as text.
    ui.askText (title (drum, setting), whatToType (setting), rombel::kit::valueText (setting, value (drum, setting)),
                [this, stillHere, drum, setting] (std::optional<juce::String> typed)
                {
                    // A cancelled box gives no text and changes nothing.
                    if (typed && ! stillHere.expired() && *stillHere.lock())
                        typeValue (drum, setting, *typed);
                });
}

juce::String KitEditing::notAValueMessage (int drum, int setting, const juce::String& text)
{
    // The typed text is trimmed before it is quoted back.
    return "\"" + text.trim() + "\" is not a " + rombel::kit::settingName (setting) + " of " + rombel::kit::drumName (drum)
         + ". " + whatToType (setting);
}

bool KitEditing::typeValue (int drum, int setting, const juce::String& text)
{
    // Text parseValueText cannot read changes nothing; a value it reads is clamped by set.
    const auto parsed = rombel::kit::parseValueText (setting, text);

    if (! parsed)
    {
        ui.showMessage (title (drum, setting), notAValueMessage (drum, setting, text));
        return false;
    }

    auto& p = parameter (drum, setting);
    p.beginChangeGesture();
    set (drum, setting, *parsed);
    p.endChangeGesture();

    if (changed != nullptr)
        changed();

    return true;
}

//==============================================================================
KitEditing::Ui KitEditing::frameworkUi()
{
    Ui u;

    u.showMenu = [this] (const juce::PopupMenu& menu, juce::Rectangle<int> area, std::function<void (int)> chosen)
    {
        // showMenuAsync is called on a copy because the menu arrives const.
        juce::PopupMenu shown (menu);
        shown.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (area).withTargetComponent (&editor),
                             std::move (chosen));
    };

    u.askText = [this] (const juce::String& boxTitle, const juce::String& message, const juce::String& text,
                        std::function<void (std::optional<juce::String>)> typed)
    {
        // Held in valueBox so it lives until its modal callback runs; a new request replaces any
        // earlier box.
        valueBox = std::make_unique<juce::AlertWindow> (boxTitle, message, juce::MessageBoxIconType::NoIcon, &editor);
        valueBox->addTextEditor ("value", text);
        valueBox->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
        valueBox->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

        if (auto* field = valueBox->getTextEditor ("value"))
            field->selectAll();

        const std::weak_ptr<bool> stillHere = alive;
        valueBox->enterModalState (true, juce::ModalCallbackFunction::create ([this, typed, stillHere] (int button)
        {
            if (stillHere.expired() || ! *stillHere.lock())
                return;

            const auto typedText = valueBox->getTextEditorContents ("value");
            // Button 1 is OK (also Return) and passes the text; 0 is Cancel (also Escape) and
            // passes nothing.
            typed (button == 1 ? std::optional<juce::String> (typedText) : std::nullopt);
        }));
    };

    u.showMessage = [this] (const juce::String& boxTitle, const juce::String& message)
    {
        // No callback: the message only informs, and closing it does nothing.
        juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                          .withIconType (juce::MessageBoxIconType::WarningIcon)
                                          .withTitle (boxTitle)
                                          .withMessage (message)
                                          .withButton ("OK")
                                          .withAssociatedComponent (&editor),
                                      nullptr);
    };

    return u;
}
