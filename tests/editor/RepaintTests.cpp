// The editor repaints only what changed, and what the window then shows is,
// pixel for pixel, what one full paint of the whole window shows for the same
// snapshot and time (ReferenceEditor keeps that full paint), at every tick.
#include "EditorHarness.h"
#include "ReferenceEditor.h"
#include "TestWindow.h"

#include <functional>
#include <string>
#include <vector>

using namespace rombel_test;
using Snapshot = RombelProcessor::Snapshot;

namespace
{
// The editor and the reference, in two windows at the same place and desktop
// scale, showing one snapshot that the test writes by hand.
struct Twins
{
    // The face switcher's rectangle is moved by the window's position, scaled into physical pixels
    // and rounded outward. At scale 1.5, an edge at logical 7 lands on 10.5 and the container
    // starts at pixel 10. A pixel the switcher only partly covers is therefore never compared.
    Twins (float scale, juce::Point<int> position)
        : reference (harness.processor, snapshot, &fakeNow)
    {
        // The reference is the window before it had two faces: it does not
        // draw the face switcher, the one thing the Pads face adds. Only the
        // switcher's own rectangle is left out of the comparison (in the
        // screens' physical pixels); every other pixel must match.
        switcher = ((harness.layout().faceSwitcher + position).toFloat() * scale).getSmallestIntegerContainer();
        // From here both components read this one hand-written snapshot. It is the test's first
        // tick that brings the editor onto it, in place of the processor's own.
        RombelEditorProbe::useSnapshot (*harness.editor, snapshot);
        window = std::make_unique<TestWindow> (*harness.editor, scale, position);
        referenceWindow = std::make_unique<TestWindow> (reference, scale, position);
    }

    // Both windows are closed while the editor and the reference they show still exist, the
    // editor's window first. Left to member order, destruction would run in reverse declaration
    // order and close the reference's window first.
    ~Twins()
    {
        window.reset();
        referenceWindow.reset();
    }

    // Each input reaches both in the same order and at the same logical point. The harness drives
    // the editor its own way, while the reference gets a hand-built event.
    void press (juce::Point<int> p)
    {
        harness.press (p);
        reference.mouseDown (mouseEventAt (p));
    }

    void release (juce::Point<int> p)
    {
        harness.release (p);
        reference.mouseUp (mouseEventAt (p));
    }

    // The pointer moves to a point of the window, or leaves it.
    void move (juce::Point<int> p)
    {
        harness.moveTo (p);
        reference.mouseMove (mouseEventAt (p));
    }

    // The reference's exit event is placed at (-10, -10), a point outside the window.
    void leave()
    {
        harness.moveOut();
        reference.mouseExit (mouseEventAt ({ -10, -10 }));
    }

    // A MIDI file is dragged over the window, and away again.
    void fileOver (bool over)
    {
        // One path ending in .mid serves both calls. The editor's enter call also gets a point
        // inside the window, while the reference's calls take no arguments.
        const juce::StringArray files { "/tmp/groove.mid" };

        if (over)
        {
            harness.editor->fileDragEnter (files, 400, 300);
            reference.fileDragEnter();
        }
        else
        {
            harness.editor->fileDragExit (files);
            reference.fileDragExit();
        }
    }

    // The app's audio device stops, or runs again.
    void audio (bool running) { harness.processor.setAudioDeviceRunning (running); }

    void key (juce::juce_wchar text)
    {
        // The key code is the upper-case letter and the text character is the one given. So 'l'
        // becomes code 'L' with text 'l', as a typed lower-case key arrives.
        const juce::KeyPress k ((int) juce::CharacterFunctions::toUpperCase (text), {}, text);
        harness.editor->keyPressed (k);
        reference.keyPressed (k);
    }

