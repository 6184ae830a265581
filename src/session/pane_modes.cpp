#include "session/pane_modes.h"

#include "json/json_text.h"

namespace dvmux::session {

std::string modes_members(const vt::terminal_modes &m) {
    std::string out = ",\"mouse\":{\"tracking\":\"";
    out += vt::tracking_name(m.tracking);
    out += "\",\"encoding\":\"";
    out += vt::encoding_name(m.encoding);
    out += "\"},\"focus_events\":";
    out += m.focus_events ? "true" : "false";
    out += ",\"cursor_shape\":\"";
    out += vt::cursor_shape_name(m.cursor_style);
    out += "\",\"cursor_blink\":";
    out += vt::cursor_blinks(m.cursor_style) ? "true" : "false";
    out += ",\"directory\":";
    out += m.directory.empty() ? "null" : json_quoted(m.directory);
    return out;
}

}  // namespace dvmux::session
