#include "core/evaluation/input_analysis/batch_verify.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "batch_requests.hpp"
#include "core/error.hpp"

namespace {

using namespace batch_test;
using vorelin::evaluation::input_analysis::batch_verify::AlignedRequest;
using vorelin::evaluation::input_analysis::batch_verify::MAX_APPARENT_SIZE;
using vorelin::evaluation::input_analysis::batch_verify::Root;
using vorelin::evaluation::input_analysis::batch_verify::verify;
using vorelin::evaluation::input_analysis::batch_verify::walk;

// Catches only vorelin::Error, so any other exception escapes and fails the test instead of
// passing for a described rejection.
std::string failure(const Bytes& bytes, Root root) {
    try {
        verify(bytes, root);
    } catch (const vorelin::Error& e) {
        return e.message();
    }
    return "";
}

// The null identifier tells FlatBuffers not to look for a file identifier, so only the structure
// is judged. A Root other than InputBatch is treated as the grouped request.
bool standard_accepts(const Bytes& bytes, Root root) {
    flatbuffers::Verifier v(bytes.data(), bytes.size());
    return root == Root::InputBatch ? v.VerifyBuffer<fbs::InputBatch>(nullptr)
                                    : v.VerifyBuffer<fbs::GroupedInputBatch>(nullptr);
}

// MARK-1 occurs once, which lets find locate its bytes without knowing how the builder laid out
// the buffer. Keep it unique when changing the sample.
Bytes flat_sample() {
    return build(FlatRequest{.values = Strings{"first", "MARK-1", "third"},
                             .keys = Strings{"k0", "k1", "k2"},
                             .types = std::vector<std::uint64_t>{9, 4, 2},
                             .rules = 1023,
                             .eval_options = 1});
}

Bytes grouped_sample() {
    std::vector<Group> groups;
    for (int g = 0; g < 3; ++g) {
        Strings inputs;
        for (int k = 0; k < 6; ++k)
            inputs.push_back("g" + std::to_string(g) + "i" + std::to_string(k));
        groups.push_back({9, inputs});
    }
    return build(GroupedRequest{.rules = 8, .groups = groups, .timing = true});
}

TEST(BatchVerify, WellFormedRequestsPass) {
    EXPECT_EQ(failure(flat_sample(), Root::InputBatch), "");
    EXPECT_EQ(failure(grouped_sample(), Root::GroupedInputBatch), "");
    // Absent fields are accepted by verification; the evaluation decides what they mean.
    EXPECT_EQ(failure(build(FlatRequest{.values = std::nullopt, .types = std::nullopt}),
                      Root::InputBatch),
              "");
}

TEST(BatchVerify, BuffersShorterThanAnOffsetAreOutOfBounds) {
    for (std::size_t n = 1; n < 4; ++n) {
        EXPECT_EQ(failure(Bytes(n, 0), Root::InputBatch),
                  "Failed to verify the InputBatch request: range out of bounds: bytes 0..4 lie "
                  "outside the buffer of " +
                      std::to_string(n) + " bytes, in the root table");
    }
}

TEST(BatchVerify, TruncatedRequestsFailWithADescription) {
    const Bytes whole = grouped_sample();
    const Bytes half(whole.begin(), whole.begin() + whole.size() / 2);
    const std::string message = failure(half, Root::GroupedInputBatch);
    EXPECT_TRUE(message.starts_with("Failed to verify the GroupedInputBatch request: ")) << message;
    EXPECT_NE(message.find("out of bounds"), std::string::npos) << message;
    // Every shorter prefix either fails with a description or is still a whole message.
    for (std::size_t n = 1; n < whole.size(); ++n) {
        // Copies the first n bytes into a vector of exactly that size, so reading too far would
        // leave the vector instead of landing in the rest of the message.
        const Bytes prefix(whole.begin(), whole.begin() + n);
        const std::string m = failure(prefix, Root::GroupedInputBatch);
        if (!m.empty()) {
            EXPECT_EQ(m.find("is not a valid"), std::string::npos) << n << ": " << m;
        }
    }
}

TEST(BatchVerify, BadOffsetsNameTheirPosition) {
    Bytes bytes = flat_sample();
    const std::string size = std::to_string(bytes.size());
    RawMessage patched;
    struct Case {
        std::uint32_t root_offset;
        std::string expected;
    };
    // Only the root offset changes. 0xFFFFFFFF leads past the end and 0 leads back to the offset
    // itself, so both are range faults. 5 stays inside the buffer but puts the int32 at the start
    // of the table on an odd position, which is an alignment fault.
    const Case cases[] = {
        {0xFFFFFFFFu,
         "offset out of bounds: the offset 4294967295 at position 0 does not point "
         "forward into the buffer of " +
             size + " bytes, in the root table"},
        {0,
         "offset out of bounds: the offset 0 at position 0 does not point forward into the "
         "buffer of " +
             size + " bytes, in the root table"},
        {5,
         "misaligned value: the int32 vtable offset at position 5 is not aligned to its size, "
         "in the root table"},
    };
    for (const Case& c : cases) {
        Bytes b = bytes;
        std::memcpy(b.data(), &c.root_offset, 4);
        EXPECT_EQ(failure(b, Root::InputBatch),
                  "Failed to verify the InputBatch request: " + c.expected);
    }
    // A table whose vtable offset leads outside the buffer.
    Bytes b = bytes;
    std::uint32_t root = 0;
    std::memcpy(&root, b.data(), 4);
    // FlatBuffers finds a vtable by subtracting this signed offset from the table position, so a
    // negative value points forward: here to root + 1048576, far beyond the small sample.
    const std::int32_t far = -0x100000;
    std::memcpy(b.data() + root, &far, 4);
    EXPECT_EQ(failure(b, Root::InputBatch),
              "Failed to verify the InputBatch request: signed offset out of bounds: the vtable "
              "offset -1048576 of the table at position " +
                  std::to_string(root) + " points outside the buffer of " + size +
                  " bytes, in the root table");
}

TEST(BatchVerify, InvalidUtf8InANestedStringNamesTheFieldTrail) {
    std::vector<Group> groups(3, Group{9, Strings{"a", "b"}});
    groups[2].inputs = Strings{"0", "1", "2", "3", "4", "\xFFMARK", "6"};
    const Bytes bytes = build(GroupedRequest{.rules = 8, .groups = groups});
    // The string starts with a single 0xFF byte, which cannot begin a UTF-8 sequence, so its start
    // is one byte before MARK. One bad byte and four letters give the range begin..begin + 5.
    const std::size_t begin = find(bytes, "MARK") - 1;
    EXPECT_EQ(
        failure(bytes, Root::GroupedInputBatch),
        "Failed to verify the GroupedInputBatch request: invalid UTF-8: the string at bytes " +
            std::to_string(begin) + ".." + std::to_string(begin + 5) +
            ": invalid utf-8 sequence of 1 bytes from index 0, in input_groups[2].inputs[5]");
}

TEST(BatchVerify, StringsAreCheckedEvenWhenNeverEvaluated) {
    // Keys are only read for header inputs, but every string of the request is verified.
    const Bytes bytes = build(FlatRequest{.values = Strings{"v"},
                                          .keys = Strings{"ok\xC3"},
                                          .types = std::vector<std::uint64_t>{9},
                                          .rules = 8});
    // 0xC3 opens a two-byte sequence but is the last byte of the key, so the report is an
    // incomplete sequence from index 2, after the two letters, and not an invalid one.
    const std::string message = failure(bytes, Root::InputBatch);
    EXPECT_NE(message.find("invalid UTF-8"), std::string::npos) << message;
    EXPECT_NE(message.find("incomplete utf-8 byte sequence from index 2"), std::string::npos);
    EXPECT_TRUE(message.ends_with(", in input_keys[0]")) << message;
}

TEST(BatchVerify, StringWithoutNulTerminator) {
    Bytes bytes = flat_sample();
    const std::size_t begin = find(bytes, "MARK-1");
    // MARK-1 has six bytes, so begin + 6 is the terminator, which the stored length does not
    // count. Overwriting it leaves the length and the offsets intact, so no other check can fail
    // first.
    bytes[begin + 6] = 'x';
    EXPECT_EQ(failure(bytes, Root::InputBatch),
              "Failed to verify the InputBatch request: missing NUL terminator: the string at "
              "bytes " +
                  std::to_string(begin) + ".." + std::to_string(begin + 6) +
                  " is not followed by a 0 byte, in input_values[1]");
}

TEST(BatchVerify, EachDamagedElementOfAStringVectorIsNamed) {
    // Every element of a vector, damaged in each way, is reported with its own index and
    // position, whether it stands first, in the middle or last.
    constexpr int kCount = 9;
    Strings values;
    for (int k = 0; k < kCount; ++k) values.push_back("M" + std::to_string(k) + "-value");
    const Bytes sample = build(FlatRequest{.values = values, .rules = 8});
    const std::string size = std::to_string(sample.size());
    for (int k = 0; k < kCount; ++k) {
        const std::size_t begin = find(sample, "M" + std::to_string(k) + "-value");
        const std::size_t end = begin + values[k].size();
        // The vector slot holding the offset of this string.
        std::size_t slot = 0;
        // An offset is relative to its own slot and leads to the four-byte length before the text,
        // hence the + 4. A slot at 40 holding 60 would mean a length at 100 and text at 104.
        // Offsets sit on four-byte boundaries, so steps of 4 suffice.
        for (std::size_t at = 0; at + 4 <= sample.size(); at += 4) {
            std::uint32_t offset = 0;
            std::memcpy(&offset, sample.data() + at, 4);
            if (at + offset + 4 == begin) slot = at;
        }
        // Position 0 holds the root offset, so it can stand for "not found". Going on without a
        // slot would patch the root offset instead.
        ASSERT_NE(slot, 0u) << k;
        const std::string trail = ", in input_values[" + std::to_string(k) + "]";
        struct Damage {
            std::function<void(Bytes&)> apply;
            std::string expected;
        };
        const auto set_offset = [slot](std::uint32_t offset) {
            return [slot, offset](Bytes& b) { std::memcpy(b.data() + slot, &offset, 4); };
        };
        // Index 3 is the "v" of "value"; 0xC3 there is followed by "a", which is no continuation
        // byte, so one invalid byte is reported. The two misaligned targets are the middle of the
        // length field and two bytes before the end of the buffer. In the second, alignment is
        // reported even though a four-byte length would not fit either.
        const Damage damages[] = {
            {[&](Bytes& b) { b[end] = 'x'; },
             "missing NUL terminator: the string at bytes " + std::to_string(begin) + ".." +
                 std::to_string(end) + " is not followed by a 0 byte"},
            {[&](Bytes& b) { b[begin + 3] = 0xC3; },
             "invalid UTF-8: the string at bytes " + std::to_string(begin) + ".." +
                 std::to_string(end) + ": invalid utf-8 sequence of 1 bytes from index 3"},
            {set_offset(0), "offset out of bounds: the offset 0 at position " +
                                std::to_string(slot) +
                                " does not point forward into the buffer of " + size + " bytes"},
            {set_offset(0x80000000u),
             "offset out of bounds: the offset 2147483648 at position " + std::to_string(slot) +
                 " does not point forward into the buffer of " + size + " bytes"},
            {set_offset(static_cast<std::uint32_t>(begin - 4 - slot + 2)),
             "misaligned value: the uint32 vector length at position " + std::to_string(begin - 2) +
                 " is not aligned to its size"},
            {set_offset(static_cast<std::uint32_t>(sample.size() - 2 - slot)),
             "misaligned value: the uint32 vector length at position " +
                 std::to_string(sample.size() - 2) + " is not aligned to its size"},
            {[&](Bytes& b) {
                 const std::uint32_t len = 0x7fffffffu;
                 std::memcpy(b.data() + begin - 4, &len, 4);
             },
             "range out of bounds: bytes " + std::to_string(begin) + ".." +
                 std::to_string(begin + 0x7fffffffu) + " lie outside the buffer of " + size +
                 " bytes"},
        };
        for (const Damage& d : damages) {
            Bytes b = sample;
            d.apply(b);
            EXPECT_EQ(failure(b, Root::InputBatch),
                      "Failed to verify the InputBatch request: " + d.expected + trail)
                << "element " << k;
        }
    }
}

// An InputBatch whose input_types vector (one element) starts its elements at `element_pos`.
Bytes types_vector_at(std::uint32_t vector_pos) {
    // Everything before position 24 is fixed and only the vector moves. Its length is at
    // vector_pos and its element at vector_pos + 4, so vector_pos must be at least 24 to clear the
    // offset stored at 20.
    RawMessage m;
    m.u32(0, 16);                                            // root table at 16
    // The first two entries are the size of the vtable, 10, and of the table, 8. Three field slots
    // follow: 0 marks an absent field, and 4 places input_types right after the table's own vtable
    // offset.
    m.u16(4, 10).u16(6, 8).u16(8, 0).u16(10, 0).u16(12, 4);  // vtable: input_types at +4
    m.i32(16, 12);                                           // vtable at 16 - 12 = 4
    m.u32(20, vector_pos - 20);                              // input_types
    m.u32(vector_pos, 1).u64(vector_pos + 4, 9);             // one element: 9
    return m.bytes();
}

TEST(BatchVerify, MisalignedVectorElementsAreCaughtBeyondTheStandardVerifier) {
    const Bytes aligned = types_vector_at(28);
    EXPECT_EQ(failure(aligned, Root::InputBatch), "");
    // The element lands at 28, which suits the four-byte length before it but not a 64-bit value.
    // With the vector at 28 it lands at 32, a multiple of 8.
    const Bytes misaligned = types_vector_at(24);
    EXPECT_TRUE(standard_accepts(misaligned, Root::InputBatch));
    EXPECT_EQ(failure(misaligned, Root::InputBatch),
              "Failed to verify the InputBatch request: misaligned value: the 64-bit vector "
              "element at position 28 is not aligned to its size, in input_types");
}

// A GroupedInputBatch whose input_groups hold `count` offsets to one shared InputGroup with a
// vtable of `vtable_len` bytes (and no fields).
Bytes shared_group_request(std::uint32_t count, std::uint16_t vtable_len) {
    RawMessage m;
    m.u32(0, 16);
    m.u16(4, 10).u16(6, 8).u16(8, 0).u16(10, 0).u16(12, 4);  // root vtable: input_groups at +4
    m.i32(16, 12);
    m.u32(20, 4);  // input_groups at 24
    m.u32(24, count);
    // The vtable follows the last slot, and the group is rounded up to a multiple of 4 because it
    // begins with an int32. For 40,000 slots and a vtable of 65534 bytes, the vtable spans 160028
    // to 225562 and the group starts at 225564.
    const std::uint32_t vtable = 28 + 4 * count;
    const std::uint32_t group = (vtable + vtable_len + 3) & ~3u;
    m.u16(vtable, vtable_len).u16(vtable + 2, 4);
    m.i32(group, static_cast<std::int32_t>(group - vtable));
    for (std::uint32_t i = 0; i < count; ++i) m.u32(28 + 4 * i, group - (28 + 4 * i));
    return m.bytes();
}

TEST(BatchVerify, SharedTablesCountEveryVisit) {
    EXPECT_EQ(failure(shared_group_request(1000, 4), Root::GroupedInputBatch), "");

    // The root plus a million visits of one group is one table too many.
    EXPECT_EQ(failure(shared_group_request(1'000'000, 4), Root::GroupedInputBatch),
              "Failed to verify the GroupedInputBatch request: too many tables: more than "
              "1000000, in input_groups[999999]");

    // A group with a 64 KiB vtable reached 40,000 times reads as more than 2 GiB of request.
    const Bytes big = shared_group_request(40'000, 65534);
    // 40,000 visits of 65534 bytes add up to 2,621,360,000, above the limit of 2147483648, while
    // the buffer stays small. The limit therefore applies to the sum over visits and not to the
    // buffer size.
    EXPECT_LT(big.size(), 300'000u);
    EXPECT_TRUE(standard_accepts(big, Root::GroupedInputBatch));
    const std::string message = failure(big, Root::GroupedInputBatch);
    EXPECT_TRUE(
        message.starts_with("Failed to verify the GroupedInputBatch request: apparent "
                            "size too large: more than 2147483648 bytes, in "
                            "input_groups["))
        << message;
}

TEST(BatchVerify, EveryRejectionOfTheStandardVerifierIsExplained) {
    // Random damage to valid requests: whatever the standard verifier rejects, the walk finds
    // and names (so hosts never get the bare fallback message), and nothing reads out of bounds.
    std::mt19937 rng(12345);
    for (Root root : {Root::InputBatch, Root::GroupedInputBatch}) {
        const Bytes sample = root == Root::InputBatch ? flat_sample() : grouped_sample();
        for (int round = 0; round < 5000; ++round) {
            Bytes b = sample;
            const int edits = 1 + static_cast<int>(rng() % 3);
            for (int e = 0; e < edits; ++e) b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
            // About one round in four is also cut short. The + 1 keeps the new length between 1
            // and the old size, so the buffer is never empty.
            if (rng() % 4 == 0) b.resize(rng() % b.size() + 1);
            // walk returns a value when it finds a fault. It runs on the buffers below 12 bytes
            // too, and the comparison goes one way only: walk may reject what the standard
            // verifier accepts, as it does for misaligned 64-bit elements.
            const bool walk_ok = !walk(b, root).has_value();
            // Below 12 bytes the standard verifier refuses every buffer by policy.
            if (b.size() >= 12 && !standard_accepts(b, root)) {
                EXPECT_FALSE(walk_ok) << "round " << round;
            }
        }
    }
}

TEST(BatchVerify, EveryByteOfShortAndLongStringsIsChecked) {
    // Strings of every length up to past two blocks of sixteen bytes, each with a byte that is
    // not UTF-8 at each position in turn, and with a valid two-byte character there instead.
    // Their neighbours hold such bytes too, so a check that read past a string's end would
    // blame it for them. The last strings of a message lie at its end, where fewer than sixteen
    // bytes follow them.
    for (std::size_t len = 0; len <= 40; ++len) {
        for (std::size_t at = 0; at < len; ++at) {
            for (const bool valid : {false, true}) {
                std::string text(len, 'a');
                text[at] = valid ? '\xC3' : '\xFF';
                if (valid && at + 1 < len) text[at + 1] = '\xA9';
                const bool ok = valid && at + 1 < len;
                for (std::size_t place = 0; place < 3; ++place) {
                    Strings values{"\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9"};
                    values[place] = text;
                    const Bytes bytes = build(FlatRequest{.values = values, .rules = 8});
                    const auto error = walk(bytes, Root::InputBatch);
                    EXPECT_EQ(!error.has_value(), ok)
                        << "length " << len << ", byte " << at << ", element " << place;
                    if (error) {
                        EXPECT_TRUE(error->describe().ends_with(", in input_values[" +
                                                                std::to_string(place) + "]"))
                            << error->describe();
                    }
                }
            }
        }
    }
}

// A grouped request of one group whose inputs are `repeats` offsets to one string of
// `long_length` bytes, one offset to a string of `rest_length` bytes, then `shorts` offsets to
// one string of 255 bytes; and where in the request each of its elements is accounted.
struct SizedRequest {
    Bytes bytes;
    std::uint64_t before_elements = 0;  // accounted before the first element of inputs
};

SizedRequest sized_request(std::uint32_t repeats, std::uint32_t long_length,
                           std::uint32_t rest_length, std::uint32_t shorts) {
    flatbuffers::FlatBufferBuilder b;
    const auto longest = b.CreateString(std::string(long_length, 'l'));
    const auto rest = b.CreateString(std::string(rest_length, 'r'));
    const auto short_text = b.CreateString(std::string(255, 's'));
    std::vector<flatbuffers::Offset<flatbuffers::String>> inputs(repeats, longest);
    inputs.push_back(rest);
    inputs.insert(inputs.end(), shorts, short_text);
    const auto group = fbs::CreateInputGroup(b, 9, b.CreateVector(inputs));
    b.Finish(fbs::CreateGroupedInputBatch(b, 1023, 1, b.CreateVector(&group, 1), false));
    SizedRequest r{finish(b)};
    const auto vtable_length = [&](const void* table) {
        const auto* t = static_cast<const std::uint8_t*>(table);
        std::int32_t soffset = 0;
        std::memcpy(&soffset, t, 4);
        std::uint16_t len = 0;
        std::memcpy(&len, t - soffset, 2);
        return std::uint64_t{len};
    };
    const auto* root = flatbuffers::GetRoot<fbs::GroupedInputBatch>(r.bytes.data());
    const auto* g = root->input_groups()->Get(0);
    // Root table, rules, eval_options, the groups vector, the group, input_type, inputs vector.
    r.before_elements = (4 + vtable_length(root)) + 8 + 8 + (4 + 4) + (4 + vtable_length(g)) + 8 +
                        (4 + std::uint64_t{4} * inputs.size());
    return r;
}

TEST(BatchVerify, ApparentSizeLimitIsMetExactlyByRunsOfShortStrings) {
    // Room for `fits` of the 300 short strings after the long ones, and `spare` bytes more (too
    // few for another): the request passes when all fit, and otherwise fails at the first that
    // does not, whether or not the room left when the run began was enough for all of them.
    constexpr std::uint32_t kRepeats = 2047;
    constexpr std::uint32_t kLong = 1'048'576;
    constexpr std::uint32_t kShorts = 300;
    constexpr std::uint64_t kShortBytes = 4 + 255 + 1;
    const std::uint64_t before = sized_request(kRepeats, kLong, 256, kShorts).before_elements;
    for (const std::uint32_t fits : {0u, 1u, 100u, 299u, 300u}) {
        for (const std::uint64_t spare : {0u, 1u, 259u}) {
            const std::uint64_t rest = MAX_APPARENT_SIZE - before -
                                       std::uint64_t{kRepeats} * (kLong + 5) - fits * kShortBytes -
                                       spare - 5;
            const SizedRequest r =
                sized_request(kRepeats, kLong, static_cast<std::uint32_t>(rest), kShorts);
            ASSERT_EQ(r.before_elements, before);
            const auto error = walk(r.bytes, Root::GroupedInputBatch);
            if (fits == kShorts) {
                EXPECT_FALSE(error.has_value()) << spare << ": " << error->describe();
            } else {
                ASSERT_TRUE(error.has_value()) << fits << " " << spare;
                EXPECT_EQ(error->describe(),
                          "apparent size too large: more than 2147483648 bytes, in "
                          "input_groups[0].inputs[" +
                              std::to_string(kRepeats + 1 + fits) + "]")
                    << fits << " " << spare;
            }
        }
    }
}

TEST(BatchVerify, MisalignedHostBuffersAreReadFromAnAlignedCopy) {
    const Bytes sample = grouped_sample();
    std::vector<std::uint8_t> storage(sample.size() + 1);
    std::memcpy(storage.data() + 1, sample.data(), sample.size());
    const std::span<const std::uint8_t> odd(storage.data() + 1, sample.size());
    const AlignedRequest request(odd);
    // Positions in a request are aligned relative to its start, so 64-bit elements are aligned in
    // memory only if the start itself is a multiple of 8.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(request.bytes().data()) % 8, 0u);
    EXPECT_TRUE(std::equal(odd.begin(), odd.end(), request.bytes().begin()));
    EXPECT_NO_THROW(verify(request.bytes(), Root::GroupedInputBatch));
}

}  // namespace
