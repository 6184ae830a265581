// The log that keeps a pane's raw output by offset: order across the wrap,
// growth up to its capacity, what a full log drops and how readers learn of
// it, readers that do not take from each other, and waking those that wait.
#include "session/output_log.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "session/pane_watch.h"

namespace dvmux::session {
namespace {

std::string take_all(OutputReader *reader, const OutputLog &log, size_t chunk) {
    std::string out;
    std::string buf(chunk, '\0');
    for (size_t n; (n = reader->take(log, buf.data(), chunk)) > 0;) out.append(buf.data(), n);
    return out;
}

// A text of len bytes that shows where a byte came from.
std::string pattern(size_t len, size_t start = 0) {
    std::string text(len, '\0');
    for (size_t i = 0; i < len; ++i) text[i] = static_cast<char>('a' + (start + i) % 23);
    return text;
}

void append_in_chunks(OutputLog *log, const std::string &all, size_t chunk) {
    for (size_t done = 0; done < all.size(); done += chunk)
        log->append(all.data() + done, std::min(chunk, all.size() - done));
}

TEST(OutputLog, ReaderGetsBytesOldestFirstAcrossTheWrap) {
    OutputLog log;
    OutputReader reader;
    std::string expected;
    char buf[3000];
    // Appends and takes of odd sizes move the oldest byte around the buffer.
    for (size_t round = 0, offset = 0; round < 200; ++round) {
        const std::string part = pattern(1000 + round * 7, offset);
        offset += part.size();
        log.append(part.data(), part.size());
        expected += part;
        const size_t n = reader.take(log, buf, sizeof buf / 2 + round);
        ASSERT_EQ(std::string(buf, n), expected.substr(0, n)) << "round " << round;
        expected.erase(0, n);
    }
    EXPECT_EQ(take_all(&reader, log, 777), expected);
    EXPECT_EQ(reader.dropped(log), 0u);
    EXPECT_EQ(reader.take(log, buf, sizeof buf), 0u);
}

TEST(OutputLog, FullLogDropsTheOldestAndTheReaderCountsThem) {
    OutputLog log;
    OutputReader reader;
    const std::string all = pattern(kOutputRingBytes + 12345);
    append_in_chunks(&log, all, 4096);
    EXPECT_EQ(log.end(), all.size());
    EXPECT_EQ(log.start(), 12345u);
    EXPECT_EQ(reader.dropped(log), 12345u);
    EXPECT_EQ(take_all(&reader, log, 65536), all.substr(12345));
    EXPECT_EQ(reader.dropped(log), 12345u);
}

TEST(OutputLog, OneAppendLargerThanTheLogKeepsItsEnd) {
    OutputLog log(1000);
    OutputReader reader;
    log.append("old", 3);
    const std::string big = pattern(1010);
    log.append(big.data(), big.size());
    EXPECT_EQ(log.start(), 13u);
    EXPECT_EQ(log.end(), 1013u);
    EXPECT_EQ(reader.dropped(log), 13u);
    EXPECT_EQ(take_all(&reader, log, 64), big.substr(10));
}

TEST(OutputLog, CopiesByOffsetWithoutTakingAndTellsWhatWasDropped) {
    OutputLog log(4096);
    const std::string all = pattern(10000);
    append_in_chunks(&log, all, 1500);
    ASSERT_EQ(log.start(), 10000u - 4096u);
    char buf[100];
    uint64_t dropped = 99;
    // An offset still held: its bytes, nothing dropped, and again the same.
    for (int twice = 0; twice < 2; ++twice) {
        ASSERT_EQ(log.copy(9000, buf, sizeof buf, &dropped), sizeof buf);
        EXPECT_EQ(std::string(buf, sizeof buf), all.substr(9000, 100));
        EXPECT_EQ(dropped, 0u);
    }
    // An offset older than start: the copy begins at start.
    ASSERT_EQ(log.copy(1000, buf, sizeof buf, &dropped), sizeof buf);
    EXPECT_EQ(std::string(buf, sizeof buf), all.substr(log.start(), 100));
    EXPECT_EQ(dropped, log.start() - 1000);
    // At or past the end nothing is there.
    EXPECT_EQ(log.copy(10000, buf, sizeof buf, &dropped), 0u);
    EXPECT_EQ(log.copy(20000, buf, sizeof buf, &dropped), 0u);
    // A range clamps to the end and reports the part already gone.
    std::string range;
    EXPECT_EQ(log.copy_range(5000, 20000, &range), log.start() - 5000);
    EXPECT_EQ(range, all.substr(log.start()));
    range.clear();
    EXPECT_EQ(log.copy_range(9990, 9995, &range), 0u);
    EXPECT_EQ(range, all.substr(9990, 5));
    range.clear();
    EXPECT_EQ(log.copy_range(10, 20, &range), 10u);
    EXPECT_EQ(range, "");
}

TEST(OutputLog, ReadersDoNotTakeFromEachOther) {
    OutputLog log;
    OutputReader first, second;
    log.append("hello ", 6);
    char buf[64];
    ASSERT_EQ(first.take(log, buf, sizeof buf), 6u);
    log.append("world", 5);
    EXPECT_EQ(take_all(&second, log, 4), "hello world");
    EXPECT_EQ(take_all(&first, log, 4), "world");
}

TEST(OutputLog, WaitersWakeOnNewBytesOnTheEndAndAtTheirDeadline) {
    OutputLog log;
    log.append("x", 1);
    // Bytes past the offset are there already.
    EXPECT_EQ(log.wait_past(0, monotonic_ns()), 1u);
    // None come: the deadline ends the wait.
    EXPECT_EQ(log.wait_past(1, monotonic_ns() + 20 * kNsPerMs), 1u);
    std::thread writer([&] { log.append("yz", 2); });
    EXPECT_EQ(log.wait_past(1, -1), 3u);
    writer.join();
    std::thread ender([&] { log.set_ended(true); });
    EXPECT_EQ(log.wait_past(3, -1), 3u);
    ender.join();
    EXPECT_TRUE(log.ended());
}

TEST(OutputLog, ListenersAreWrittenAfterEveryAppend) {
    OutputLog log;
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(log.add_listener(fd));
    log.append("a", 1);
    log.append("b", 1);
    eventfd_t count = 0;
    ASSERT_EQ(eventfd_read(fd, &count), 0);
    EXPECT_EQ(count, 2u);
    log.remove_listener(fd);
    log.append("c", 1);
    EXPECT_NE(eventfd_read(fd, &count), 0);
    close(fd);
}

}  // namespace
}  // namespace dvmux::session
