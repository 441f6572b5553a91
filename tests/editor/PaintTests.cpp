/*
 * Pixel tests of the editor's painting, plus checks of the pure helpers meterFill, meterColour and
 * statusText. A test changes the processor by pushing Messages, renders audio so the engine
 * applies them, lets the editor's timer tick so it reads the processor's snapshot, and then paints
 * into an image. `paintAtNextTick` and the explicit `render`/`tick`/`paint` steps follow this
 * order. The helpers in the anonymous namespace sample that image: exact colours at points,
 * bounding boxes of bright pixels, and whether any dark pixel is present. `fakeNowMs` serves as
 * the clock the editor sees, and tests advance it to step through timed effects. The last test
 * writes PNG files of typical states to ROMBEL_EDITOR_IMAGE_DIR.
 */
#include "EditorHarness.h"

#include <cmath>

using namespace rombel_test;
using Rect = juce::Rectangle<int>;

namespace
{
// These match the default layout's stepGrid and meter, as checked in the layout tests.
const Rect defaultGrid (108, 424, 814, 178);
const Rect defaultMeter (924, 166, 12, 196);

juce::Colour padBody (int instrument)
{
    const auto c = instrumentColour (instrument);
    // Each channel is scaled down and truncated by the cast. For example, 255 becomes 182.
    const auto darker = [] (juce::uint8 v) { return (juce::uint8) ((float) v * 0.71428573f); };
    return juce::Colour (darker (c.getRed()), darker (c.getGreen()), darker (c.getBlue()));
}

juce::Colour padFace (int instrument, bool lit)
{
    // The face is mixed toward white: 18 % at rest and 60 % while lit.
    return instrumentColour (instrument).interpolatedWith (white, lit ? 0.6f : 0.18f);
}

// A point well inside a button's face, clear of its centred text.
juce::Point<int> faceOf (Rect button) { return { button.getX() + 4, button.getCentreY() }; }

// Smallest box around the pixels brighter than the tempo box's ink inside `area`.
Rect brightPixelsIn (const juce::Image& image, Rect area)
{
    // The `any` flag seeds the box with the first bright pixel, so the default box at (0, 0) never
    // joins the union. When no pixel passes the 0x60 test, that empty box is returned.
    Rect box;
    bool any = false;

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);

            if (juce::jmax (c.getRed(), c.getGreen(), c.getBlue()) > 0x60)
            {
                const Rect pixel (x, y, 1, 1);
                box = any ? box.getUnion (pixel) : pixel;
                any = true;
            }
        }
    }

    return box;
}

juce::Colour brightestIn (const juce::Image& image, Rect area)
{
    // The default colour has brightness 0, and the comparison is strict. So an area with no
    // brighter pixel returns that default colour.
    juce::Colour best;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getPerceivedBrightness() > best.getPerceivedBrightness())
                best = image.getPixelAt (x, y);

    return best;
}

// The status line alone, drawn as the design describes it, on the casing.
juce::Image statusLineAsDesigned (const juce::String& text)
{
    // The image has the window's size, so regionsMatch can compare it with the editor's picture at
    // the same coordinates. The text rectangle 440, 52, 496 x 20 is the status area used by the
    // status tests.
    juce::Image image (juce::Image::ARGB, 960, 640, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (casing);
    g.setColour (juce::Colour (0xFF586058));
    g.setFont (juce::FontOptions (13.0f, juce::Font::plain));
    g.drawText (text, juce::Rectangle<float> (440.0f, 52.0f, 496.0f, 20.0f), juce::Justification::right, true);
    return image;
}

bool hasInk (const juce::Image& image, Rect area)
{
    // The test returns at the first pixel darker than mid brightness. White-on-dark content can
    // also pass this test.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getPerceivedBrightness() < 0.5f)
                return true;

    return false;
}

struct HostWithTempoOnly : juce::AudioPlayHead
{
    // Only the tempo is set. Every other PositionInfo field keeps its unset default, so the host
    // reports no transport position.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        return info;
    }
};

