// The ring that keeps a pane's raw output for read: order across the wrap,
// growth up to its limit, and the count of what a full ring drops.
#include "session/output_ring.h"

#include <gtest/gtest.h>

#include <string>

namespace dvmux::session {
namespace {

std::string take_all(OutputRing *ring, size_t chunk) {
    std::string out;
    std::string buf(chunk, '\0');
    for (size_t n; (n = ring->take(buf.data(), chunk)) > 0;) out.append(buf.data(), n);
    return out;
}

// A text of len bytes that shows where a byte came from.
std::string pattern(size_t len, size_t start = 0) {
    std::string text(len, '\0');
    for (size_t i = 0; i < len; ++i) text[i] = static_cast<char>('a' + (start + i) % 23);
    return text;
}

TEST(OutputRing, GivesBytesOldestFirstAcrossTheWrap) {
    OutputRing ring;
    std::string expected;
    char buf[3000];
    // Appends and takes of odd sizes move the oldest byte around the buffer.
    for (size_t round = 0, offset = 0; round < 200; ++round) {
        const std::string part = pattern(1000 + round * 7, offset);
        offset += part.size();
        ring.append(part.data(), part.size());
        expected += part;
        const size_t n = ring.take(buf, sizeof buf / 2 + round);
        ASSERT_EQ(std::string(buf, n), expected.substr(0, n)) << "round " << round;
        expected.erase(0, n);
    }
    EXPECT_EQ(take_all(&ring, 777), expected);
    EXPECT_EQ(ring.dropped(), 0u);
    EXPECT_EQ(ring.take(buf, sizeof buf), 0u);
}

TEST(OutputRing, FullRingDropsTheOldestAndCountsThem) {
    OutputRing ring;
    const std::string all = pattern(kOutputRingBytes + 12345);
    for (size_t done = 0; done < all.size(); done += 4096) {
        const size_t n = std::min<size_t>(4096, all.size() - done);
        ring.append(all.data() + done, n);
    }
    EXPECT_EQ(ring.dropped(), 12345u);
    EXPECT_EQ(take_all(&ring, 65536), all.substr(12345));
}

TEST(OutputRing, OneAppendLargerThanTheRingKeepsItsEnd) {
    OutputRing ring;
    ring.append("old", 3);
    const std::string big = pattern(kOutputRingBytes + 10);
    ring.append(big.data(), big.size());
    EXPECT_EQ(ring.dropped(), 13u);
    EXPECT_EQ(take_all(&ring, 4096), big.substr(10));
}

}  // namespace
}  // namespace dvmux::session
