/*
 * Runs thousands of seeded state restores through a RombelProcessor and checks each against a
 * second engine used as the expected result. The inputs are random patterns, mutated pattern
 * bytes, mutated whole state blobs, mutated Base64 text and arbitrary bytes. StateFuzzer owns the
 * processor under test, a reference engine and one Mersenne Twister. Each test seeds its own
 * fuzzer, so a failing iteration replays the same way. Inputs are built with randomPattern and
 * mutate and then handed to check, which reads the processor's loop before restoring so the
 * reference can replay the same restore on top of it.
 */
#include "ProcessorTestUtils.h"

#include <cstring>
#include <random>

using namespace rombel_test;

// Seeded mutation loops over setStateInformation. After every restore and
// block the engine's loop must be exactly what the engine makes of the
// restored pattern bytes (its old loop when it rejects them, or when the blob
// carries no pattern), and the processor must never crash.
namespace
{
// Used both to prepare the processor and to create the reference engine, so the two engines run at
// one sample rate.
constexpr double rate = 8000.0;

class StateFuzzer
{
public:
    // One block runs before any check, so the first check starts from a loop the processor has
    // saved after a block, as every later check does.
    explicit StateFuzzer (uint32_t seed) : random (seed)
    {
        processor.prepareToPlay (rate, 32);
        runBlock (processor, 32);
    }

    // Restores the blob into the processor and checks the loop afterwards.
    void check (const juce::MemoryBlock& blob)
    {
        // Read before the restore because expectedAfter replays the restore on top of exactly this
        // loop.
        const auto old = savedPatternOf (processor);
        // If the starting loop did not decode, the reference engine could not be loaded with it
        // and the expected result would be meaningless.
        ASSERT_TRUE (decodeEnginePattern (old).has_value());

        restore (processor, blob);
        // The restored loop is compared only after a block has run, the same order the constructor
        // uses.
        runBlock (processor, 32);

        const auto now = savedPatternOf (processor);
        const auto decoded = decodeEnginePattern (now);
        ASSERT_TRUE (decoded.has_value()) << "the saved loop must be a pattern the engine wrote";
        // Byte-for-byte equality with what the reference engine saved after the same two loads.
        ASSERT_EQ (now, expectedAfter (old, blob));
        // The saved loop and the snapshot the processor exposes must describe the same pattern.
        ASSERT_EQ (patternView (*decoded), snapshotView (processor));

        const auto volume = volumeOf (processor);
        // The upper bound is the largest volume the tests write (pick 0..140 divided by 100 gives
        // at most 1.40), so no mutated blob may push the volume outside what a valid state can
        // hold.
        ASSERT_TRUE (volume >= 0.0f && volume <= 1.4f) << volume;
    }

    // Tempo 20..260 and flags 0..255. One pattern in four draws up to 300 events, the rest up to
    // 12, so both small and large blobs occur. Half the event lists are sorted by tick and the
    // rest stay in draw order.
    Bytes randomPattern()
    {
        Pattern pattern;
        pattern.tempo = pick (20, 260);
        pattern.flags = pick (0, 255);
        const auto count = pick (0, 3) == 0 ? pick (0, 300) : pick (0, 12);

        for (int i = 0; i < count; ++i)
            pattern.events.push_back ({ pick (0, 780), pick (0, 11), pick (0, 255) });

        if (pick (0, 1) == 0)
            std::sort (pattern.events.begin(), pattern.events.end(), [] (auto& a, auto& b) { return a.tick < b.tick; });

        return makePattern (pattern, pick (0, 4) == 0 ? 1 : 2);
    }