void savePicture (const juce::Image& image, const juce::String& name)
{
    const auto file = juce::File (ROMBEL_EDITOR_IMAGE_DIR).getChildFile (name);
    // The old file is deleted first, because juce::FileOutputStream writes after any existing
    // contents.
    file.deleteFile();
    juce::FileOutputStream out (file);
    // The ASSERT macros return only from this helper, not from the calling test.
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

void programBasicBeat (RombelProcessor& processor)
{
    // The messages are only queued here. The single render at the end lets the engine apply them
    // all in one block.
    for (int step : { 0, 6, 8, 16, 22, 24 })
        processor.pushMessage (Message::toggleStep (0, step)); // KICK

    for (int step : { 4, 12, 20, 28 })
        processor.pushMessage (Message::toggleStep (1, step)); // SNARE

    // The closed hat is on every even step, which is 16 hits.
    for (int step = 0; step < 32; step += 2)
        processor.pushMessage (Message::toggleStep (2, step)); // CL HAT

    for (int step : { 12, 28 })
        processor.pushMessage (Message::toggleStep (7, step)); // CLAP

    processor.pushMessage (Message::toggleStep (3, 14));  // OP HAT
    processor.pushMessage (Message::toggleStep (8, 0));   // CRASH
    processor.pushMessage (Message::toggleStep (6, 30));  // TOM 3
    render (processor, blockSize);
}
} // namespace

TEST (EditorPaint, DeskAroundARoundedCasing)
{
    EditorHarness h;
    const auto image = h.paint();

    // Points near the window's edges must show the desk, and points a little further in must show
    // the casing. The point at (9, 9) lies inside the casing's bounds but outside its rounded
    // corner.
    EXPECT_TRUE (colourIs (image, 2, 2, desk));
    EXPECT_TRUE (colourIs (image, 955, 320, desk));
    EXPECT_TRUE (colourIs (image, 480, 636, desk));
    EXPECT_TRUE (colourIs (image, 12, 320, casing));
    EXPECT_TRUE (colourIs (image, 945, 320, casing));
    EXPECT_TRUE (colourIs (image, 480, 625, casing));
    EXPECT_TRUE (colourIs (image, 9, 9, desk)) << "the casing's corners are rounded";
}

TEST (EditorPaint, TitleAndMakerNameAreDrawnTopLeft)
{
    EditorHarness h;
    const auto image = h.paint();

    // The first box holds the maker name above the title. The second box is the title area.
    EXPECT_TRUE (hasInk (image, { 24, 20, 200, 16 }));
    EXPECT_TRUE (hasInk (image, { 22, 34, 300, 44 }));
}

TEST (EditorPaint, TransportButtonsLightFromTheSnapshot)
{
    EditorHarness h;
    const auto l = h.layout();

    // A plug-in host's fresh loop: stopped, metronome off, quantize on.
    auto image = h.paint();
    EXPECT_TRUE (colourIs (image, faceOf (l.playButton).x, faceOf (l.playButton).y, buttonOff));
    EXPECT_TRUE (colourIs (image, faceOf (l.recButton).x, faceOf (l.recButton).y, buttonOff));
    EXPECT_TRUE (colourIs (image, faceOf (l.clearButton).x, faceOf (l.clearButton).y, buttonOff));
    EXPECT_TRUE (colourIs (image, faceOf (l.clickButton).x, faceOf (l.clickButton).y, buttonOff));
    // Quantize is the only button that starts lit.
    EXPECT_TRUE (colourIs (image, faceOf (l.quantizeButton).x, faceOf (l.quantizeButton).y, ink));

    // One render applies all three messages before the tick reads the snapshot.
    pushAndRender (h.processor, { Message::togglePlay(), Message::setMetronome (true),
                                  Message::setQuantize (false) });
    image = h.paintAtNextTick();
    EXPECT_TRUE (colourIs (image, faceOf (l.playButton).x, faceOf (l.playButton).y, ink));
    EXPECT_TRUE (colourIs (image, faceOf (l.recButton).x, faceOf (l.recButton).y, buttonOff)) << "playing is not recording";
    EXPECT_TRUE (colourIs (image, faceOf (l.clickButton).x, faceOf (l.clickButton).y, ink));
    EXPECT_TRUE (colourIs (image, faceOf (l.quantizeButton).x, faceOf (l.quantizeButton).y, buttonOff));

    pushAndRender (h.processor, { Message::toggleRecord() });
    image = h.paintAtNextTick();
    EXPECT_TRUE (colourIs (image, faceOf (l.recButton).x, faceOf (l.recButton).y, rec));
    EXPECT_TRUE (colourIs (image, faceOf (l.clearButton).x, faceOf (l.clearButton).y, buttonOff)) << "Clear never lights";

    // A second toggleRecord only ends recording; playback continues.
    pushAndRender (h.processor, { Message::toggleRecord() });
    image = h.paintAtNextTick();
    EXPECT_TRUE (colourIs (image, faceOf (l.recButton).x, faceOf (l.recButton).y, buttonOff));
    EXPECT_TRUE (colourIs (image, faceOf (l.playButton).x, faceOf (l.playButton).y, ink));
}

