#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <optional>
#include <utility>

namespace rombel_test
{
// Stands in for the desktop window that shows an editor, without a display.
// The editor sits in a window at some position; the areas it asks to repaint
// are collected as the framework hands them to the window system, and
// present() paints just those into a lasting screen image, at the desktop
// scale, the way the framework's Linux window paints them: the areas in
// physical pixels (rounded outwards), an image over their bounds with the
// areas cleared, a context clipped to them and scaled, the whole window
// painted through it, then the areas copied to the screen.
class TestWindow
{
public:
    TestWindow (juce::Component& content, float desktopScale, juce::Point<int> contentPosition = {})
        : scale (desktopScale)
    {
        window.setBounds (0, 0, contentPosition.x + content.getWidth(), contentPosition.y + content.getHeight());
        window.addAndMakeVisible (content);
        content.setTopLeftPosition (contentPosition);
        window.setVisible (true);
        window.setCachedComponentImage (new RepaintRecorder (*this));

        const auto physical = window.getLocalBounds() * scale;
        screen = juce::Image (juce::Image::ARGB, physical.getWidth(), physical.getHeight(), true,
                              juce::SoftwareImageType());
        exposeAll();
        present();
        requests = 0;
    }

    ~TestWindow()
    {
        window.setCachedComponentImage (nullptr);
        window.removeAllChildren();
    }

    // Repaint requests since the last present(), and the area they cover in
    // physical pixels.
    int repaintRequests() const { return requests; }
    const juce::RectangleList<int>& pendingArea() const { return pending; }

    // The window system asks for an area to be painted, as when a window on
    // top of it moves away.
    void expose (juce::Rectangle<int> area) { pending.add (area.getIntersection (window.getLocalBounds()) * scale); }
    void exposeAll() { expose (window.getLocalBounds()); }

    void present()
    {
        const auto physical = std::exchange (pending, {});
        requests = 0;
        const auto total = physical.getBounds();

        if (total.isEmpty())
            return;

        // One image, kept from pass to pass, that the areas are painted into
        // relative to their bounds' corner; each area is cleared first.
        if (canvas.getWidth() < total.getWidth() || canvas.getHeight() < total.getHeight())
            canvas = juce::Image (juce::Image::ARGB, total.getWidth(), total.getHeight(), true, juce::SoftwareImageType());

        auto clip = physical;
        clip.offsetAll (-total.getX(), -total.getY());

        for (const auto& r : clip)
            canvas.clear (r);

        {
            juce::LowLevelGraphicsSoftwareRenderer context (canvas, -total.getPosition(), clip);
            context.addTransform (juce::AffineTransform::scale (scale));
            juce::Graphics g (context);
            window.paintEntireComponent (g, true);
        }

        const juce::Image::BitmapData from (canvas, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData to (screen, juce::Image::BitmapData::writeOnly);

        for (const auto& r : physical)
            for (int y = r.getY(); y < r.getBottom(); ++y)
                std::memcpy (to.getPixelPointer (r.getX(), y), from.getPixelPointer (r.getX() - total.getX(), y - total.getY()),
                             (size_t) (r.getWidth() * to.pixelStride));
    }

    const juce::Image& getScreen() const { return screen; }

private:
    struct RepaintRecorder : juce::CachedComponentImage
    {
        explicit RepaintRecorder (TestWindow& w) : owner (w) {}

        void paint (juce::Graphics&) override {}
        void releaseResources() override {}

        bool invalidateAll() override { return invalidate (owner.window.getLocalBounds()); }

        bool invalidate (const juce::Rectangle<int>& area) override
        {
            ++owner.requests;
            owner.expose (area);
            return false; // the window has no parent to pass it on to
        }

        TestWindow& owner;
    };

    // The window's own background, around its content.
    struct Frame : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    };

    const float scale;
    Frame window;
    juce::Image screen, canvas;
    juce::RectangleList<int> pending;
    int requests = 0;
};

// Where two images of one size first differ, and how many pixels differ.
struct ImageDifference
{
    juce::Point<int> first;
    int pixels = 0;
};

// Pixels inside `ignored` (if any) are not compared.
inline std::optional<ImageDifference> differenceBetween (const juce::Image& a, const juce::Image& b,
                                                         juce::Rectangle<int> ignored = {})
{
    jassert (a.getBounds() == b.getBounds());
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    std::optional<ImageDifference> difference;

    for (int y = 0; y < a.getHeight(); ++y)
    {
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (a.getWidth() * da.pixelStride)) == 0)
            continue;

        for (int x = 0; x < a.getWidth(); ++x)
        {
            if (ignored.contains (x, y))
                continue;

            if (da.getPixelColour (x, y) != db.getPixelColour (x, y))
            {
                if (! difference)
                    difference = ImageDifference { { x, y }, 0 };

                ++difference->pixels;
            }
        }
    }

    return difference;
}
} // namespace rombel_test
