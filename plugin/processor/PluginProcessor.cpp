#include "PluginProcessor.h"
#include "PluginEditor.h"

#include "KitSettings.h"
#include "LoopBank.h"
#include "LoopFile.h"

#include <algorithm>

namespace
{
// How often a host is told, at most, that the loop changed.
constexpr int hostNoticePeriodMs = 100;

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { rombel::state::volumeId, 1 },
                                                             "Volume",
                                                             juce::NormalisableRange<float> (0.0f, rombel::state::maxVolume, 0.01f),
                                                             rombel::state::defaultVolume));

    // The kit after the volume, drum by drum: hosts that list parameters by
    // index keep the volume where it always was.
    for (int drum = 0; drum < rombel::kit::drumCount; ++drum)
    {
        for (int setting = 0; setting < rombel::kit::settingCount; ++setting)
        {
            const juce::ParameterID id { rombel::kit::parameterId (drum, setting), 1 };
            const auto name = rombel::kit::parameterName (drum, setting);

            if (rombel::kit::isSwitch (setting))
            {
                layout.add (std::make_unique<juce::AudioParameterBool> (
                    id, name, false,
                    juce::AudioParameterBoolAttributes()
                        .withStringFromValueFunction ([] (bool on, int) { return juce::String (on ? "on" : "off"); })
                        .withValueFromStringFunction ([setting] (const juce::String& text)
                                                      { return rombel::kit::parseValueText (setting, text).value_or (0.0f) >= 0.5f; })));
                continue;
            }

            layout.add (std::make_unique<juce::AudioParameterFloat> (
                id, name, rombel::kit::range (setting), rombel::kit::defaultValue (setting),
                juce::AudioParameterFloatAttributes()
                    .withStringFromValueFunction ([setting] (float value, int) { return rombel::kit::valueText (setting, value); })
                    .withValueFromStringFunction ([setting] (const juce::String& text)
                                                  { return rombel::kit::parseValueText (setting, text)
                                                        .value_or (rombel::kit::defaultValue (setting)); })));
        }
    }

    // The groove last: indices of the parameters before stay as they were.
    const auto percent = [] (float fallback, juce::String (*text) (float))
    {
        return juce::AudioParameterFloatAttributes()
            .withStringFromValueFunction ([text] (float value, int) { return text (value); })
            .withValueFromStringFunction ([fallback] (const juce::String& t) { return rombel::groove::parsePercent (t).value_or (fallback); })
            .withLabel ("%");
    };
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { rombel::groove::swingId, 1 }, "Swing",
        juce::NormalisableRange<float> (RB_SWING_MIN, RB_SWING_MAX), RB_SWING_DEFAULT,
        percent (RB_SWING_DEFAULT, rombel::groove::swingText)));
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { rombel::groove::humanizeId, 1 }, "Humanize",
        juce::NormalisableRange<float> (RB_HUMANIZE_MIN, RB_HUMANIZE_MAX), RB_HUMANIZE_DEFAULT,
        percent (RB_HUMANIZE_DEFAULT, rombel::groove::humanizeText)));

    return layout;
}


// The bank beside the pattern: the "Bank" block of the parameter tree holds
// the patterns' names while the plug-in runs, and in a saved state the
// engine's bank blob too. A Loop over the tree reads and writes both as the
// files do (see LoopFile.h).
rombel::Loop loopOver (const juce::ValueTree& tree)
{
    rombel::Loop loop;
    loop.parameters = tree; // the same tree, not a copy
    return loop;
}
} // namespace