TEST (EditorPaint, ButtonsSitOnAWellWithAShadowBelow)
{
    EditorHarness h;
    const auto image = h.paint();

    // The well runs from x = 21 to 900 at the buttons' height, including the gaps between buttons.
    EXPECT_TRUE (colourIs (image, 21, 112, well));
    EXPECT_TRUE (colourIs (image, 125, 112, well));
    EXPECT_TRUE (colourIs (image, 800, 112, well));
    EXPECT_TRUE (colourIs (image, 900, 84, well));
    // The buttons start at y = 88, and y = 80 is still casing.
    EXPECT_TRUE (colourIs (image, 480, 80, casing)) << "the well starts 6 pixels above the buttons";
    // The Play button ends at y = 136, so y = 137 is the shadow and y = 139 is back on the well.
    EXPECT_TRUE (colourIs (image, 72, 137, edge)) << "shadow 2 pixels under the Play button";
    EXPECT_TRUE (colourIs (image, 72, 139, well));
}

TEST (EditorPaint, TempoBoxShowsCentredDigitsAndCaption)
{
    EditorHarness h;
    pushAndRender (h.processor, { Message::setBpm (128) });
    const auto image = h.paintAtNextTick();

    // (440, 90) lies in the top rim of the tempo box.
    EXPECT_TRUE (colourIs (image, 440, 90, ink));
    EXPECT_TRUE (colourIs (image, 384, 112, juce::Colour (0xFF33383B))) << "the \"-\" button";
    EXPECT_TRUE (colourIs (image, 498, 112, juce::Colour (0xFF33383B))) << "the \"+\" button";
    EXPECT_TRUE (hasInk (image, { 376, 88, 4, 40 })) << "the box is dark";

    // The search area runs from the "-" button's right edge (412) to the "+" button (470). It
    // therefore holds only the digits.
    const auto digits = brightPixelsIn (image, { 412, 96, 58, 32 });
    EXPECT_GE (digits.getX(), 416);
    EXPECT_LE (digits.getRight(), 466);
    EXPECT_NEAR (digits.getCentreX(), 441, 2);
    EXPECT_GT (digits.getWidth(), 20) << "three digits";
    const auto digitColour = brightestIn (image, digits);
    // The digits' brightest pixel must be exactly the LCD colour. The caption below is only
    // checked within a tolerance.
    EXPECT_EQ (digitColour.getARGB(), lcd.getARGB()) << digitColour.toDisplayString (true);

    // The caption area runs from the "+" button's right edge (502) to the box's right edge (552).
    const auto caption = brightPixelsIn (image, { 502, 96, 50, 32 });
    EXPECT_GE (caption.getX(), 508);
    EXPECT_LE (caption.getRight(), 548);
    EXPECT_NEAR (caption.getCentreX(), 528, 2);
    // Thin 11-pixel strokes cover no pixel fully: the brightest is close to the caption grey.
    const auto captionColour = brightestIn (image, caption);
    EXPECT_NEAR (captionColour.getRed(), bpmCaption.getRed(), 16) << captionColour.toDisplayString (true);
    EXPECT_NEAR (captionColour.getGreen(), bpmCaption.getGreen(), 16) << captionColour.toDisplayString (true);
    EXPECT_NEAR (captionColour.getBlue(), bpmCaption.getBlue(), 16) << captionColour.toDisplayString (true);
}

