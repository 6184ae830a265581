// The rows of a pane's screen as its waits match them, read once per change
// and shared by every wait on the pane: the screen's lock is held only while
// the rows are copied, never while a wait matches them.
//
// A row reads as a person reads it: its trailing blanks are dropped, except
// on the cursor's row, which keeps its blanks up to the cursor (so ">>> " is
// found where the cursor sits after it). Each row also tells the change
// counter at which its text last changed, rows that only scrolled up keeping
// theirs, so a wait can count only the rows that changed after a version.
#pragma once

#include <stdint.h>

#include <bitset>
#include <memory>
#include <string>
#include <vector>

#include "dvmux.h"

namespace dvmux::session {

struct pane_watch;

struct screen_row {
    std::string text;
    std::vector<int32_t> column;  // the cell of each byte of text
    int64_t changed = 0;          // change counter when the text last changed
    uint64_t hash = 0;            // vt::screen_row_hash of the row (row_anchors.h)
};

struct screen_rows {
    uint64_t news = 0;       // the watch's news count the rows were read at
    int64_t version = 0;     // the screen's change counter then
    int64_t first_line = 0;  // absolute line of row 0 (lines gone to the history)
    bool alternate = false;
    std::vector<screen_row> rows;
    // The rows' texts joined by LF, and where each starts in it, so a text
    // is looked for in all of them at once.
    std::string joined;
    std::vector<size_t> row_start;
};

// Where a text was found: the row, and the cell where it starts.
struct text_found {
    int32_t line = -1;
    int32_t column = -1;
};

// The first occurrence of text (no line feed in it) on the rows, top down,
// counting only rows whose text changed after the change counter after
// (negative: every row). All rows are searched at once.
// Whether row y may match a wait anchored after a version (after < 0: none):
// only a row whose text changed since, as the version's anchor tells when it
// was kept, or else as the rows' change counters tell.
bool row_counts(const screen_rows &rows, size_t y, int64_t after, const struct row_anchor *anchor);
bool find_text(const screen_rows &rows, const std::string &text, int64_t after,
               const struct row_anchor *anchor, text_found *found);

// The rows whose text may have changed since a look at the rows of version
// since (those whose change counter is since or later), joined by LF as
// screen_rows joins them all. A text wait that did not match the rows at
// since can match only these: the others hold the text they had then.
struct fresh_rows {
    int64_t since = -1;
    std::vector<size_t> ys;  // the rows, top down
    std::string joined;
    std::vector<size_t> row_start;
    std::bitset<256> bytes;  // those in joined: a text whose ends are not is not
    bool all = false;        // every row: the rows' own joined text is searched
};
void collect_fresh_rows(const screen_rows &rows, int64_t since, fresh_rows *out);
// find_text among the fresh rows alone.
bool find_fresh_text(const screen_rows &rows, const fresh_rows &fresh, const std::string &text,
                     int64_t after, text_found *found);

// The pane's rows as of its latest news, read again only when news came
// since the last read; null when the pane is closing. vt is read only while
// the watch is not closed. Takes the watch's row lock, then the screen's.
std::shared_ptr<const screen_rows> current_rows(pane_watch *watch, dv_vt *vt);

// The screen's change counter now into *version; false when the pane is
// closing. Takes the screen's lock only for the read.
bool current_version(pane_watch *watch, dv_vt *vt, int64_t *version);

// Whether the shell's newest prompt mark ends a prompt, into *at_prompt;
// false when the pane is closing.
// Only a mark of a sequence number above after counts.
bool shell_at_prompt(pane_watch *watch, dv_vt *vt, bool *at_prompt, uint64_t after = 0);

// For callers that tell the screen's version (pane-info, capture-screen, a
// subscription's update) and hold the screen's lock, the screen still there:
// keeps the rows at the version now as an anchor (row_anchors.h), unless it
// is kept already.
void anchor_reported(pane_watch *watch, dv_vt *vt);

// A screen's rows copied at a version it told (cells: rows x cols, the grid
// in use), kept as an anchor without the screen's lock.
struct copied_rows {
    int64_t version;
    int64_t first_line;
    bool alternate;
    const dv_cell *cells;
    int32_t cols;
    int32_t rows;
    int32_t cursor_x;
    int32_t cursor_y;
};
void anchor_copied(pane_watch *watch, const copied_rows &copy);

// current_version, and keeps the rows at that version as an anchor, for a
// wait's reply that tells a version it did not read rows at.
bool anchored_version(pane_watch *watch, dv_vt *vt, int64_t *version);

}  // namespace dvmux::session