    // Works on both Bytes and std::string (the Base64 text test), with Byte taken from value_type
    // so the casts fit either element type. Each of 1..6 rounds does one of seven edits: flip a
    // bit, replace a byte, insert a byte, erase a byte, truncate, duplicate a chunk, or overwrite
    // a header byte.
    template <typename Container>
    void mutate (Container& bytes)
    {
        const auto rounds = pick (1, 6);

        for (int r = 0; r < rounds; ++r)
        {
            // Captured once per round, so every position in this round is drawn against the length
            // the bytes had when the round began.
            const auto size = (int) bytes.size();

            using Byte = typename Container::value_type;
            const auto randomByte = [this] { return static_cast<Byte> (pick (0, 255)); };

            switch (pick (0, 6))
            {
                // The size guard matters because pick (0, -1) would give uniform_int_distribution
                // a low above its high, which breaks its precondition.
                case 0: if (size > 0) bytes[(size_t) pick (0, size - 1)] ^= static_cast<Byte> (1 << pick (0, 7)); break;
                case 1: if (size > 0) bytes[(size_t) pick (0, size - 1)] = randomByte(); break;
                case 2: bytes.insert (bytes.begin() + pick (0, size), randomByte()); break;
                case 3: if (size > 0) bytes.erase (bytes.begin() + pick (0, size - 1)); break;
                // Can truncate to zero bytes or leave the length unchanged when pick returns size.
                case 4: bytes.resize ((size_t) pick (0, size)); break;
                case 5:
                    if (size > 0)
                    {
                        const auto from = pick (0, size - 1);
                        // For example, with size 10 and from 7 the chunk is 1..3 bytes long, so it
                        // never runs past the end.
                        const auto length = pick (1, std::min (64, size - from));
                        // Copied into its own container first, because inserting a range taken
                        // from the same container into itself is not allowed for standard sequence
                        // containers.
                        Container chunk (bytes.begin() + from, bytes.begin() + from + length);
                        bytes.insert (bytes.begin() + pick (0, size), chunk.begin(), chunk.end());
                    }
                    break;
                default:
                    if (size > 10) // header fields: count, tempo, version
                        bytes[(size_t) pick (4, 10)] = randomByte();
                    break;
            }
        }
    }

    // Inclusive at both ends. Every draw comes from the one shared engine, so adding or reordering
    // any pick changes all later inputs for a given seed.
    int pick (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); }

    RombelProcessor processor;
    std::mt19937 random;

private:
    // What the engine holds after loading `blob` on top of the loop `old`: a
    // second engine loaded the same way is the oracle.
    Bytes expectedAfter (const Bytes& old, const juce::MemoryBlock& blob)
    {
        // If the reference refuses the starting loop, the expectation is empty Bytes.
        if (rb_load (reference.get(), old.data(), old.size()) != 1)
            return {};

        // The load result is ignored. A rejected pattern therefore leaves the reference on the old
        // loop, which is what the processor must also keep.
        if (const auto restored = patternBytesIn (blob))
            rb_load (reference.get(), restored->data(), restored->size());

        return saveEngine (reference.get());
    }

    // The pattern the processor takes out of a state blob, if any.
    static std::optional<Bytes> patternBytesIn (const juce::MemoryBlock& blob)
    {
        const auto xml = xmlOf (blob);

        // The tag is matched without regard to case, which is why the blob test uses three
        // spellings of the root.
        if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("Rombel"))
            return std::nullopt;

        juce::MemoryOutputStream decoded;
        // A failed decode or an empty result means the blob carries no pattern, and the engine
        // keeps its old loop.
        if (! juce::Base64::convertFromBase64 (decoded, xml->getStringAttribute ("pattern")) || decoded.getDataSize() == 0)
            return std::nullopt;

        const auto* data = static_cast<const uint8_t*> (decoded.getData());
        // Only the first RB_PATTERN_MAX_BYTES decoded bytes are given to the engine, so an
        // oversized attribute is cut, not refused.
        return Bytes (data, data + std::min (decoded.getDataSize(), (size_t) RB_PATTERN_MAX_BYTES));
    }

    // Owned by EnginePtr and reused across checks. Every expectedAfter reloads it from the old
    // loop first, so nothing leaks from one check to the next.
    EnginePtr reference { rb_create (rate) };
};