TEST (EditorPaint, EveryPadAtRestAndLit)
{
    EditorHarness h;
    const auto l = h.layout();

    // The pad is 92 high. The samples at +1, +88 and +90 tell face from body. The sample at +93
    // lies just outside the pad, where the shadow is.
    auto check = [&] (const juce::Image& image, bool lit)
    {
        for (int i = 0; i < 10; ++i)
        {
            SCOPED_TRACE ("instrument " + std::to_string (i) + (lit ? " lit" : " at rest"));
            const auto r = l.pads[(size_t) i];
            const int x = r.getCentreX();

            // The lit face moves 3 pixels down, uncovering the body above it.
            EXPECT_TRUE (colourIs (image, x, r.getY() + 1, lit ? padBody (i) : padFace (i, false)));
            EXPECT_TRUE (colourIs (image, x, r.getY() + 50, padFace (i, lit)));
            EXPECT_TRUE (colourIs (image, x, r.getY() + 88, lit ? padFace (i, true) : padBody (i)));
            EXPECT_TRUE (colourIs (image, x, r.getY() + 90, padBody (i)));
            EXPECT_TRUE (colourIs (image, x, r.getY() + 93, edge)) << "shadow 3 pixels under the pad";
            EXPECT_TRUE (hasInk (image, { r.getX() + 12, r.getY() + 10, 40, 18 })) << "label top left";
            EXPECT_TRUE (hasInk (image, { r.getRight() - 24, r.getBottom() - 26, 12, 14 })) << "key hint bottom right";
        }
    };

    check (h.paint(), false);

    // The hits are queued for all ten pads, then applied by one render and seen by one tick.
    for (int i = 0; i < 10; ++i)
        h.processor.pushMessage (Message::hit (i, 100));

    render (h.processor, blockSize);
    h.tick();
    check (h.paint(), true);

    // The clock does not move between the render and the first tick. The pads stay lit at 119 ms
    // on the fake clock and go dark at 120 ms.
    fakeNowMs += 119.0;
    h.tick();
    check (h.paint(), true);

    fakeNowMs += 1.0;
    h.tick();
    check (h.paint(), false);
}

TEST (EditorPaint, GridShowsStepsInInstrumentColoursAndBeatsInALighterGrey)
{
    EditorHarness h;
    // Instrument 7 lands on display row 2 and instrument 9 on row 9. The cell table below is
    // indexed by display row, not by instrument.
    pushAndRender (h.processor, { Message::toggleStep (0, 4), Message::toggleStep (0, 5),
                                  Message::toggleStep (7, 8), Message::toggleStep (9, 31) });
    const auto image = h.paintAtNextTick();

    struct Cell { int row, step; juce::Colour colour; const char* what; };
    const Cell cells[] = {
        { 0, 4, instrumentColour (0), "KICK on a beat" },
        { 0, 5, instrumentColour (0), "KICK off the beat" },
        { 0, 8, cellBeat, "empty beat" },
        { 0, 9, cellOff, "empty step" },
        { 0, 0, cellBeat, "first step" },
        { 2, 8, instrumentColour (7), "CLAP is the third row" },
        { 3, 8, cellBeat, "CL HAT row, empty" },
        { 9, 31, instrumentColour (9), "RIDE, last step" },
        { 9, 30, cellOff, "RIDE row, empty" },
    };

    for (const auto& c : cells)
    {
        const auto r = EditorLayout::stepCellIn (defaultGrid, c.row, c.step);
        EXPECT_TRUE (colourIs (image, r.getCentreX(), r.getCentreY(), c.colour)) << c.what;
        // The cell's left edge is sampled as well, so a fill that does not reach the cell's x
        // would fail.
        EXPECT_TRUE (colourIs (image, r.getX(), r.getCentreY(), c.colour)) << c.what << ", left edge";
    }

    // (513, 430) falls in the 6-pixel gap between x = 512 and 518, after step 15.
    EXPECT_TRUE (colourIs (image, 100, 610, seqBg));
    EXPECT_TRUE (colourIs (image, 513, 430, seqBg)) << "gap between the bars";

    for (int row = 0; row < 10; ++row)
    {
        // The label box spans x = 38..102, left of the grid, at each row's height.
        const auto label = EditorLayout::stepCellIn (defaultGrid, row, 0).withX (38).withWidth (64);
        const auto colour = brightestIn (image, label);
        EXPECT_GT (colour.getPerceivedBrightness(), seqBg.getPerceivedBrightness()) << "row label " << row;
    }
}

