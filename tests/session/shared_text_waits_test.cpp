// The pass that matches a pane's waits for a text alone against its rows: a
// wait that saw rows before looks only at the rows that changed since, and
// must still find its text where it lands, and anywhere when the rows it is
// given are older than those it saw or the change counter wrapped; and how
// far apart the passes come while output streams.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "session/pane_watch.h"
#include "session/screen_rows.h"

namespace dvmux::session {
namespace {

struct Row {
    std::string text;
    int64_t changed;
};

// Rows as the watch reads them, at a news count and a change counter.
screen_rows rows_of(uint64_t news, int64_t version, const std::vector<Row> &rows) {
    screen_rows out;
    out.news = news;
    out.version = version;
    for (const Row &r : rows) {
        screen_row row;
        row.text = r.text;
        for (size_t x = 0; x < r.text.size(); ++x) row.column.push_back(static_cast<int32_t>(x));
        row.changed = r.changed;
        out.row_start.push_back(out.joined.size());
        out.joined += r.text + '\n';
        out.rows.push_back(std::move(row));
    }
    return out;
}

// A watch with one pending wait for a text, let go at the end of its scope.
struct PendingTextWait {
    explicit PendingTextWait(const std::string &text)
        : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          slot(std::make_shared<screen_wait_slot>(fd, nullptr)),
          added(fd >= 0 && watch.add_screen_wait(slot, text, -1)) {}
    ~PendingTextWait() {
        if (added) watch.remove_screen_wait(slot);
        if (fd >= 0) close(fd);
    }
    pane_watch watch;
    const int fd;
    const std::shared_ptr<screen_wait_slot> slot;
    const bool added;
};

struct Looks {
    const char *label;
    screen_rows seen;     // the rows of the first pass, without the text
    screen_rows current;  // the rows of the second
    int32_t line;
    int32_t column;
};

TEST(SharedTextWaits, AWaitThatLookedBeforeFindsItsTextWhereItLands) {
    constexpr int64_t kHigh = 0x7FFFFFF0;
    const Looks cases[] = {
        {"on a row that changed, below one that did not",
         rows_of(1, 5, {{"$ ", 5}, {"", 5}, {"", 5}}),
         rows_of(2, 9, {{"$ ", 5}, {"x", 9}, {"  done", 9}}), 2, 2},
        {"on a row that scrolled up and changed", rows_of(1, 5, {{"a", 3}, {"b", 4}, {"do", 5}}),
         rows_of(2, 6, {{"b", 4}, {"done", 6}, {"", 6}}), 1, 0},
        {"on a screen whose every row changed", rows_of(1, 5, {{"a", 5}, {"b", 5}}),
         rows_of(2, 8, {{"x", 8}, {"is done", 8}}), 1, 3},
        {"on an old row of rows older than those seen", rows_of(5, 9, {{"", 9}, {"", 9}, {"", 9}}),
         rows_of(4, 7, {{"done", 2}, {"", 7}, {"", 7}}), 0, 0},
        {"on an old row after the change counter wrapped",
         rows_of(1, kHigh, {{"", kHigh}, {"", kHigh}}), rows_of(2, 3, {{"", 3}, {"so done", 1}}), 1,
         3},
    };
    for (const Looks &c : cases) {
        SCOPED_TRACE(c.label);
        PendingTextWait wait("done");
        ASSERT_TRUE(wait.added);
        wait.watch.match_screen_waits(c.seen, false);
        EXPECT_FALSE(wait.slot->done.load());
        wait.watch.match_screen_waits(c.current, true);
        EXPECT_TRUE(wait.slot->done.load());
        EXPECT_EQ(wait.slot->line, c.line);
        EXPECT_EQ(wait.slot->column, c.column);
        EXPECT_EQ(wait.slot->version, c.current.version);
    }
}

// A text across rows is matched against the screen's rows as they stand:
// completed by a changed row below an unchanged one, and never made of
// changed rows that are apart on the screen.
TEST(SharedTextWaits, ATextAcrossRowsIsMatchedOnTheWholeScreen) {
    struct Case {
        const char *label;
        screen_rows current;
        bool found;
    };
    const Case cases[] = {
        {"completed by the row that changed", rows_of(2, 9, {{"ab", 3}, {"cd", 9}, {"", 3}}), true},
        {"made of changed rows apart", rows_of(2, 9, {{"ab", 9}, {"zz", 3}, {"cd", 9}}), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        PendingTextWait wait("ab\ncd");
        ASSERT_TRUE(wait.added);
        wait.watch.match_screen_waits(rows_of(1, 5, {{"ab", 3}, {"zz", 3}, {"", 5}}), false);
        EXPECT_FALSE(wait.slot->done.load());
        wait.watch.match_screen_waits(c.current, true);
        EXPECT_EQ(wait.slot->done.load(), c.found);
        if (c.found) {
            EXPECT_EQ(wait.slot->line, 0);
        }
    }
}

// While output rewrites every row between passes, the passes come further
// apart, up to 4 ms; a row kept, or a pass not caused by output, brings the
// gap back to a millisecond.
TEST(SharedTextWaits, PassesComeFurtherApartOnlyWhileOutputRewritesEveryRow) {
    constexpr int64_t kMs = 1000000;
    struct Pass {
        screen_rows rows;
        bool on_news;
        int64_t gap;
    };
    const Pass passes[] = {
        {rows_of(1, 1, {{"a", 1}, {"b", 1}}), false, kMs},
        {rows_of(2, 2, {{"b", 1}, {"c", 2}}), true, kMs},  // a scroll keeps a row
        {rows_of(3, 3, {{"d", 3}, {"e", 3}}), true, 2 * kMs},
        {rows_of(4, 4, {{"f", 4}, {"g", 4}}), true, 4 * kMs},
        {rows_of(5, 5, {{"h", 5}, {"i", 5}}), true, 4 * kMs},
        {rows_of(6, 6, {{"i", 5}, {"j", 6}}), true, kMs},
        {rows_of(7, 7, {{"k", 7}, {"l", 7}}), true, 2 * kMs},
        {rows_of(8, 8, {{"m", 8}, {"n", 8}}), false, kMs},
    };
    pane_watch watch;
    for (size_t i = 0; i < std::size(passes); ++i) {
        SCOPED_TRACE("pass " + std::to_string(i));
        watch.match_screen_waits(passes[i].rows, passes[i].on_news);
        EXPECT_EQ(watch.match_gap_ns.load(), passes[i].gap);
    }
}

}  // namespace
}  // namespace dvmux::session