    // Builds an event at p from the desktop's main mouse source, with one click and the current
    // time. The reference is both the event and the originating component, and only the
    // reference's handlers receive these events.
    juce::MouseEvent mouseEventAt (juce::Point<int> p)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p.toFloat(), {},
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &reference,
                                 &reference, now, p.toFloat(), now, 1, false);
    }

    // The window system paints this area of both windows at once, as when a
    // window on top moves away.
    void expose (juce::Rectangle<int> area)
    {
        // Both windows get the same area exposed and are presented at once, outside the tick. That
        // is why tick() does not count this area among the editor's repaint requests.
        for (auto* w : { window.get(), referenceWindow.get() })
        {
            w->expose (area);
            w->present();
        }
    }

    // Where the screens differ, outside the face switcher.
    std::optional<ImageDifference> difference() const
    {
        // Empty when the two screens match everywhere outside the switcher. Otherwise it holds the
        // number of differing pixels and the first one, in physical pixels, as the failure
        // messages print them.
        return differenceBetween (window->getScreen(), referenceWindow->getScreen(), switcher);
    }

    // The timer's next tick in both, the reference repainting all of itself;
    // returns the editor's repaint requests, not counting what was exposed.
    int tick()
    {
        // Time moves first, by the editor timer's 25 ms, so both ticks read the same clock through
        // fakeNow. The request count is read before either window presents.
        fakeNowMs += 25.0;
        harness.tick();
        reference.tick();
        const int requests = window->repaintRequests();
        window->present();
        referenceWindow->present();
        return requests;
    }

    // Declaration order matters here. The constructor hands snapshot and harness.processor to
    // reference, so both must be built before it.
    Snapshot snapshot;
    EditorHarness harness { false };
    ReferenceEditor reference;
    std::unique_ptr<TestWindow> window, referenceWindow;
    // The face switcher's area in physical screen pixels, the only area the comparison skips.
    juce::Rectangle<int> switcher;
};

// What a frame expects of the editor's repaint requests: none, at least one, or no check at all
// where either outcome is right.
enum class Repaints
{
    nothing,
    something,
    either
};

// What happens before one tick, and whether the tick should repaint anything.
struct Frame
{
    std::string what;
    std::function<void (Twins&)> before;
    Repaints repaints = Repaints::something;
};

struct Scenario
{
    std::string name;
    std::vector<Frame> frames;
};

// Idle frames change nothing and expect no repaint request. Each still advances the clock by one
// tick, which is how flashes and holds run out.
void idle (std::vector<Frame>& frames, int ticks, const std::string& what = "nothing changes")
{
    for (int i = 0; i < ticks; ++i)
        frames.push_back ({ what, [] (Twins&) {}, Repaints::nothing });
}

// Wraps a snapshot edit as a frame. The change is copied into the lambda, so the frame stays valid
// after the caller's argument is gone.
Frame write (std::string what, std::function<void (Snapshot&)> change, Repaints repaints = Repaints::something)
{
    return { std::move (what), [change] (Twins& t) { change (t.snapshot); }, repaints };
}

// Raises one instrument's hit counter by one, as a sounding hit would. The pads light from these
// counters, so two calls between ticks reach the editor as one changed count.
void addHit (Snapshot& s, int instrument)
{
    s.uiHitCount[(size_t) instrument].store (s.uiHitCount[(size_t) instrument].load() + 1);
}

// Points in the editor's logical coordinates: one on Clear, one on the title and one on the loop
// bar.
const juce::Point<int> clearButton { 300, 112 }, onTitle { 90, 55 }, onLoopBar { 480, 151 };