// The main output, then one stereo output per drum, off until a host or the
// musician turns them on.
juce::AudioProcessor::BusesProperties RombelProcessor::createBuses()
{
    auto buses = BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true);

    for (int drum = 0; drum < rombel::kit::drumCount; ++drum)
        buses = buses.withOutput (rombel::kit::drumName (drum), juce::AudioChannelSet::stereo(), false);

    return buses;
}
//==============================================================================
RombelProcessor::RombelProcessor()
    : AudioProcessor (createBuses()),
      parameters (*this, nullptr, rombel::state::rootType, createParameterLayout())
{
    volumeValue = parameters.getRawParameterValue (rombel::state::volumeId);

    for (int i = 0; i < rombel::kit::valueCount; ++i)
        kitValues[(size_t) i] = parameters.getRawParameterValue (rombel::kit::parameterId (i / rombel::kit::settingCount,
                                                                                          i % rombel::kit::settingCount));

    swingValue = parameters.getRawParameterValue (rombel::groove::swingId);
    humanizeValue = parameters.getRawParameterValue (rombel::groove::humanizeId);
    rombel::groove::toParameters (rombel::groove::Settings {}, parameters.state);

    // The audio thread resizes these within this capacity, so it never allocates.
    savedPattern.reserve ((size_t) RB_PATTERN_MAX_BYTES);
    pendingPattern.reserve ((size_t) RB_PATTERN_MAX_BYTES);
    savedBank.reserve ((size_t) RB_BANK_MAX_BYTES);
    pendingBank.reserve ((size_t) RB_BANK_MAX_BYTES);
    freshBank.reserve ((size_t) RB_BANK_MAX_BYTES);
    freshPattern.reserve ((size_t) RB_PATTERN_MAX_BYTES);

    // The parameter's own listener list, not the parameter state's: that one
    // allocates on the first change it passes on from the audio thread.
    for (auto* parameter : getParameters())
        parameter->addListener (this);

    // A host hears of loop edits from the message thread, never from the
    // audio thread; the standalone app watches getStateVersion itself.
    if (wrapperType != wrapperType_Standalone)
        startTimer (hostNoticePeriodMs);

    // The app's drum outputs are its audio device's (its JACK ports), not buses.
    if (wrapperType == wrapperType_Standalone)
        setDrumPortTap (&appDrumPortTap);
}

RombelProcessor::~RombelProcessor()
{
    stopTimer();
    for (auto* parameter : getParameters())
        parameter->removeListener (this);
    engine.reset();
}

//==============================================================================
const juce::String RombelProcessor::getName() const { return "velmora Rombel"; }
double RombelProcessor::getTailLengthSeconds() const { return 2.0; }
bool RombelProcessor::acceptsMidi() const { return true; }
bool RombelProcessor::producesMidi() const { return false; }
bool RombelProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* RombelProcessor::createEditor() { return new RombelEditor (*this); }
bool RombelProcessor::hasEditor() const { return true; }

int RombelProcessor::getNumPrograms() { return 1; }
int RombelProcessor::getCurrentProgram() { return 0; }
void RombelProcessor::setCurrentProgram (int) {}
const juce::String RombelProcessor::getProgramName (int) { return {}; }
void RombelProcessor::changeProgramName (int, const juce::String&) {}

void RombelProcessor::releaseResources() {}

bool RombelProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    // Each drum's output is stereo or off; a layout of the main output alone
    // (the app's, or a host's that knows one output) leaves them all off.
    for (int bus = 1; bus < layouts.outputBuses.size(); ++bus)
    {
        const auto& drum = layouts.getChannelSet (false, bus);

        if (! drum.isDisabled() && drum != juce::AudioChannelSet::stereo())
            return false;
    }

    return true;
}

//==============================================================================
void RombelProcessor::prepareToPlay (double sampleRate, int)
{
    if (engine != nullptr && std::abs (rb_sample_rate (engine.get()) - sampleRate) < 0.5)
        return;

    std::vector<uint8_t> carried, carriedBank;
    // A restored pattern the new engine rejects must not cost the loop the old
    // engine was playing: keep that loop to fall back on.
    std::vector<uint8_t> fallback;

    const auto saveEngine = [this] (std::vector<uint8_t>& into)
    {
        into.assign ((size_t) RB_PATTERN_MAX_BYTES, 0);
        into.resize (rb_save (engine.get(), into.data(), into.size()));
    };

    {
        const juce::SpinLock::ScopedLockType lock (stateLock);

        // The bank first: the pattern is loaded over its current one. A state
        // that held the pattern alone, with a pattern the engine rejects,
        // keeps the old engine's bank as it keeps its loop.
        if (hasPendingBank && ! (pendingStateKeepsTheLoop() && engine != nullptr))
        {
            carriedBank = pendingBank;
            hasPendingBank = false;
        }
        else if (engine != nullptr)
        {
            hasPendingBank = false;
            carriedBank.assign (rb_save_bank (engine.get(), nullptr, 0), 0);
            rb_save_bank (engine.get(), carriedBank.data(), carriedBank.size());
        }
        else
        {
            carriedBank = savedBank;
        }

        if (hasPendingPattern)
        {
            carried = pendingPattern;
            hasPendingPattern = false;

            if (engine != nullptr)
                saveEngine (fallback);
        }
        else if (engine != nullptr)
        {
            saveEngine (carried);
        }
        else
        {
            carried = savedPattern;
        }
    }

    engine.reset();
    engine.reset (rb_create (sampleRate));

    if (engine == nullptr)
    {
        // No engine at this rate: savedPattern is what the next acceptable
        // rate carries, so it must hold the freshest pattern, which may be
        // newer than the last block managed to copy.
        if (! carried.empty() || ! carriedBank.empty())
        {
            const juce::SpinLock::ScopedLockType lock (stateLock);

            if (! carried.empty())
                savedPattern.assign (carried.begin(), carried.end());

            if (! carriedBank.empty())
                savedBank.assign (carriedBank.begin(), carriedBank.end());
        }

        return;
    }

    if (! carriedBank.empty())
        rb_load_bank (engine.get(), carriedBank.data(), carriedBank.size());

    if (! carried.empty())
    {
        if (rb_load (engine.get(), carried.data(), carried.size()) == 0 && ! fallback.empty())
            rb_load (engine.get(), fallback.data(), fallback.size());
    }
    else if (wrapperType != wrapperType_Standalone)
    {
        // A fresh loop in a host starts quiet; the standalone app keeps its click.
        rb_set_metronome (engine.get(), 0);
    }

    // The new engine's loop is what a save returns from now on; carrying it
    // across is not an edit.
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        writeSavedPattern();
        writeSavedBank();
    }

    publishSnapshot();
}

