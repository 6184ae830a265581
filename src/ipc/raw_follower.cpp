#include "ipc/raw_follower.h"

#include <algorithm>

#include "common/base64.h"
#include "json/json_text.h"
#include "session/pane_ext.h"
#include "session/pane_signal.h"
#include "vt/screen_restore.h"

namespace dvmux::ipc {

RawFollower::~RawFollower() {
    if (gate_ != nullptr) gate_->leave(gate_id_);
}

void RawFollower::start(dv_pane *pane, std::string *out) {
    window_ = pane->window_index;
    pane_id_ = pane->id;
    watch_ = session::pane_watch_of(pane);
    const vt::restore_point point = vt::restore_sequence(pane->vt, history_);
    offset_ = point.fed;
    if (lossless_ && pane->ext->gate != nullptr) {
        gate_id_ = pane->ext->gate->join(offset_);
        gate_ = pane->ext->gate;
    }
    more_ = true;
    *out +=
        "{\"event\":\"snapshot\",\"window\":" + std::to_string(window_) +
        ",\"pane_id\":" + std::to_string(pane_id_) + ",\"cols\":" + std::to_string(pane->vt->cols) +
        ",\"rows\":" + std::to_string(pane->vt->rows) + ",\"offset\":" + std::to_string(offset_) +
        ",\"ansi\":" + json_quoted(point.ansi) + "}\n";
}

RawFollower::Chunk RawFollower::take(dv_pane *pane, size_t budget) {
    Chunk chunk;
    if (pane == nullptr || session::pane_watch_of(pane) != watch_ || pane->ext->output == nullptr) {
        chunk.gone = true;
        return chunk;
    }
    const session::OutputLog &log = *pane->ext->output;
    // The end is recorded after the last byte is in the log, so with the
    // status read first the end read next holds every byte.
    const session::pane_status status = session::watch_status(pane);
    const uint64_t end = log.end();
    const size_t want =
        end > offset_ ? static_cast<size_t>(std::min<uint64_t>(end - offset_, budget)) : 0;
    chunk.bytes.resize(want);
    const size_t got = log.copy(offset_, chunk.bytes.data(), want, &chunk.dropped);
    chunk.bytes.resize(got);
    offset_ += chunk.dropped + got;
    more_ = offset_ < end;
    if (gate_ != nullptr) gate_->move(gate_id_, offset_);
    // Each program's end once, also when it ended before a look saw it run.
    if (!more_ && status.exited && exit_told_run_ != status.run) {
        chunk.exit = session::exit_members(pane, status);
        exit_told_run_ = status.run;
    }
    return chunk;
}

void RawFollower::add_events(const Chunk &chunk, std::string *out) const {
    const std::string where =
        ",\"window\":" + std::to_string(window_) + ",\"pane_id\":" + std::to_string(pane_id_);
    if (chunk.dropped > 0)
        *out += "{\"event\":\"dropped\"" + where + ",\"bytes\":" + std::to_string(chunk.dropped) +
                "}\n";
    if (!chunk.bytes.empty()) {
        *out += "{\"event\":\"output\",\"data_b64\":\"";
        base64::encode_to(chunk.bytes, out);
        *out += "\"}\n";
    }
    if (!chunk.exit.empty()) *out += "{\"event\":\"exit\"" + where + "," + chunk.exit + "}\n";
}

}  // namespace dvmux::ipc