std::vector<Scenario> scenarios()
{
    std::vector<Scenario> all;

    {
        // Eight ticks over an unchanged snapshot must never ask for a repaint.
        Scenario s { "stopped and idle", {} };
        idle (s.frames, 8);
        all.push_back (s);
    }
    {
        Scenario s { "playing: the playhead crosses steps and the loop wraps", {} };
        // Each mask has four bits set, so three rows give 4 + 4 + 4 = 12 steps, matching
        // uiEventCount. Starting at 730 of a 768-tick loop (32 steps of 24 ticks), the loop is
        // near its end.
        s.frames.push_back (write ("a 12-hit loop starts near its end", [] (Snapshot& n)
        {
            n.uiStepMask[RB_KICK] = 0x01010101;
            n.uiStepMask[RB_SNARE] = 0x10101010;
            n.uiStepMask[RB_OP_HAT] = 0x04040404;
            n.uiEventCount = 12;
            n.uiPlaying = 1;
            n.uiPosition = 730.0f;
        }));

        // 100 BPM moves the loop 4 ticks per timer period; a step is 24 ticks.
        for (const float position : { 734.0f, 738.0f, 742.0f, 743.99f, 744.0f, 748.0f, 752.5f, 757.0f, 761.0f,
                                      765.0f, 767.99f, 0.0f, 1.5f, 5.0f, 9.0f, 13.0f, 17.0f, 21.0f, 24.0f, 28.0f })
            s.frames.push_back (write ("position " + std::to_string (position), [position] (Snapshot& n)
            {
                // At 24 ticks a step, 743.99 is still step 30 and 744.0 is step 31, while 752.5
                // stays inside step 31. 767.99 is the loop's last moment and 0.0 its start again,
                // so the list covers crossing a step, moving within one, and the wrap.
                n.uiPosition = position;
            }));

        // Stopping must repaint once, and the three quiet ticks after it must not.
        s.frames.push_back (write ("stopped", [] (Snapshot& n) { n.uiPlaying = 0; }));
        idle (s.frames, 3);
        all.push_back (s);
    }
    {
        Scenario s { "a pad flash starts and ends", {} };
        // A counter change seen at a tick lights the pad. Four more ticks keep SNARE lit, and the
        // fifth, 125 ms after the lighting tick, unlights it.
        s.frames.push_back (write ("SNARE sounds", [] (Snapshot& n) { addHit (n, RB_SNARE); }));
        idle (s.frames, 4, "SNARE still lit");
        s.frames.push_back ({ "125 ms after: unlit", [] (Twins&) {}, Repaints::something });
        idle (s.frames, 2);
        // A press lights CLAP at the next tick, without waiting for its counter. The release then
        // changes nothing on screen.
        s.frames.push_back ({ "a press on CLAP lights it at once", [] (Twins& t) { t.press ({ 450, 212 }); } });
        s.frames.push_back ({ "and its release", [] (Twins& t) { t.release ({ 450, 212 }); }, Repaints::nothing });
        s.frames.push_back ({ "the key L lights CRASH", [] (Twins& t) { t.key ('l'); } });
        // The counter catching up on a pad the press already lit must not repaint. CLAP's flash
        // now runs from this tick, while CRASH's runs from the key. So CRASH goes out two ticks
        // before CLAP.
        s.frames.push_back (write ("CLAP's counter follows 50 ms after its press", [] (Snapshot& n) { addHit (n, RB_CLAP); },
                                   Repaints::nothing));
        idle (s.frames, 2, "both lit");
        s.frames.push_back ({ "CRASH goes out", [] (Twins&) {}, Repaints::something });
        idle (s.frames, 1, "CLAP still lit");
        s.frames.push_back ({ "then CLAP, 125 ms after its counter changed", [] (Twins&) {}, Repaints::something });
        idle (s.frames, 2);
        all.push_back (s);
    }
    {
        Scenario s { "hold to clear", {} };
        // Clear is pressed and then held. Each held frame keeps the default expectation of a
        // repaint, so the hold's display must change at every tick until it completes.
        s.frames.push_back ({ "Clear pressed", [] (Twins& t) { t.press (clearButton); } });

        for (int i = 1; i < 23; ++i)
            s.frames.push_back ({ "held " + std::to_string (25 * i) + " ms", [] (Twins&) {} });

        // Once the hold completes at 600 ms, neither the further held ticks nor the release may
        // repaint.
        s.frames.push_back ({ "600 ms: the clear goes out, the bar goes", [] (Twins&) {} });
        idle (s.frames, 2, "still held");
        s.frames.push_back ({ "released", [] (Twins& t) { t.release (clearButton); }, Repaints::nothing });
        s.frames.push_back ({ "pressed again", [] (Twins& t) { t.press (clearButton); } });
        s.frames.push_back ({ "held on", [] (Twins&) {} });
        // Releasing away from the button before the hold completes ends the hold, and that must
        // repaint.
        s.frames.push_back ({ "released early, elsewhere", [] (Twins& t) { t.release ({ 10, 10 }); } });
        idle (s.frames, 2);
        all.push_back (s);
    }
    {
        Scenario s { "the meter rises and falls", {} };

        // The levels climb past 1.0 and fall back to zero, and each of these changes is expected
        // to repaint.
        for (const float level : { 0.1f, 0.3f, 0.6f, 0.9f, 0.95f, 0.951f, 0.96f, 1.2f, 0.8f, 0.4f, 0.05f, 0.006f, 0.0f })
            s.frames.push_back (write ("level " + std::to_string (level), [level] (Snapshot& n) { n.uiLevel = level; }));

        // A level whose fill would be under a pixel must not repaint, while 0.001 must. After
        // 0.45, the value 0.451 stays within the same pixel and must not repaint either.
        s.frames.push_back (write ("a level too small to show", [] (Snapshot& n) { n.uiLevel = 1.0e-9f; }, Repaints::nothing));
        s.frames.push_back (write ("the smallest level that shows", [] (Snapshot& n) { n.uiLevel = 0.001f; }));
        s.frames.push_back (write ("level 0.45", [] (Snapshot& n) { n.uiLevel = 0.45f; }));
        s.frames.push_back (write ("a change within one pixel", [] (Snapshot& n) { n.uiLevel = 0.451f; }, Repaints::nothing));
        // A negative level after 0.45 is a visible change like any other and must repaint.
        s.frames.push_back (write ("a negative level", [] (Snapshot& n) { n.uiLevel = -0.5f; }));
        all.push_back (s);
    }
    {
        Scenario s { "the tempo and the switches change", {} };
        s.frames.push_back (write ("101 BPM", [] (Snapshot& n) { n.uiBpm = 101; }));
        s.frames.push_back (write ("240 BPM", [] (Snapshot& n) { n.uiBpm = 240; }));
        s.frames.push_back (write ("40 BPM", [] (Snapshot& n) { n.uiBpm = 40; }));
        s.frames.push_back (write ("Click off", [] (Snapshot& n) { n.uiMetronome = 0; }));
        s.frames.push_back (write ("Quantize off", [] (Snapshot& n) { n.uiQuantize = 0; }));
        s.frames.push_back (write ("Click on, Quantize on", [] (Snapshot& n) { n.uiMetronome = 1; n.uiQuantize = 1; }));
        s.frames.push_back (write ("steps switched on", [] (Snapshot& n)
        {
            n.uiStepMask[RB_CL_HAT] = 0x55555555;
            // 0x55555555 switches on every other step of the row, 16 in all. The cast mask sets
            // only the top and bottom bits, 2 steps, so 16 + 2 gives the 18 events.
            n.uiStepMask[RB_RIDE] = (int32_t) 0x80000001u;
            n.uiEventCount = 18;
        }));
        s.frames.push_back (write ("one step switched off", [] (Snapshot& n)
        {
            // Leaving only the lowest bit takes RIDE from two steps to one, and the count from 18
            // to 17.
            n.uiStepMask[RB_RIDE] = 1;
            n.uiEventCount = 17;
        }));
        idle (s.frames, 2);
        all.push_back (s);
    }
    {
        Scenario s { "recording, the count rising", {} };
        // Recording from stopped sets both flags and puts the position at the loop's start.
        s.frames.push_back (write ("Rec from stopped starts the loop", [] (Snapshot& n)
        {
            n.uiRecording = 1;
            n.uiPlaying = 1;
            n.uiPosition = 0.0f;
        }));

        for (int count = 1; count <= 6; ++count)
            s.frames.push_back (write ("hit " + std::to_string (count), [count] (Snapshot& n)
            {
                n.uiEventCount = count;
                // Each hit also moves the position on 4 ticks and sounds KICK, so the count, the
                // playhead and a pad change in the same frame.
                n.uiPosition = n.uiPosition.load() + 4.0f;
                addHit (n, RB_KICK);
            }));

        s.frames.push_back (write ("Rec off, still playing", [] (Snapshot& n) { n.uiRecording = 0; }));
        s.frames.push_back (write ("Rec on while playing", [] (Snapshot& n) { n.uiRecording = 1; }));
        s.frames.push_back (write ("Stop", [] (Snapshot& n) { n.uiRecording = 0; n.uiPlaying = 0; }));
        idle (s.frames, 1, "KICK still lit");
        // KICK's last hit came at hit 6. The three frames since, plus the idle one, make this tick
        // 125 ms after it.
        s.frames.push_back ({ "KICK goes out, 125 ms after its last hit", [] (Twins&) {} });
        idle (s.frames, 3);
        all.push_back (s);
    }
    {
        Scenario s { "the host-sync prefix", {} };
        // Setting the host flag with a tempo changes the status line's prefix and the tempo shown
        // in one frame.
        s.frames.push_back (write ("the host sets the tempo", [] (Snapshot& n) { n.uiHostSynced = 1; n.uiBpm = 120; }));
        s.frames.push_back (write ("and plays", [] (Snapshot& n) { n.uiPlaying = 1; n.uiEventCount = 5; }));
        s.frames.push_back (write ("recording", [] (Snapshot& n) { n.uiRecording = 1; n.uiEventCount = 4096; }));
        s.frames.push_back (write ("no host tempo any more", [] (Snapshot& n) { n.uiHostSynced = 0; }));
        all.push_back (s);
    }
    {
        Scenario s { "the snapshot changes faster than the timer", {} };
        // Only the last write before a tick counts. The loop ends at 196, the last multiple of 7
        // below 200, several steps on from the start.
        s.frames.push_back (write ("playing, the position jumps over several steps", [] (Snapshot& n)
        {
            n.uiPlaying = 1;

            for (float p = 0.0f; p < 200.0f; p += 7.0f)
                n.uiPosition = p;
        }));
        s.frames.push_back (write ("two hits of one instrument between ticks", [] (Snapshot& n)
        {
            addHit (n, RB_TOM_2);
            addHit (n, RB_TOM_2);
        }));
        // The flag ends where it began, and TOM 2's flash is still lit, so this frame does not
        // check the request count.
        s.frames.push_back (write ("Click off and on again between ticks", [] (Snapshot& n)
        {
            n.uiMetronome = 0;
            n.uiMetronome = 1;
        }, Repaints::either)); // TOM 2 is still lit, nothing new
        s.frames.push_back (write ("stopped and started between ticks", [] (Snapshot& n)
        {
            n.uiPlaying = 0;
            n.uiPlaying = 1;
            n.uiPosition = 500.0f;
        }));
        // The level ends at 0, its value before the frame. Any repaint here comes from something
        // else, so the count is not checked.
        s.frames.push_back (write ("the level peaks and falls back between ticks", [] (Snapshot& n)
        {
            n.uiLevel = 1.0f;
            n.uiLevel = 0.0f;
        }, Repaints::either)); // TOM 2 goes out
        all.push_back (s);
    }
    {
        Scenario s { "no audio: the device stops while the loop records, and comes back", {} };
        s.frames.push_back (write ("recording a loop, the meter lit", [] (Snapshot& n)
        {
            n.uiStepMask[RB_KICK] = 0x01010101;
            n.uiEventCount = 4;
            n.uiPlaying = 1;
            n.uiRecording = 1;
            n.uiPosition = 300.0f;
            n.uiLevel = 0.7f;
        }));
        // Only the device changes here, not the snapshot. The status line, the transport lights,
        // the bar and the meter still change, so a repaint is expected.
        s.frames.push_back ({ "the device stops: the line, Play and Rec unlit, bar and meter empty",
                              [] (Twins& t) { t.audio (false); } });
        idle (s.frames, 2, "nothing plays");
        // With the device stopped, a new position and level must not reach the screen, so this
        // tick asks for nothing.
        s.frames.push_back (write ("the snapshot's last block lands: nothing shows it", [] (Snapshot& n)
        {
            n.uiPosition = 304.0f;
            n.uiLevel = 0.6f;
        }, Repaints::nothing));
        // Keys still light their pads while the device is stopped.
        s.frames.push_back ({ "a key still lights its pad", [] (Twins& t) { t.key ('a'); } });
        idle (s.frames, 3, "KICK still lit");
        s.frames.push_back ({ "KICK goes out", [] (Twins&) {} });
        s.frames.push_back (write ("a step switched on meanwhile", [] (Snapshot& n)
        {
            n.uiStepMask[RB_SNARE] = 0x10;
            n.uiEventCount = 5;
        }));
        // The device runs again and the position moves on in the same frame, so the bar, the
        // playhead and the status line come back together.
        s.frames.push_back ({ "the device runs again, the loop plays on", [] (Twins& t)
        {
            t.audio (true);
            t.snapshot.uiPosition = 308.0f;
        } });
        s.frames.push_back (write ("position 312", [] (Snapshot& n) { n.uiPosition = 312.0f; }));
        // The device stops again, and play, record and the level are cleared in the same frame.
        s.frames.push_back ({ "and stops again, stopped", [] (Twins& t)
        {
            t.audio (false);
            t.snapshot.uiPlaying = 0;
            t.snapshot.uiRecording = 0;
            t.snapshot.uiLevel = 0.0f;
        } });
        // While the device is stopped, the no-audio line stands in place of the host-sync prefix.
        // Changing the host flag and tempo must still repaint.
        s.frames.push_back (write ("the host-sync prefix gives way to the line too", [] (Snapshot& n)
        {
            n.uiHostSynced = 1;
            n.uiBpm = 128;
        }));
        s.frames.push_back ({ "back", [] (Twins& t) { t.audio (true); } });
        idle (s.frames, 2);
        all.push_back (s);
    }
    {
        Scenario s { "the pointer on the title and the loop bar, a MIDI file over the window", {} };
        // Moving onto the title changes the hover and must repaint. Moving within it must not.
        s.frames.push_back ({ "on the title: the menu's arrow", [] (Twins& t) { t.move (onTitle); } });
        s.frames.push_back ({ "moving on it", [] (Twins& t) { t.move ({ 300, 30 }); }, Repaints::nothing });
        // A press and release on the title open the menu through the editor, yet the window must
        // not repaint.
        s.frames.push_back ({ "a press there opens the menu, the window stays", [] (Twins& t)
        {
            t.press (onTitle);
            t.release (onTitle);
        }, Repaints::nothing });
        // At (100, 79), just below the title's text, the pointer counts as off the title, so the
        // hover mark goes and a repaint is expected.
        s.frames.push_back ({ "just past the title's lines", [] (Twins& t) { t.move ({ 100, 79 }); } });
        s.frames.push_back (write ("playing", [] (Snapshot& n)
        {
            n.uiPlaying = 1;
            n.uiPosition = 100.0f;
            n.uiStepMask[RB_CLAP] = 0x00FF00FF;
            n.uiEventCount = 16;
        }));
        // The pointer reaches the bar in the same frame as the position moves on, so the outline,
        // the hint and the playhead change together.
        s.frames.push_back ({ "on the loop bar: outlined, with its hint", [] (Twins& t)
        {
            t.move (onLoopBar);
            t.snapshot.uiPosition = 104.0f;
        } });

        for (const float position : { 108.0f, 112.0f, 116.0f })
            s.frames.push_back (write ("position " + std::to_string (position), [position] (Snapshot& n)
            {
                n.uiPosition = position;
            }));

        s.frames.push_back ({ "recording under the pointer", [] (Twins& t)
        {
            t.snapshot.uiRecording = 1;
            t.snapshot.uiPosition = 120.0f;
        } });
        // The point is above the bar but still within the area that counts as the bar, so the
        // hover stays and nothing repaints.
        s.frames.push_back ({ "just above the bar, still within reach", [] (Twins& t) { t.move ({ 60, 141 }); },
                              Repaints::nothing });
        s.frames.push_back ({ "onto Quantize", [] (Twins& t)
        {
            t.move ({ 700, 112 });
            t.snapshot.uiPosition = 124.0f;
        } });
        // The pointer goes back onto the bar and then out of the window in one frame, so the tick
        // sees only that it left.
        s.frames.push_back ({ "out of the window", [] (Twins& t)
        {
            t.move (onLoopBar);
            t.leave();
        } });
        // Dragging a file over the window and moving the position in one frame.
        s.frames.push_back ({ "a MIDI file dragged over the window", [] (Twins& t)
        {
            t.fileOver (true);
            t.snapshot.uiPosition = 128.0f;
        } });

        for (const float position : { 132.0f, 136.0f })
            s.frames.push_back (write ("position " + std::to_string (position), [position] (Snapshot& n)
            {
                n.uiPosition = position;
                // The level follows the position: 132 / 200 = 0.66, then 136 / 200 = 0.68.
                n.uiLevel = position / 200.0f;
            }));

        // A hit while the file is over the window still flashes RIDE's pad.
        s.frames.push_back ({ "a pad flashes under it", [] (Twins& t) { addHit (t.snapshot, RB_RIDE); } });
        s.frames.push_back ({ "the file is taken away", [] (Twins& t) { t.fileOver (false); } });
        s.frames.push_back ({ "dragged over again, on the title", [] (Twins& t)
        {
            // The pointer reaches the title and the file arrives in the same frame, so the hover
            // and the drag state change together.
            t.move (onTitle);
            t.fileOver (true);
        } });
        s.frames.push_back ({ "and dropped", [] (Twins& t)
        {
            // The drop ends the drag and the pointer leaves; playback, recording and the level are
            // cleared in the same tick.
            t.fileOver (false);
            t.leave();
            t.snapshot.uiPlaying = 0;
            t.snapshot.uiRecording = 0;
            t.snapshot.uiLevel = 0.0f;
        } });
        idle (s.frames, 1, "RIDE still lit");
        s.frames.push_back ({ "RIDE goes out", [] (Twins&) {} });
        idle (s.frames, 2);
        all.push_back (s);
    }
    {
        Scenario s { "the window is covered and uncovered", {} };
        // The exposed area is painted and presented outside the tick, so the tick that follows has
        // nothing to add.
        s.frames.push_back ({ "uncovered whole while stopped", [] (Twins& t) { t.expose ({ 0, 0, 2000, 2000 }); }, Repaints::nothing });
        s.frames.push_back ({ "uncovered across the pads and the grid: painted again at the tick",
                              [] (Twins& t) { t.expose ({ 300, 200, 333, 300 }); } });
        idle (s.frames, 2);
        s.frames.push_back (write ("playing", [] (Snapshot& n) { n.uiPlaying = 1; n.uiPosition = 100.0f; }));
        s.frames.push_back ({ "uncovered whole while playing", [] (Twins& t)
        {
            t.snapshot.uiPosition = 104.0f;
            t.expose ({ 0, 0, 2000, 2000 });
        } });
        s.frames.push_back ({ "a sliver over the status line and the buttons", [] (Twins& t)
        {
            t.snapshot.uiPosition = 108.0f;
            // A sliver from (101, 41), 700 wide and 57 high, is exposed while the position moves
            // on in the same frame.
            t.expose ({ 101, 41, 700, 57 });
        } });
        all.push_back (s);
    }

    return all;
}