//==============================================================================
void RombelProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    if (engine == nullptr)
    {
        buffer.clear();
        processedBlocks.fetch_add (1, std::memory_order_release);
        return;
    }

    auto* const rb = engine.get();

    {
        const juce::SpinLock::ScopedTryLockType lock (stateLock);

        // A restored bank goes in before the pattern restored with it, which
        // replaces its current pattern. A state that held the pattern alone
        // and a pattern the engine rejects change nothing at all: the loop
        // that plays goes on, with its bank.
        if (lock.isLocked() && hasPendingBank)
        {
            hasPendingBank = false;

            if (! pendingStateKeepsTheLoop())
                rb_load_bank (rb, pendingBank.data(), pendingBank.size());

            writeSavedBank();
        }

        if (lock.isLocked() && hasPendingPattern)
        {
            hasPendingPattern = false;

            // A rejected pattern leaves the engine's loop playing; savedPattern
            // holds the rejected bytes, so copy the loop back at once or the
            // next save would store something the user never heard. An
            // accepted one is copied at once too, so that taking it is not
            // mistaken for an edit at the end of the block.
            rb_load (rb, pendingPattern.data(), pendingPattern.size());
            writeSavedPattern();
            writeSavedBank(); // the bank holds the current pattern too
        }
    }

    applyWaitingMessages();

    HostTransport::Sync host;

    // The standalone wrapper's play head is the app's own clock, not a host transport.
    if (wrapperType != wrapperType_Standalone)
    {
        auto* const hostPlayHead = getPlayHead();
        host = hostTransport.next (hostPlayHead != nullptr ? hostPlayHead->getPosition() : juce::nullopt,
                                   buffer.getNumSamples(), rb_sample_rate (rb), (double) rb_bpm (rb));
    }

    rb_host_sync (rb, host.playing ? 1 : 0, host.ppq, host.bpm);
    rb_set_volume (rb, volumeValue->load());
    applyKit();
    rb_set_swing (rb, swingValue->load (std::memory_order_relaxed));
    rb_set_humanize (rb, humanizeValue->load (std::memory_order_relaxed));
    rb_set_count_in (rb, countIn.load (std::memory_order_relaxed) ? 1 : 0);

    const auto numSamples = buffer.getNumSamples();
    auto main = getBusBuffer (buffer, false, 0);
    float* const left = main.getNumChannels() > 0 ? main.getWritePointer (0) : nullptr;
    float* const right = main.getNumChannels() > 1 ? main.getWritePointer (1) : nullptr;

    // The drums' outputs the host turned on; the others stay null and cost nothing.
    std::array<float*, 2 * RB_INSTRUMENT_COUNT> stems {};
    bool anyStem = false;

    for (int drum = 0; drum < RB_INSTRUMENT_COUNT && drum + 1 < getBusCount (false); ++drum)
    {
        auto bus = getBusBuffer (buffer, false, drum + 1);

        if (bus.getNumChannels() >= 2)
        {
            stems[(size_t) (2 * drum)] = bus.getWritePointer (0);
            stems[(size_t) (2 * drum + 1)] = bus.getWritePointer (1);
            anyStem = true;
        }
    }

    // In the app, the audio device's own drum outputs, when it has them.
    if (auto* tap = drumPortTap.load (std::memory_order_acquire); tap != nullptr && ! anyStem && left != nullptr)
    {
        if (auto* const lent = tap->take (numSamples))
        {
            for (size_t i = 0; i < stems.size(); ++i)
            {
                stems[i] = lent[i];
                anyStem = anyStem || lent[i] != nullptr;
            }
        }
    }

    int cursor = 0;

    const auto renderUpTo = [&] (int end)
    {
        if (end > cursor && left != nullptr)
        {
            if (anyStem)
            {
                std::array<float*, 2 * RB_INSTRUMENT_COUNT> at {};

                for (size_t i = 0; i < stems.size(); ++i)
                    at[i] = stems[i] != nullptr ? stems[i] + cursor : nullptr;

                rb_render_stems (rb, left + cursor, right != nullptr ? right + cursor : nullptr, at.data(), end - cursor);
            }
            else
            {
                rb_render (rb, left + cursor, right != nullptr ? right + cursor : nullptr, end - cursor);
            }
        }

        cursor = end;
    };

    // Raw bytes rather than MidiMessage: a long SysEx would make it allocate.
    for (const auto event : midi)
    {
        renderUpTo (juce::jlimit (cursor, numSamples, event.samplePosition));

        if (event.numBytes >= 3 && (event.data[0] & 0xf0) == 0x90 && event.data[2] != 0)
        {
            // Notes 0..15, below the drums, queue patterns 1..16.
            if (event.data[1] < RB_PATTERN_COUNT)
            {
                rb_select_pattern (rb, event.data[1], 0);
                continue;
            }

            const auto instrument = rb_gm_note_to_inst (event.data[1]);

            if (instrument >= 0)
                rb_hit (rb, instrument, event.data[2]);
        }
    }

    renderUpTo (numSamples);

    midi.clear();

    syncStateFromAudio();
    publishSnapshot();
    snapshot.uiHostSynced.store (host.bpm > 0.0 || host.playing ? 1 : 0);
    processedBlocks.fetch_add (1, std::memory_order_release);
}

