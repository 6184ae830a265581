// The styled captures of a range of lines in a named format, the JSON form
// with runs of cells in one style, and emptying the history.
#include "vt/capture_formats.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "vt/hyperlinks.h"
#include "vt/xterm_internal.h"

namespace dvmux::vt {
namespace {

// Answers a capture request by format name: the name is resolved, the range is settled while
// copy_for_capture holds the screen's lock, and the lines are copied. One writer then appends the
// whole capture to a text_builder, reading only that copy, so the screen may change meanwhile. The
// JSON writer is here too and goes through the same line walk as the others. A request that fails
// gives null and a message in the caller's error buffer.
enum class format { text, ansi, html, svg, json, unknown };

// The match is exact and case-sensitive, so "HTML" is unknown; a null or empty name means text.
format format_named(const char *name) {
    static constexpr struct {
        const char *name;
        format value;
    } k_formats[] = {{"text", format::text},
                     {"ansi", format::ansi},
                     {"html", format::html},
                     {"svg", format::svg},
                     {"json", format::json}};
    if (name == nullptr || *name == 0) return format::text;
    for (const auto &f : k_formats)
        if (std::strcmp(f.name, name) == 0) return f.value;
    return format::unknown;
}

}  // namespace

// Unlike capture_range, this cuts to the history lines now stored, not to the capacity, so it has
// to run under the lock that guards sb_count.
bool settle_styled_range(const dv_vt *vt, int start_line, int end_line, line_range *out) {
    line_range range{start_line, end_line};
    if (start_line == 0 && end_line == 0) range = {0, vt->rows - 1};
    if (range.first > range.last) range = {range.last, range.first};
    // Each end is clamped on one side only, so a range wholly outside comes out reversed, and the
    // return value tells. With 24 rows and 100 history lines, -500 to 10 becomes -100 to 10, while
    // 30 to 40 becomes 30 to 23 and gives false.
    if (range.first < -static_cast<int64_t>(vt->sb_count))
        range.first = -static_cast<int64_t>(vt->sb_count);
    if (range.last > vt->rows - 1) range.last = vt->rows - 1;
    *out = range;
    return range.first <= range.last;
}

void write_json_runs(const screen_copy *vt, line_range range, bool join, text_builder *out) {
    out->addf("{\"cols\":%d,\"rows\":%d,\"cursor\":[%d,%d,%d],\"alt\":%s,\"lines\":[", vt->cols,
              vt->rows, vt->cursor_x, vt->cursor_y, vt->cursor_visible ? 1 : 0,
              vt->alt_active == 1 ? "true" : "false");
    // The links, when the copy has any, as the runs take them.
    std::vector<const char *> uris;
    // An empty URI becomes null but keeps its place, so a cell's link id indexes both vectors
    // alike. The pointers borrow from the copy's strings, which must stay unchanged until the runs
    // are written.
    for (const std::string &uri : vt->link_uris)
        uris.push_back(uri.empty() ? nullptr : uri.c_str());
    std::vector<uint8_t> ids;
    line_walk walk(vt, range, join);
    logical_line line;
    for (bool first = true; walk.next(&line); first = false) {
        // y is negative for a history line. With joining, wrapped is true only if the line's last
        // row wraps onto a row left out of it.
        out->addf("%s{\"y\":%lld,\"wrapped\":%s,\"runs\":", first ? "" : ",",
                  static_cast<long long>(line.y), line.wraps ? "true" : "false");
        row_links links{nullptr, uris.data()};
        if (!uris.empty()) {
            // Line lengths differ, so the ids are resized for each line, and their pointer is
            // taken afterwards because resizing may move them.
            ids.resize(static_cast<size_t>(line.len));
            for (int32_t x = 0; x < line.len; ++x) ids[x] = copied_link(line.cells[x]);
            links.ids = ids.data();
        }
        add_cell_runs(out, line.cells, line.len, false, links.ids != nullptr ? &links : nullptr);
        out->add('}');
    }
    out->add("]}");
}

}  // namespace dvmux::vt

using namespace dvmux::vt;

char *dv_vt_capture_as(dv_vt *vt, const char *format_name, int start_line, int end_line, int flags,
                       char *error, size_t error_size) {
    if (vt == nullptr) {
        set_error(error, error_size, "No screen");
        return nullptr;
    }
    // Resolved before anything is locked or copied, so a bad name costs nothing more.
    const format f = format_named(format_name);
    if (f == format::unknown) {
        set_error(error, error_size, "Unknown format");
        return nullptr;
    }
    const bool join = (flags & DV_CAPTURE_JOIN_WRAPPED) != 0;
    text_builder out;
    screen_copy copy;
    copy.with_links = f == format::json;  // its runs carry a link's URI
    bool inside = false;
    bool out_of_memory = false;
    try {
        const line_range range = copy_for_capture(
            vt,
            [&](const dv_vt *locked) {
                line_range settled;
                // The screen is locked here, so the range fits the very history the lines are
                // copied from.
                inside = settle_styled_range(locked, start_line, end_line, &settled);
                // A settled range with nothing left can be reversed by any amount, as 30 to 23 is;
                // this gives one fixed empty range instead.
                return inside ? settled : line_range{1, 0};
            },
            &copy);
        // The writers read the copy: the screen's lock is let go.
        if (inside) switch (f) {
                case format::text:
                    // Stripping applies to this format alone; the other writers take no such flag.
                    write_text(&copy, range, join, (flags & DV_CAPTURE_STRIP) != 0, &out);
                    break;
                case format::ansi:
                    write_ansi(&copy, range, join, &out);
                    break;
                case format::html:
                    write_html(&copy, range, join, &out);
                    break;
                case format::svg:
                    write_svg(&copy, range, join, &out);
                    break;
                default:
                    write_json_runs(&copy, range, join, &out);
                    break;
            }
    } catch (const std::bad_alloc &) {
        out_of_memory = true;  // the copy and joining wrapped lines need room of their own
    }
    if (!inside) {
        set_error(error, error_size, "Line range outside the history and the screen");
        return nullptr;
    }
    // After a failed allocation the builder may hold half a capture, so its text is not taken.
    char *text = out_of_memory ? nullptr : out.take();
    if (text == nullptr) set_error(error, error_size, "Out of memory");
    return text;
}

void dv_vt_clear_history(dv_vt *vt) {
    if (vt == nullptr) return;
    dv_vt_lock(vt);
    history_clear(vt);
    // Counted under the same lock as the clearing, so whoever holds the lock sees both or neither.
    ++vt->ext->changes;
    dv_vt_unlock(vt);
}