// Converts between MemoryBlock and Bytes so the blob tests can mutate a std::vector and hand the
// result back as a MemoryBlock.
juce::MemoryBlock toBlock (const Bytes& bytes)
{
    return juce::MemoryBlock (bytes.data(), bytes.size());
}

Bytes toBytes (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const uint8_t*> (block.getData());
    return Bytes (data, data + block.getSize());
}
} // namespace

// The state wrapper stays valid, and only the pattern inside it is mutated, in three iterations of
// four.
TEST (StateFuzz, MutatedPatternsInsideValidStatesNeverCorruptTheLoop)
{
    StateFuzzer fuzzer (0x5eed0001);

    for (int i = 0; i < 1500; ++i)
    {
        auto pattern = fuzzer.randomPattern();
        if (fuzzer.pick (0, 3) != 0)
            fuzzer.mutate (pattern);

        SCOPED_TRACE (i);
        fuzzer.check (makeState (pattern, 1.0f));
        // A failed ASSERT inside check only returns from check, so the loop must test for it here
        // to stop at the first failing iteration.
        if (testing::Test::HasFatalFailure())
            return;
    }
}

// Here the whole serialised state is mutated, including its container and XML. The volume is drawn
// from 0.00..1.40 and the root tag from three casings.
TEST (StateFuzz, MutatedStateBlobsNeverCorruptTheLoop)
{
    StateFuzzer fuzzer (0x5eed0002);
    const char* roots[] = { "Rombel", "rombel", "ROMBEL" };

    for (int i = 0; i < 1500; ++i)
    {
        auto blob = toBytes (makeState (fuzzer.randomPattern(), (float) fuzzer.pick (0, 140) / 100.0f,
                                        roots[fuzzer.pick (0, 2)]));
        fuzzer.mutate (blob);

        SCOPED_TRACE (i);
        fuzzer.check (toBlock (blob));
        if (testing::Test::HasFatalFailure())
            return;
    }
}

// Mutates the Base64 text that goes into the pattern attribute, reaching the decoder with invalid
// characters and lengths.
TEST (StateFuzz, MutatedPatternTextNeverCorruptsTheLoop)
{
    StateFuzzer fuzzer (0x5eed0003);

    for (int i = 0; i < 1500; ++i)
    {
        auto text = base64 (fuzzer.randomPattern()).toStdString();
        fuzzer.mutate (text);
        const juce::String patternText (text);

        SCOPED_TRACE (i);
        fuzzer.check (makeState (&patternText, 1.0f));
        if (testing::Test::HasFatalFailure())
            return;
    }
}

// Up to 80 random bytes, twice as many iterations as the other tests.
TEST (StateFuzz, ArbitraryBytesNeverCorruptTheLoop)
{
    StateFuzzer fuzzer (0x5eed0004);

    for (int i = 0; i < 3000; ++i)
    {
        Bytes blob ((size_t) fuzzer.pick (0, 80));
        for (auto& b : blob)
            b = (uint8_t) fuzzer.pick (0, 255);

        // Often give it the container's magic and a plausible length, so the
        // bytes reach the XML parser.
        if (blob.size() >= 8 && fuzzer.pick (0, 1) == 0)
        {
            const uint8_t magic[] = { 'V', 'C', '2', '!' };
            std::copy (std::begin (magic), std::end (magic), blob.begin());
            // The range includes negatives, which wrap when cast, so -1 becomes 0xFFFFFFFF. The
            // length is copied in host byte order.
            const auto length = (uint32_t) fuzzer.pick (-4, (int) blob.size());
            std::memcpy (blob.data() + 4, &length, 4);
        }

        SCOPED_TRACE (i);
        fuzzer.check (toBlock (blob));
        if (testing::Test::HasFatalFailure())
            return;
    }
}