//==============================================================================
void RombelProcessor::applyKit()
{
    auto* const rb = engine.get();

    // The engine takes a setting only when it differs, so sending all of them
    // costs a few comparisons; NaN from a host is ignored there.
    for (int i = 0; i < rombel::kit::valueCount; ++i)
    {
        const auto setting = i % rombel::kit::settingCount;
        const auto value = kitValues[(size_t) i]->load (std::memory_order_relaxed);
        rb_set_kit (rb, i / rombel::kit::settingCount, setting, rombel::kit::engineValue (setting, value));
    }
}

void RombelProcessor::pushMessage (const Message& message)
{
    const auto scope = messageFifo.write (1);

    if (scope.blockSize1 > 0)
        messageSlots[(size_t) scope.startIndex1] = message;
    else if (scope.blockSize2 > 0)
        messageSlots[(size_t) scope.startIndex2] = message;
}

void RombelProcessor::applyWaitingMessages()
{
    // Messages pushed while these run wait for the next block.
    const auto scope = messageFifo.read (messageFifo.getNumReady());

    for (int i = 0; i < scope.blockSize1; ++i)
        apply (messageSlots[(size_t) (scope.startIndex1 + i)]);

    for (int i = 0; i < scope.blockSize2; ++i)
        apply (messageSlots[(size_t) (scope.startIndex2 + i)]);
}

void RombelProcessor::apply (const Message& message)
{
    auto* const rb = engine.get();

    switch (message.type)
    {
        case Message::Hit:          rb_hit (rb, message.a, message.b); break;
        case Message::TogglePlay:   rb_toggle_play (rb); break;
        case Message::ToggleRecord: rb_toggle_record (rb); break;
        case Message::Clear:        rb_clear (rb); break;
        case Message::SetBpm:       rb_set_bpm (rb, message.a); break;
        case Message::SetMetronome: rb_set_metronome (rb, message.a); break;
        case Message::SetQuantize:  rb_set_quantize (rb, message.a); break;
        case Message::ToggleStep:   rb_toggle_step (rb, message.a, message.b); break;
        case Message::SetStepVelocity: rb_set_step_velocity (rb, message.a, message.b & 0xff, message.b >> 8); break;
        case Message::SetCountIn:   countIn.store (message.a != 0); rb_set_count_in (rb, message.a); break;
        case Message::SelectPattern:    rb_select_pattern (rb, message.a, message.b); break;
        case Message::SetPatternLength: rb_set_pattern_length (rb, message.a, message.b); break;
        case Message::CopyPattern:      rb_copy_pattern (rb, message.a, message.b); break;
        case Message::ClearPattern:     rb_clear_pattern (rb, message.a); break;
        case Message::ChainInsert:      rb_chain_insert (rb, message.a, message.b & 0xff, message.b >> 8); break;
        case Message::ChainRemove:      rb_chain_remove (rb, message.a); break;
        case Message::ChainMove:        rb_chain_move (rb, message.a, message.b); break;
        case Message::ChainSetRepeats:  rb_chain_set_repeats (rb, message.a, message.b); break;
        case Message::SetSong:          rb_set_song (rb, message.a); break;
        default: break;
    }
}