TEST (EditorPaint, StoppedEmptyLoopHasNoLoopFillAndNoPlayhead)
{
    EditorHarness h;
    const auto image = h.paint();

    // The loop bar covers y = 148..154, so y = 151 is its middle.
    EXPECT_TRUE (colourIs (image, 30, 151, well));
    EXPECT_TRUE (colourIs (image, 900, 151, well));

    // White appears in the grid only as the playhead outline. A stopped loop must therefore have
    // no white pixel there.
    for (int y = defaultGrid.getY(); y < defaultGrid.getBottom(); ++y)
        for (int x = defaultGrid.getX(); x < defaultGrid.getRight(); ++x)
            ASSERT_NE (image.getPixelAt (x, y).getARGB(), white.getARGB()) << x << ", " << y;
}

TEST (EditorPaint, HalfwayThroughTheLoopTheBarIsHalfFullAndStep16IsOutlined)
{
    EditorHarness h;
    // 100 BPM at 48 kHz moves 1/300 tick per sample: sample 115200 after the
    // first, the last one rendered, plays at tick 384.
    h.processor.pushMessage (Message::togglePlay());
    render (h.processor, 115201);
    ASSERT_FLOAT_EQ (h.processor.getSnapshot().uiPosition.load(), 384.0f);

    const auto image = h.paintAtNextTick();

    // Half of the 912-wide bar ends at 24 + 456 = 480, so x = 470 is filled and x = 490 is not.
    EXPECT_TRUE (colourIs (image, 30, 151, ink));
    EXPECT_TRUE (colourIs (image, 470, 151, ink));
    EXPECT_TRUE (colourIs (image, 490, 151, well));
    EXPECT_TRUE (colourIs (image, 900, 151, well));

    for (int row = 0; row < 10; ++row)
    {
        SCOPED_TRACE ("row " + std::to_string (row));
        const auto cell = EditorLayout::stepCellIn (defaultGrid, row, 16);
        const int midY = cell.getCentreY();

        // The outline is at least 2 pixels thick on the left and also lines the right and top
        // edges. Step 16's beat colour still shows in the middle.
        EXPECT_TRUE (colourIs (image, cell.getX(), midY, white));
        EXPECT_TRUE (colourIs (image, cell.getX() + 1, midY, white));
        EXPECT_TRUE (colourIs (image, cell.getRight() - 1, midY, white));
        EXPECT_TRUE (colourIs (image, cell.getCentreX(), cell.getY(), white));
        EXPECT_TRUE (colourIs (image, cell.getCentreX(), midY, cellBeat)) << "the cell shows through";

        const auto before = EditorLayout::stepCellIn (defaultGrid, row, 15);
        // The cell before the playhead has no outline; its left edge shows the empty-step colour.
        EXPECT_TRUE (colourIs (image, before.getX(), midY, cellOff));
    }
}

TEST (EditorPaint, LoopBarTurnsRedWhileRecording)
{
    EditorHarness h;
    h.processor.pushMessage (Message::toggleRecord());
    // Only Record is toggled, yet after 115200 samples the bar has filled to about half, in the
    // record colour.
    render (h.processor, 115200);
    const auto image = h.paintAtNextTick();

    EXPECT_TRUE (colourIs (image, 30, 151, rec));
    EXPECT_TRUE (colourIs (image, 470, 151, rec));
    EXPECT_TRUE (colourIs (image, 490, 151, well));
}

