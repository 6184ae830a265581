// What the session side reads from a screen beyond the public record: the
// answers its child asked for, and the mode that decides what cursor keys
// send. Both take the screen's lock themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dvmux.h"

namespace dvmux::vt {

// Moves up to size queued answer bytes into out, oldest first; returns how
// many. A null screen has none.
size_t take_answers(dv_vt *vt, char *out, size_t size);

// dv_vt_feed followed by take_answers under one hold of the screen's lock,
// for the reader thread: one lock per chunk of output, not two. With go_on
// (the reader's atomic run flag), the wait for the lock gives up once the
// flag is clear, feeding nothing: the thread stopping the reader may hold
// the lock.
size_t feed_and_take_answers(dv_vt *vt, const char *data, int len, char *out, size_t size,
                             const uint8_t *go_on = nullptr);

// The screen's lock taken as feed_and_take_answers takes it, for the reader
// thread's other work on the screen; false (not locked) once go_on is clear.
bool lock_screen_for_reader(dv_vt *vt, const uint8_t *go_on);

// Whether the child set cursor-keys application mode (DECCKM), so that the
// cursor keys are to be sent as ESC O A..D.
bool cursor_keys_application(dv_vt *vt);

// The modes that decide what the child expects a terminal's keys and pastes
// to send; a client that shows this screen on a real terminal passes them on.
struct input_modes {
    bool cursor_keys;      // DECCKM: cursor keys send ESC O A..D
    bool keypad;           // DECKPAM: the keypad sends application sequences
    bool bracketed_paste;  // pastes come between ESC [ 200 ~ and ESC [ 201 ~
};
// Takes no lock: the modes as the screen last let its lock go.
input_modes current_input_modes(dv_vt *vt);

// Whether the child set DECSCNM (ESC [ ? 5 h): the whole screen is to be
// shown in reverse video. Takes the screen's lock itself.
bool reverse_screen(dv_vt *vt);

// The size of every row the viewport shows (vt->rows entries, 0 single width,
// 1 double width, 2 and 3 the upper and lower halves of double height) into
// sizes; false, with sizes untouched, when every row is single width.
bool viewport_line_sizes(dv_vt *vt, uint8_t *sizes);

}  // namespace dvmux::vt