void RombelProcessor::publishSnapshot()
{
    const auto* const rb = engine.get();

    for (int i = 0; i < RB_INSTRUMENT_COUNT; ++i)
    {
        snapshot.uiStepMask[(size_t) i].store ((int32_t) rb_step_mask (rb, i));
        snapshot.uiHitCount[(size_t) i].store (rb_hit_count (rb, i));
    }

    snapshot.uiPlaying.store (rb_playing (rb));
    snapshot.uiRecording.store (rb_recording (rb));
    snapshot.uiBpm.store (rb_bpm (rb));
    snapshot.uiMetronome.store (rb_metronome (rb));
    snapshot.uiQuantize.store (rb_quantize (rb));
    snapshot.uiEventCount.store (rb_event_count (rb));
    snapshot.uiPosition.store ((float) rb_position (rb));
    snapshot.uiLevel.store (rb_level (rb));
    snapshot.uiCountingIn.store (rb_counting_in (rb));
    publishStepVelocities();
    publishBank();
}

void RombelProcessor::publishBank()
{
    const auto* const rb = engine.get();
    snapshot.uiPattern.store (rb_pattern (rb));
    snapshot.uiQueuedPattern.store (rb_queued_pattern (rb));
    snapshot.uiSong.store (rb_song (rb));
    snapshot.uiSongEntry.store (rb_song_entry (rb));
    snapshot.uiSongRepeat.store (rb_song_repeat (rb));

    // The rest only when the bank or the loop changed.
    const auto bank = rb_bank_revision (rb), loop = rb_revision (rb);

    if (bankPublished && bank == publishedBankRevision && loop == publishedBankLoopRevision)
        return;

    bankPublished = true;
    publishedBankRevision = bank;
    publishedBankLoopRevision = loop;

    for (int p = 0; p < RB_PATTERN_COUNT; ++p)
    {
        snapshot.uiPatternLength[(size_t) p].store (rb_pattern_length (rb, p));
        snapshot.uiPatternHits[(size_t) p].store (rb_pattern_event_count (rb, p));
        snapshot.uiPatternPastEnd[(size_t) p].store (rb_pattern_events_past_end (rb, p));
    }

    const auto chain = rb_chain_length (rb);

    for (int i = 0; i < chain; ++i)
    {
        int pattern = 0, repeats = 0;
        rb_chain_entry (rb, i, &pattern, &repeats);
        snapshot.uiChain[(size_t) i].store (pattern | (repeats << 8));
    }

    snapshot.uiChainLength.store (chain);
}

void RombelProcessor::publishStepVelocities()
{
    // One pass over the events, only when the loop changed.
    const auto* const rb = engine.get();
    const auto revision = rb_revision (rb);

    if (velocitiesPublished && revision == publishedVelocitiesRevision)
        return;

    velocitiesPublished = true;
    publishedVelocitiesRevision = revision;
    std::array<uint8_t, RB_INSTRUMENT_COUNT * RB_STEP_COUNT> cells {};

    for (int i = 0, n = rb_event_count (rb); i < n; ++i)
    {
        int tick = 0, instrument = 0, velocity = 0;
        rb_event_at (rb, i, &tick, &instrument, &velocity);
        auto& cell = cells[(size_t) (instrument * RB_STEP_COUNT
                                     + ((tick + RB_TICKS_PER_STEP / 2) / RB_TICKS_PER_STEP) % RB_STEP_COUNT)];

        if (cell == 0)
            cell = (uint8_t) juce::jlimit (1, 127, velocity);
    }

    for (size_t c = 0; c < cells.size(); ++c)
        snapshot.uiStepVelocity[c].store (cells[c], std::memory_order_relaxed);
}