struct Display
{
    float scale;
    juce::Point<int> editorPosition;
};

// Both screens as PNG files beside the test's other pictures, for a look at a difference.
void saveScreens (const Twins& twins, const std::string& name)
{
    // Writes <name>-editor.png and <name>-full-paint.png into the image directory. Any old file is
    // deleted first, since a juce::FileOutputStream on an existing file writes after its old
    // bytes.
    for (const auto& [image, suffix] : { std::pair (&twins.window->getScreen(), "editor"),
                                         std::pair (&twins.referenceWindow->getScreen(), "full-paint") })
    {
        const auto file = juce::File (ROMBEL_EDITOR_IMAGE_DIR).getChildFile (juce::String (name) + "-" + suffix + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (*image, out);
    }
}

std::string describe (const Display& d)
{
    return "scale " + std::to_string (d.scale) + ", editor at " + d.editorPosition.toString().toStdString();
}

// Google Test's printing hook for Display, so a failing parameter prints as its describe() text.
void PrintTo (const Display& d, std::ostream* os)
{
    *os << describe (d);
}

class EditorRepaint : public ::testing::TestWithParam<Display>
{
};

// Every scenario runs at each display. The last one places the editor at (1, 27) at scale 1.5,
// which puts its origin on the half pixels 1.5 and 40.5.
const Display displays[] = {
    { 1.0f, {} },
    { 1.5f, {} },
    { 2.0f, {} },
    // As the standalone app places the editor, under its title bar.
    { 1.5f, { 1, 27 } },
};
} // namespace