TEST (EditorPaint, HoldToClearBarGrowsAlongTheButtonsBottomEdge)
{
    EditorHarness h;
    const auto clear = h.layout().clearButton;
    const int barY = clear.getBottom() - 2;
    const double pressedAt = fakeNowMs;

    h.press (clear.getCentre());
    auto image = h.paint();
    EXPECT_TRUE (colourIs (image, 300, barY, buttonOff)) << "nothing yet at the press";

    struct Moment { double held; int width; };

    // The bar grows with the time held, across the 130-pixel button, and is truncated. For
    // example, 150 / 600 * 130 = 32.5 gives 32, and 599 ms gives 129.
    for (const auto m : { Moment { 150.0, 32 }, Moment { 300.0, 65 }, Moment { 450.0, 97 }, Moment { 599.0, 129 } })
    {
        SCOPED_TRACE (m.held);
        fakeNowMs = pressedAt + m.held;
        h.tick();
        image = h.paint();
        EXPECT_TRUE (colourIs (image, clear.getX() + m.width - 1, barY, rec));

        // Near the right end, the pixel past the bar may fall in the button's rounded corner and
        // not show buttonOff.
        if (m.width < 120) // clear of the button's rounded corner
        {
            EXPECT_TRUE (colourIs (image, clear.getX() + m.width, barY, buttonOff));
        }

        EXPECT_TRUE (colourIs (image, clear.getX() + 10, clear.getBottom() - 4, buttonOff)) << "3 pixels high";
        EXPECT_TRUE (colourIs (image, clear.getX() + 10, clear.getBottom() - 3, rec));
    }

    // The bar is gone once the clear went out.
    fakeNowMs = pressedAt;
    h.runTimerFor (600.0);
    image = h.paint();
    EXPECT_TRUE (colourIs (image, clear.getX() + 40, barY, buttonOff));

    // ... and when a hold is released early.
    h.release (clear.getCentre());
    h.press (clear.getCentre());
    fakeNowMs += 300.0;
    h.tick();
    EXPECT_TRUE (colourIs (h.paint(), clear.getX() + 40, barY, rec));
    // Releasing the mouse away from the button also removes the bar.
    h.release ({ 10, 10 });
    EXPECT_TRUE (colourIs (h.paint(), clear.getX() + 40, barY, buttonOff));
}

TEST (EditorPaint, MeterFillRisesFromTheBottomAndTurnsRedAbove095)
{
    struct Case { float level; int fillTop; juce::Colour colour; };
    // The meter spans y = 166..362, 196 high, and the fill top is truncated. For example, 0.5
    // gives 362 - 98 = 264, and 0.96 gives 166 + 7.84, which becomes 173. Levels below 0 give no
    // fill, and levels above 1 give a full meter.
    const Case cases[] = {
        { 0.0f, 362, meterGreen },  // no fill
        { -0.5f, 362, meterGreen },
        { 0.5f, 264, meterGreen },
        { 0.95f, 175, meterGreen }, // (1 - 0.95) * 196 = 9.8: the test is strictly greater
        { 0.96f, 173, rec },
        { 1.2f, 166, rec },         // full
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.level);
        const auto fill = meterFill (defaultMeter, c.level);
        EXPECT_EQ (fill, Rect (924, c.fillTop, 12, 362 - c.fillTop));
        EXPECT_EQ (meterColour (c.level).getARGB(), c.colour.getARGB());
    }
}

TEST (EditorPaint, MeterShowsTheEnginesLevel)
{
    EditorHarness h;
    auto& volume = RombelEditorProbe::volumeSlider (*h.editor);

    auto meterFillAt = [&] (float level, const juce::Image& image)
    {
        const auto fill = meterFill (defaultMeter, level);
        const auto colour = meterColour (level);
        // The sample at y = 355 lies inside any fill. The sample 6 pixels below the fill top
        // checks where the fill begins.
        EXPECT_TRUE (colourIs (image, 930, 355, colour));
        EXPECT_TRUE (colourIs (image, 930, fill.getY() + 6, colour));

        // The check above the fill runs only when the fill top is low enough that 6 pixels above
        // it is still inside the meter.
        if (fill.getY() > 180)
        {
            EXPECT_TRUE (colourIs (image, 930, fill.getY() - 6, well));
        }
    };

    EXPECT_TRUE (colourIs (h.paint(), 930, 355, well)) << "silence draws no fill";

    // The engine's level is measured, not assumed. The ASSERTs keep the quiet case within
    // 0.15..0.95 and the loud case above 0.95, so both meter colours are seen.
    volume.setValue (0.5, juce::sendNotificationSync);
    pushAndRender (h.processor, { Message::hit (0, 127) }, 2048);
    const float quiet = h.processor.getSnapshot().uiLevel.load();
    ASSERT_GT (quiet, 0.15f) << "tall enough a fill to look at";
    ASSERT_LE (quiet, 0.95f);
    meterFillAt (quiet, h.paintAtNextTick());

    volume.setValue (1.4, juce::sendNotificationSync);
    pushAndRender (h.processor, { Message::hit (0, 127), Message::hit (8, 127),
                                  Message::hit (1, 127) }, 2048);
    const float loud = h.processor.getSnapshot().uiLevel.load();
    ASSERT_GT (loud, 0.95f);
    meterFillAt (loud, h.paintAtNextTick());
}