void RombelProcessor::syncStateFromAudio()
{
    const bool loopMoved = (int32_t) rb_revision (engine.get()) != lastRevision;
    const bool bankMoved = (int32_t) rb_bank_revision (engine.get()) != lastBankRevision;

    if (! loopMoved && ! bankMoved)
        return;

    const juce::SpinLock::ScopedTryLockType lock (stateLock);

    if (! lock.isLocked())
        return;

    // The revisions also move when nothing saved changed (arming recording,
    // queueing a pattern): only different bytes are an edit. The bank holds
    // the current pattern too. Another pattern taking over (a MIDI note, the
    // song going on) changes what a save holds, but it is playing, not an
    // edit: the host is not told of it.
    const int patternBefore = lastSavedPattern;
    const bool loopChanged = loopMoved && writeSavedPattern();
    const bool bankChanged = writeSavedBank();
    const bool switched = patternBefore != lastSavedPattern;

    if ((loopChanged || bankChanged) && ! switched)
        loopEdits.fetch_add (1, std::memory_order_release);
}

bool RombelProcessor::writeSavedPattern()
{
    // Both buffers stay within the capacity reserved at construction, and a
    // swap only exchanges them: no allocation here.
    freshPattern.resize ((size_t) RB_PATTERN_MAX_BYTES);
    freshPattern.resize (rb_save (engine.get(), freshPattern.data(), (size_t) RB_PATTERN_MAX_BYTES));
    lastRevision = (int32_t) rb_revision (engine.get());

    if (freshPattern == savedPattern)
        return false;

    savedPattern.swap (freshPattern);
    stateVersion.fetch_add (1, std::memory_order_release);
    return true;
}

bool RombelProcessor::pendingStateKeepsTheLoop() const
{
    // A state that held the pattern alone, and a pattern the engine rejects.
    return pendingBankIsPatternAlone && hasPendingPattern
        && rb_check_pattern (pendingPattern.data(), pendingPattern.size()) == RB_PATTERN_FOREIGN;
}

bool RombelProcessor::writeSavedBank()
{
    // Within the capacity reserved at construction: no allocation here.
    freshBank.resize (rb_save_bank (engine.get(), nullptr, 0));
    rb_save_bank (engine.get(), freshBank.data(), freshBank.size());
    lastBankRevision = (int32_t) rb_bank_revision (engine.get());
    lastSavedPattern = rb_pattern (engine.get());

    if (freshBank == savedBank)
        return false;

    savedBank.swap (freshBank);
    stateVersion.fetch_add (1, std::memory_order_release);
    return true;
}

// Any thread, the audio thread too when a host automates the volume.
void RombelProcessor::parameterValueChanged (int, float)
{
    stateVersion.fetch_add (1, std::memory_order_release);
}

void RombelProcessor::parameterGestureChanged (int, bool) {}

void RombelProcessor::timerCallback()
{
    const auto edits = loopEdits.load (std::memory_order_acquire);

    if (edits == loopEditsTold)
        return;

    // Several edits between two ticks make one notice: the host only needs
    // to know that the state is no longer what it saved.
    loopEditsTold = edits;
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

//==============================================================================
std::vector<uint8_t> RombelProcessor::getPattern()
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    return hasPendingPattern ? pendingPattern : savedPattern;
}

void RombelProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto loop = loopOver (parameters.copyState());
    loop.setBank (getBank()); // none while it says nothing the pattern does not
    destData = rombel::createStateBlob (loop.parameters, getPattern());
}

std::vector<uint8_t> RombelProcessor::getBank()
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    return hasPendingBank ? pendingBank : savedBank;
}

juce::String RombelProcessor::getPatternName (int pattern) const
{
    if (pattern < 0 || pattern >= RB_PATTERN_COUNT)
        return {};

    return loopOver (parameters.state).patternName (pattern);
}

void RombelProcessor::setPatternName (int pattern, const juce::String& name)
{
    if (pattern < 0 || pattern >= RB_PATTERN_COUNT)
        return;

    loopOver (parameters.state).setPatternName (pattern, name);
    stateVersion.fetch_add (1, std::memory_order_release);
    loopEdits.fetch_add (1, std::memory_order_release);
}