TEST_P (EditorRepaint, EveryTickShowsExactlyWhatAFullPaintShows)
{
    // Each scenario builds fresh twins. The scenario ends at the first frame whose screens differ,
    // after both screens are saved for a look.
    for (const auto& scenario : scenarios())
    {
        SCOPED_TRACE (scenario.name + ", " + describe (GetParam()));
        Twins twins (GetParam().scale, GetParam().editorPosition);

        // The first tick takes the hand-written snapshot over from the processor's.
        twins.tick();
        const auto first = twins.difference();

        if (first)
            saveScreens (twins, "repaint-difference");

        // first is only dereferenced in the message, and the message is only built when the
        // assertion fails, that is, when first holds a value.
        ASSERT_FALSE (first) << "the editor's first tick: " << first->pixels << " pixels differ, the first at physical pixel "
                             << first->first.toString();

        for (size_t i = 0; i < scenario.frames.size(); ++i)
        {
            const auto& frame = scenario.frames[i];
            SCOPED_TRACE ("frame " + std::to_string (i + 1) + ": " + frame.what);

            // The frame's action runs before the tick, so the tick shows how the editor handled
            // that change.
            frame.before (twins);
            const int requests = twins.tick();
            const auto difference = twins.difference();

            if (difference)
                saveScreens (twins, "repaint-difference");

            ASSERT_FALSE (difference) << difference->pixels << " pixels differ, the first at physical pixel "
                                      << difference->first.toString();

            // Repaints::either matches neither branch, so no check is made on the count.
            if (frame.repaints == Repaints::nothing)
            {
                EXPECT_EQ (requests, 0) << "nothing changed, yet the editor asked for repaints";
            }
            else if (frame.repaints == Repaints::something)
            {
                EXPECT_GT (requests, 0) << "something changed, yet the editor asked for no repaint";
            }
        }
    }
}