TEST (EditorStatus, TextFollowsRecordingThenPlayingThenTheEventCount)
{
    struct Case { bool recording, playing; int events; const char* text; };
    // Recording takes precedence over playing, and playing over the count. A stopped,
    // non-recording loop with zero events gets the prompt instead.
    const Case cases[] = {
        { false, false, 0, "Hit the pads, play MIDI notes, or record a loop" },
        { false, false, 3, "3 hits in the loop" },
        { false, true, 5, "Playing (5 hits)" },
        { false, true, 0, "Playing (0 hits)" },
        { true, true, 12, "Recording - your hits are added to the loop (12)" },
        { true, false, 12, "Recording - your hits are added to the loop (12)" },
        { true, false, 0, "Recording - your hits are added to the loop (0)" },
        { false, false, 4096, "4096 hits in the loop" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (statusText (c.recording, c.playing, c.events, false), juce::String (c.text));
        // With the host-synced flag set, every text gets the same prefix.
        EXPECT_EQ (statusText (c.recording, c.playing, c.events, true),
                   "Synced to the host tempo  |  " + juce::String (c.text));
    }
}

TEST (EditorStatus, StatusLineIsDrawnRightAlignedUnderTheHeader)
{
    EditorHarness h;
    const Rect statusArea (440, 52, 496, 20);

    // The editor's picture is compared with a picture drawn by hand, over the status area only.
    EXPECT_TRUE (regionsMatch (h.paint(), statusLineAsDesigned ("Hit the pads, play MIDI notes, or record a loop"), statusArea));

    pushAndRender (h.processor, { Message::toggleStep (0, 0), Message::toggleStep (1, 4),
                                  Message::toggleStep (2, 8) });
    EXPECT_TRUE (regionsMatch (h.paintAtNextTick(), statusLineAsDesigned ("3 hits in the loop"), statusArea));
    // A near-identical text must fail, which shows the match depends on the glyphs.
    EXPECT_FALSE (regionsMatch (h.paintAtNextTick(), statusLineAsDesigned ("4 hits in the loop"), statusArea))
        << "the comparison sees the text";
}

TEST (EditorStatus, HostTempoPrefixesTheStatusLine)
{
    EditorHarness h;
    HostWithTempoOnly host;
    // The play head lives on this test's stack. It is cleared again at the end of the test.
    h.processor.setPlayHead (&host);

    h.processor.pushMessage (Message::togglePlay());

    for (int step : { 0, 4, 8, 12, 16 })
        h.processor.pushMessage (Message::toggleStep (0, step));

    render (h.processor, blockSize);
    // The host's tempo makes the processor report itself as host-synced in its snapshot.
    ASSERT_EQ (h.processor.getSnapshot().uiHostSynced.load(), 1);

    EXPECT_TRUE (regionsMatch (h.paintAtNextTick(), statusLineAsDesigned ("Synced to the host tempo  |  Playing (5 hits)"),
                               { 440, 52, 496, 20 }));
    h.processor.setPlayHead (nullptr);
}

TEST (EditorScreens, PicturesOfTypicalStatesForPeopleToLookAt)
{
    {
        EditorHarness h;
        savePicture (h.paint(), "editor-empty.png");
    }
    {
        EditorHarness h;
        programBasicBeat (h.processor);
        pushAndRender (h.processor, { Message::setMetronome (true), Message::setBpm (112),
                                      Message::togglePlay() }, 60000);
        h.tick();
        savePicture (h.paint(), "editor-playing.png");
    }
    {
        EditorHarness h;
        programBasicBeat (h.processor);
        pushAndRender (h.processor, { Message::toggleRecord() }, 30000);
        pushAndRender (h.processor, { Message::hit (5, 120), Message::hit (9, 90) }, blockSize);
        // The pad is pressed and not released, so the picture shows it held down.
        h.press (h.layout().pads[8].getCentre());
        h.tick();
        savePicture (h.paint(), "editor-recording.png");
    }
}