void RombelProcessor::takeBank (std::vector<uint8_t> bank, bool patternAlone)
{
    const juce::SpinLock::ScopedLockType lock (stateLock);
    pendingBank.assign (bank.begin(), bank.end());
    savedBank.assign (bank.begin(), bank.end());
    hasPendingBank = true;
    pendingBankIsPatternAlone = patternAlone;
}

void RombelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The blob's checks (container, root, nesting depth) are those of the state files.
    const auto state = rombel::parseStateBlob (data, sizeInBytes > 0 ? (size_t) sizeInBytes : 0);

    if (! state.has_value())
        return;

    // A state from before the kit holds none of its settings: they mean the
    // default kit, not whatever this instance had. Values that are no number
    // or out of range are mended the same way, before any reaches the engine.
    auto tree = state->parameters;
    rombel::kit::toParameters (rombel::kit::fromParameters (tree), tree);

    // The groove the same way; a damaged Groove block gives its defaults, and
    // the window says so.
    const auto groove = rombel::groove::fromParameters (tree);
    rombel::groove::toParameters (groove.settings, tree);
    grooveProblem = groove.problem;
    countIn.store (groove.settings.countIn);
    historyRestarts = true;

    // The bank: one that is there and sound, else (a state from before the
    // bank, or one damaged) the pattern alone as pattern 1, and the window
    // says what was lost. Names stay in the tree; the bank's bytes live in our
    // own buffers, as the pattern's do.
    auto stored = loopOver (tree);
    const auto storedBank = stored.bank();
    const bool patternAlone = ! storedBank.has_value();
    auto bank = storedBank.value_or (rombel::freshBank());
    bankProblem = stored.bankProblem();

    // Of the block only the names stay, cleaned.
    if (auto block = tree.getChildWithName (rombel::state::bankType); block.isValid())
    {
        for (int i = block.getNumProperties(); --i >= 0;)
            if (! block.getPropertyName (i).toString().startsWith ("name"))
                block.removeProperty (block.getPropertyName (i), nullptr);

        for (int p = 0; p < RB_PATTERN_COUNT; ++p)
            stored.setPatternName (p, stored.patternName (p));
    }

    // The pattern lives in our own buffers, never in the parameter tree.
    parameters.replaceState (tree);

    // A state without a usable pattern keeps the loop, and so its bank.
    if (! patternAlone || state->pattern.has_value())
        takeBank (std::move (bank), patternAlone);

    if (state->pattern.has_value())
        takePattern (state->pattern->data(), state->pattern->size());

    // A restore is not an edit: the host knows what it handed over.
    stateVersion.fetch_add (1, std::memory_order_release);
}

rombel::kit::Values RombelProcessor::getKit() const
{
    rombel::kit::Values kit {};

    for (size_t i = 0; i < kit.size(); ++i)
        kit[i] = rombel::kit::clampValue ((int) i % rombel::kit::settingCount, kitValues[i]->load());

    return kit;
}

void RombelProcessor::setKit (const rombel::kit::Values& kit)
{
    for (int i = 0; i < rombel::kit::valueCount; ++i)
        setAsGesture (rombel::kit::parameterId (i / rombel::kit::settingCount, i % rombel::kit::settingCount),
                      rombel::kit::clampValue (i % rombel::kit::settingCount, kit[(size_t) i]));
}

void RombelProcessor::setAsGesture (const juce::String& id, float value)
{
    auto* const parameter = parameters.getParameter (id);
    const auto normalised = parameter->convertTo0to1 (value);

    if (juce::exactlyEqual (parameter->getValue(), normalised))
        return;

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (normalised);
    parameter->endChangeGesture();
}

bool RombelProcessor::historyLeftBehind()
{
    // A pattern switch the window has not tracked yet: undo waits for it.
    trackEdits();
    return snapshot.uiPattern.load() != historyPattern;
}

EditHistory::State RombelProcessor::currentEditState()
{
    const auto groove = getGroove();
    EditHistory::State state;
    state.pattern = getPattern();
    state.kit = getKit();
    state.swing = groove.swing;
    state.humanize = groove.humanize;
    state.countIn = groove.countIn;
    state.stepVelocity = groove.stepVelocity;
    state.bank = getBank();

    for (int p = 0; p < RB_PATTERN_COUNT; ++p)
        state.names.add (getPatternName (p));

    return state;
}