// Each name is the scale in hundredths plus a suffix when the editor is offset. Scale 1.5 at (1,
// 27) gives Scale150UnderATitleBar, which keeps it apart from plain Scale150.
INSTANTIATE_TEST_SUITE_P (AtDesktopScales, EditorRepaint, ::testing::ValuesIn (displays),
                          [] (const ::testing::TestParamInfo<Display>& param)
                          {
                              const auto& d = param.param;
                              return "Scale" + std::to_string ((int) (d.scale * 100.0f))
                                   + (d.editorPosition.isOrigin() ? "" : "UnderATitleBar");
                          });

// Moving from 20 to 24.5 at 24 ticks a step takes the playhead from step 0 into step 1. The level
// of 0.3 and a KICK hit change the meter and the pad in the same tick.
TEST (EditorRepaint, APlayingTickRepaintsOnlyTheLoopBarMeterPlayheadAndLightingPad)
{
    Twins twins (1.0f, {});
    twins.snapshot.uiPlaying = 1;
    twins.snapshot.uiEventCount = 4;
    twins.snapshot.uiStepMask[RB_KICK] = 0x01010101;
    twins.snapshot.uiPosition = 20.0f;
    twins.tick();

    // The playhead moves from step 0 to step 1 as the kick sounds.
    twins.snapshot.uiPosition = 24.5f;
    twins.snapshot.uiLevel = 0.3f;
    addHit (twins.snapshot, RB_KICK);
    // The clock and the editor's tick move without twins.tick(), so no window presents and the
    // pending area can still be read.
    fakeNowMs += 25.0;
    twins.harness.tick();

    const auto& l = twins.harness.layout();
    // The kick pad is counted together with its shadow, since lighting the pad changes both.
    const auto kickPad = l.pads[RB_KICK].getUnion (EditorLayout::padShadow (l.pads[RB_KICK]));
    // Every repaint takes in the editor's top row too, where only the desk is.
    juce::RectangleList<int> allowed (juce::Rectangle<int> (0, 0, 960, 1));

    // Each allowed part is grown by the clip margin, the slack a repaint may take around a part.
    for (const auto r : { l.loopBar, l.meter, l.stepColumn (0), l.stepColumn (1), kickPad })
        allowed.add (r.expanded (EditorPart::clipMargin));

    // Whatever part of the pending area lies outside the allowed rectangles must be empty.
    const auto dirty = twins.window->pendingArea();
    juce::RectangleList<int> outside (dirty);
    outside.subtract (allowed);
    EXPECT_TRUE (outside.isEmpty()) << "repainted outside its parts: " << outside.getBounds().toString();

    for (const auto r : { l.loopBar, l.meter, l.stepColumn (0), l.stepColumn (1), kickPad })
        EXPECT_TRUE (dirty.intersects (r)) << r.toString() << " not repainted";

    // Sums the pending rectangles' areas. The total must stay below a tenth of the 960 by 640
    // window, that is, 61,440 pixels.
    long area = 0;

    for (const auto& r : dirty)
        area += (long) r.getWidth() * r.getHeight();

    EXPECT_LT (area, 960L * 640L / 10) << "a tick repaints a small part of the window";
}
