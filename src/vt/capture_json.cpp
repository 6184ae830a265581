// The JSON capture: the size, the cursor, the grid in use and a range of
// lines, each with the unstripped text of all its cells.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "vt/screen_copy.h"

namespace dvmux::vt {
namespace {

constexpr size_t k_initial_size = 4096;

char *empty_object() {
    char *text = static_cast<char *>(std::malloc(3));
    if (text) std::memcpy(text, "{}", 3);
    return text;
}

// A growing text; a failed growth leaves it as it was.
struct json_buffer {
    char *data;
    size_t len;
    size_t size;

    bool grow_to(size_t size_wanted) {
        char *grown = static_cast<char *>(std::realloc(data, size_wanted));
        if (!grown) return false;
        data = grown;
        size = size_wanted;
        return true;
    }
    // Doubles the size when at most `left` bytes are free.
    bool double_when_left(size_t left) {
        if (size - len > left) return true;
        return size <= SIZE_MAX / 2 && grow_to(size * 2);
    }
    void put(const char *text, size_t n) {
        std::memcpy(data + len, text, n);
        len += n;
    }
    void put(char c) { data[len++] = c; }
};

void put_escaped(json_buffer &out, uint8_t byte) {
    switch (byte) {
        case '"':
            out.put("\\\"", 2);
            return;
        case '\\':
            out.put("\\\\", 2);
            return;
        case '\n':
            out.put("\\n", 2);
            return;
        case '\r':
            out.put("\\r", 2);
            return;
        case '\t':
            out.put("\\t", 2);
            return;
        default:
            break;
    }
    if (byte < 0x20) {
        char code[8];
        std::snprintf(code, sizeof code, "\\u%04x", byte);
        out.put(code, 6);
    } else {
        out.put(static_cast<char>(byte));
    }
}

// One entry; false when the buffer could not grow, with the entry half written.
bool put_entry(json_buffer &out, const screen_copy *vt, int64_t y, bool first) {
    if (!out.double_when_left(256)) return false;
    char head[48];
    const int n = std::snprintf(head, sizeof head, "%s{\"y\":%lld,\"text\":\"", first ? "" : ",",
                                static_cast<long long>(y));
    out.put(head, static_cast<size_t>(n));
    const line_view line = capture_line(vt, y);
    if (line.cells) {
        for (int32_t x = 0; x < vt->cols; ++x) {
            if (cell_of(line, x).width == 0) continue;  // the second half of a wide character
            char text[8];
            const size_t len = copy_cell_text(cell_of(line, x), text);
            for (size_t i = 0; i < len; ++i) {
                if (!out.double_when_left(8)) return false;
                put_escaped(out, static_cast<uint8_t>(text[i]));
            }
        }
    }
    if (!out.double_when_left(4)) return false;
    out.put("\"}", 2);
    return true;
}

char *capture_json(const screen_copy *vt, const line_range &range) {
    json_buffer out{static_cast<char *>(std::malloc(k_initial_size)), 0, k_initial_size};
    if (!out.data) return nullptr;
    const int n = std::snprintf(out.data, out.size,
                                "{\"cols\":%d,\"rows\":%d,\"cursor_x\":%d,\"cursor_y\":%d,"
                                "\"alt\":%s,\"lines\":[",
                                vt->cols, vt->rows, vt->cursor_x, vt->cursor_y,
                                vt->alt_active == 1 ? "true" : "false");
    out.len = static_cast<size_t>(n);
    for (int64_t y = range.first; y <= range.last; ++y) {
        const size_t entry_start = out.len;
        if (!put_entry(out, vt, y, y == range.first)) {
            // Keep the complete entries; a closing entry left room for the end.
            out.len = entry_start;
            break;
        }
    }
    if (out.size - out.len <= 4) out.grow_to(out.size + 32);
    out.put("]}", 3);
    return out.data;
}

}  // namespace
}  // namespace dvmux::vt

char *dv_vt_capture_json(dv_vt *vt, int start_line, int end_line) {
    if (!vt) return dvmux::vt::empty_object();
    using namespace dvmux::vt;
    char *text = capture_copied_lines(
        vt, start_line, end_line,
        [](screen_copy *copy, line_range range) { return capture_json(copy, range); });
    // No room for the copy or the result: an empty object, as when none is found.
    return text ? text : empty_object();
}