void RombelProcessor::trackEdits()
{
    // A pattern the audio thread has not taken yet (restored, imported,
    // undone) is compared once the engine has it, in the engine's own bytes.
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);

        if (hasPendingPattern)
            return;
    }

    auto now = currentEditState();

    if (now.pattern.empty())
        return; // no engine has run yet

    // The history's loops are one pattern's: another pattern playing starts
    // it afresh, so that no undo puts one pattern's hits into another.
    if (const auto pattern = snapshot.uiPattern.load(); pattern != historyPattern)
    {
        historyPattern = pattern;
        historyRestarts = true;
    }

    if (std::exchange (historyRestarts, false))
    {
        history.reset (now);
        return;
    }

    history.track (now, snapshot.uiRecording.load() != 0);
}

void RombelProcessor::applyEditState (const EditHistory::Move& move)
{
    const auto& state = move.state;

    // The whole bank goes back with its names; the pattern it makes current
    // is the one the history now belongs to.
    if (move.kind == EditHistory::Kind::bank && rb_check_bank (state.bank.data(), state.bank.size()) == 1)
    {
        takeBank (state.bank, false);
        historyPattern = state.bank[6];

        for (int p = 0; p < RB_PATTERN_COUNT; ++p)
            setPatternName (p, state.names[p]);
    }

    takePattern (state.pattern.data(), state.pattern.size());
    stateVersion.fetch_add (1, std::memory_order_release);
    loopEdits.fetch_add (1, std::memory_order_release);

    if (move.kind == EditHistory::Kind::kit)
        setKit (state.kit);

    setGroove ({ state.swing, state.humanize, state.countIn, state.stepVelocity });
}

bool RombelProcessor::undoEdit()
{
    if (historyLeftBehind())
        return false;

    const auto move = history.undo (currentEditState());

    if (move.has_value())
        applyEditState (*move);

    return move.has_value();
}

bool RombelProcessor::redoEdit()
{
    if (historyLeftBehind())
        return false;

    const auto move = history.redo (currentEditState());

    if (move.has_value())
        applyEditState (*move);

    return move.has_value();
}

rombel::groove::Settings RombelProcessor::getGroove() const
{
    auto settings = rombel::groove::fromParameters (parameters.state).settings;
    settings.swing = rombel::groove::clampSwing (swingValue->load());
    settings.humanize = rombel::groove::clampHumanize (humanizeValue->load());
    return settings;
}

void RombelProcessor::setGroove (const rombel::groove::Settings& groove)
{
    const auto before = getGroove();

    setAsGesture (rombel::groove::swingId, rombel::groove::clampSwing (groove.swing));
    setAsGesture (rombel::groove::humanizeId, rombel::groove::clampHumanize (groove.humanize));

    auto block = parameters.state.getOrCreateChildWithName (rombel::groove::blockType, nullptr);
    block.setProperty (rombel::groove::countInProperty, groove.countIn ? 1 : 0, nullptr);
    block.setProperty (rombel::groove::stepVelocityProperty, rombel::groove::clampStepVelocity (groove.stepVelocity), nullptr);

    if (groove.countIn != before.countIn)
        pushMessage (Message::setCountIn (groove.countIn));

    if (groove.countIn != before.countIn || groove.stepVelocity != before.stepVelocity)
    {
        stateVersion.fetch_add (1, std::memory_order_release);
        loopEdits.fetch_add (1, std::memory_order_release);
    }
}

void RombelProcessor::loadImportedPattern (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return;

    takePattern (data, size);
    stateVersion.fetch_add (1, std::memory_order_release);
    loopEdits.fetch_add (1, std::memory_order_release);
}

bool RombelProcessor::loadImportedSong (const std::vector<uint8_t>& bank, const std::vector<uint8_t>& pattern)
{
    if (rb_check_bank (bank.data(), bank.size()) == 0 || pattern.empty())
        return false;

    // The patterns are new: the old ones' names go with them.
    auto loop = loopOver (parameters.state);
    for (int p = 0; p < RB_PATTERN_COUNT; ++p)
        loop.setPatternName (p, {});

    takeBank (bank, false);
    takePattern (pattern.data(), pattern.size());
    stateVersion.fetch_add (1, std::memory_order_release);
    loopEdits.fetch_add (1, std::memory_order_release);
    return true;
}

void RombelProcessor::takePattern (const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*> (data);
    size = std::min (size, (size_t) RB_PATTERN_MAX_BYTES);

    const juce::SpinLock::ScopedLockType lock (stateLock);
    pendingPattern.assign (bytes, bytes + size);
    savedPattern.assign (pendingPattern.begin(), pendingPattern.end());
    hasPendingPattern = true;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new RombelProcessor();
}
