#include "HostHarness.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>

namespace
{
// A bare X server without a window manager lacks the ICCCM and EWMH atoms
// that JUCE looks up without creating; its window set-up then sends them as
// None, and outside a JUCE application Xlib ends the process on the BadAtom
// error. Create them as a window manager would, and keep the connection so
// that the server keeps them.
Display* internWindowManagerAtoms()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return nullptr;

    auto* display = XOpenDisplay (nullptr);

    if (display != nullptr)
        for (const auto* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_STATE", "WM_CHANGE_STATE",
                                  "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN",
                                  "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
                                  "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_MOVERESIZE", "_NET_FRAME_EXTENTS",
                                  "_NET_WORKAREA", "_MOTIF_WM_HINTS" })
            XInternAtom (display, name, False);

    return display;
}
} // namespace

// Usage: rombel_host_tests --vst3=<bundle.vst3> --lv2=<bundle.lv2>
//                          [--layout=<editor-layout.json>] [gtest flags]
// The layout is where the tests that click into the editor find its controls.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    juce::String vst3, lv2, layout;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        if (arg.startsWith ("--vst3="))
            vst3 = arg.fromFirstOccurrenceOf ("=", false, false);
        else if (arg.startsWith ("--lv2="))
            lv2 = arg.fromFirstOccurrenceOf ("=", false, false);
        else if (arg.startsWith ("--layout="))
            layout = arg.fromFirstOccurrenceOf ("=", false, false);
    }

    if (vst3.isEmpty() || lv2.isEmpty())
    {
        std::fprintf (stderr, "usage: %s --vst3=<bundle> --lv2=<bundle> [--layout=<editor-layout.json>] [gtest flags]\n",
                      argv[0]);
        return 2;
    }

    if (layout.isNotEmpty() && ! host::loadEditorLayout (juce::File (layout)))
    {
        std::fprintf (stderr, "%s: no editor layout in %s\n", argv[0], layout.toRawUTF8());
        return 2;
    }

    host::setBundles (vst3, lv2);
    auto* display = internWindowManagerAtoms();

    int result = 0;
    {
        // This thread is the host's message thread, as in a DAW.
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
        host::releaseFormats();
    }
    if (display != nullptr)
        XCloseDisplay (display);

    return result;
}
