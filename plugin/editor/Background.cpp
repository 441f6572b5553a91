#include "Background.h"

#include "EditorLook.h"
#include "Instruments.h"

#include <cmath>

void Background::paint (juce::Graphics& g, const juce::Array<juce::Component*>& parts)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    if (scale < 1.0f || ! juce::exactlyEqual (scale, std::round (scale)))
    {
        draw (g);
        return;
    }

    if (image.isNull() || ! juce::exactlyEqual (imageScale, scale))
    {
        imageScale = scale;
        // Opaque, so copies of it replace the window's pixels without blending.
        image = juce::Image (juce::Image::RGB, juce::roundToInt ((float) layout.width * scale),
                             juce::roundToInt ((float) layout.height * scale), false, juce::SoftwareImageType());
        juce::Graphics imageGraphics (image);
        imageGraphics.addTransform (juce::AffineTransform::scale (scale));
        draw (imageGraphics);
    }

    // Area by area: under each part, then whatever is left (the top row, or
    // what the window system asked for). The framework clips an image drawn
    // whole to everything being painted at once, at a cost that grows with
    // the image; a piece the size of a part's area is cheap.
    for (auto* part : parts)
    {
        if (! part->isVisible() || ! g.clipRegionIntersects (part->getBounds()))
            continue;

        {
            const juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (part->getBounds());
            copyInto (g);
        }

        g.excludeClipRegion (part->getBounds());
    }

    if (! g.isClipEmpty())
        copyInto (g);
}

void Background::copyInto (juce::Graphics& g) const
{
    const auto piece = (g.getClipBounds() * imageScale).getIntersection (image.getBounds());
    g.drawImageTransformed (image.getClippedImage (piece),
                            juce::AffineTransform::scale (1.0f / imageScale)
                                .translated (piece.toFloat().getTopLeft() / imageScale));
}

void Background::draw (juce::Graphics& g) const
{
    using namespace EditorLook;

    g.fillAll (desk);
    g.setColour (casing);
    fillRounded (g, layout.casing, casingCorner);

    g.setColour (well);
    fillRounded (g, layout.transportWell, wellCorner);
    fillRounded (g, layout.loopBar, loopBarCorner);
    fillRounded (g, layout.meter, meterCorner);

    g.setColour (seqBg);
    fillRounded (g, layout.sequenceArea, panelCorner);
    g.setColour (white);
    drawText (g, "Sequence", layout.sequenceTitle, panelTitleText, juce::Justification::left);
    g.setColour (sequenceHint);
    drawText (g, "Click a step to add a 16th note. Recorded hits show up here too (2 bars).", layout.sequenceTitle,
              panelHintText, juce::Justification::right);

    for (int row = 0; row < RB_INSTRUMENT_COUNT; ++row)
    {
        const int instrument = Instruments::atRow[(size_t) row];
        g.setColour (Instruments::colour (instrument));
        drawText (g, Instruments::shortName[(size_t) instrument], layout.rowLabels[(size_t) row], rowLabelText,
                  juce::Justification::centredLeft);
    }
}
