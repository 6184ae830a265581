#!/usr/bin/env python3
"""Writes the seed corpus of vt_fuzzer into corpus/: typical program output,
rendition changes and control-sequence edge cases, in the fuzzer's input
layout (four header bytes, then operations)."""
import os

ESC = b"\x1b"


def feed(data):
    """Feed operations: one per piece of at most 64 bytes."""
    out = b""
    for at in range(0, len(data), 64):
        piece = data[at:at + 64]
        out += bytes([len(piece) - 1]) + piece
    return out


def resize(cols, rows):
    return bytes([0xE0, cols, rows])


def scroll(delta):
    return bytes([0xE8, delta & 0xFF])


def cell(x, y):
    return bytes([0xEC, x & 0xFF, y & 0xFF])


def text_capture(start_choice, end_choice, strip=0):
    return bytes([0xF0 | strip, start_choice, end_choice])


def json_capture(start_choice, end_choice):
    return bytes([0xF8, start_choice, end_choice])


def header(cols, rows, history, profile=0):
    return bytes([cols - 1, rows - 1, history - 1, profile])


def emulation(profile):
    return bytes([0xEA, profile])


def captures():
    # Whole screen, history edges, the int range ends.
    return (text_capture(0, 0) + text_capture(3, 1, 1) + json_capture(5, 6) +
            text_capture(6, 5) + json_capture(4, 2) + text_capture(7, 6))


SEEDS = {
    "shell_session": (header(40, 10, 20), feed(
        b"user@host:~$ ls --color\r\n" + ESC + b"[0m" + ESC + b"[01;34mbin" + ESC +
        b"[0m  " + ESC + b"[01;32mrun.sh" + ESC + b"[0m  notes.txt\r\nuser@host:~$ "
        b"echo done\r\ndone\r\nuser@host:~$ exit\r\n") + captures()),
    "git_log": (header(40, 8, 30), feed(
        ESC + b"[33mcommit 4f2a9c1" + ESC + b"[m\r\nAuthor: A Person <a@b.c>\r\n"
        b"Date:   Mon Jan 1\r\n\r\n    Fix the thing\r\n\r\n" + ESC + b"[33mcommit 77" +
        ESC + b"[m\r\n") * 3 + scroll(5) + cell(0, 0) + cell(3, 2) + captures()),
    "progress_bar": (header(30, 3, 5), feed(b"".join(
        b"\r[" + b"#" * i + b" " * (10 - i) + b"] " + str(i * 10).encode() + b"%"
        for i in range(11)) + b"\r\n")),
    "editor_redraw": (header(30, 8, 10), feed(
        ESC + b"[?1049h" + ESC + b"[H" + ESC + b"[2J" + b"".join(
            ESC + b"[" + str(r).encode() + b";1H~" for r in range(2, 8)) +
        ESC + b"[1;1Hint main() {" + ESC + b"[8;1H" + ESC + b"[7m main.c " + ESC +
        b"[m" + ESC + b"[K" + ESC + b"[1;5H" + ESC + b"[?25h" + ESC + b"[?1049l") +
        captures()),
    "top_refresh": (header(40, 6, 10), feed(
        (ESC + b"[H" + b"".join(
            ESC + b"[" + str(r).encode() + b";1H" + b"%5d root  20   0 %3d%%" % (r, r * 7) +
            ESC + b"[K" for r in range(1, 7)) + ESC + b"[J") * 2)),
    "pager_reverse_scroll": (header(20, 6, 10), feed(
        b"one\r\ntwo\r\nthree\r\nfour\r\nfive\r\n" + ESC + b"[1;5r" + ESC + b"[H" +
        ESC + b"M" + ESC + b"Mzero" + ESC + b"[6;1H:" + ESC + b"[r") + captures()),
    "utf8_text": (header(20, 4, 8), feed(
        "héllo wörld € 中文 😀 ñandú λx.x Жж\r\n".encode() * 3)),
    "utf8_broken": (header(20, 4, 8), feed(
        b"\xc3\x28 \xa0\xa1 \xe2\x28\xa1 \xf0\x28\x8c\xbc \xf8\xa1 \xff\xfe \xc3" + ESC +
        b"[31m \xe2\x82" + b"\r\n\xc3")),
    "utf8_split": (header(10, 3, 4), b"\x00\xc3\x00\xa9\x01\xe2\x82\x00\xac\x00\xf0\x02\x9f\x98\x80"),
    "sgr_attributes": (header(30, 4, 4), feed(
        ESC + b"[1;2;3;4;5;7;8;9mA" + ESC + b"[22;23;24;25;27;28;29mB" + ESC + b"[0mC" +
        ESC + b"[1;0;4mD" + ESC + b"[mE" + ESC + b"[6;26;53;1000mF")),
    "sgr_colours": (header(30, 4, 4), feed(
        ESC + b"[31;42mA" + ESC + b"[91;107mB" + ESC + b"[38;5;196mC" + ESC +
        b"[48;5;232mD" + ESC + b"[38;2;10;20;30mE" + ESC + b"[48;2;300;0;0mF" + ESC +
        b"[39;49mG" + ESC + b"[38;5;256mH")),
    "sgr_incomplete": (header(30, 4, 4), feed(
        ESC + b"[38m" + ESC + b"[38;5m" + ESC + b"[38;9;1m" + ESC + b"[48;2;1;2m" + ESC +
        b"[48;1m" + ESC + b"[38;5;21;1m" + ESC + b"[38:2:1:2:3mX")),
    "sgr_dense": (header(40, 5, 20), feed(b"".join(
        ESC + b"[" + str(30 + i % 8).encode() + b"m" + bytes([97 + i % 26]) + ESC +
        b"[38;5;" + str(i * 7 % 256).encode() + b"m" + b"ab" for i in range(60)) + b"\r\n")),
    "csi_huge_counts": (header(10, 5, 6), feed(
        b"a\r\nb\r\nc\r\nd\r\ne" + ESC + b"[H" + ESC + b"[2147483647M" + b"x" + ESC +
        b"[3H" + ESC + b"[2147483647L" + ESC + b"[99999999999999999999B" + ESC +
        b"[2147483647C" + ESC + b"[2147483647A" + ESC + b"[2147483647D") + captures()),
    "csi_cursor_motion": (header(12, 6, 4), feed(
        ESC + b"[5;H" + ESC + b"[;5H" + ESC + b"[H" + ESC + b"[0;0H" + ESC + b"[999;999H" +
        ESC + b"[A" + ESC + b"[0A" + ESC + b"[2E" + ESC + b"[2F" + ESC + b"[5G" + ESC +
        b"[3d" + ESC + b"[2;3f*" + ESC + b"[s" + ESC + b"[H" + ESC + b"[u#")),
    "csi_erase": (header(10, 4, 4), feed(
        b"x" * 40 + ESC + b"[44m" + ESC + b"[2;4H" + ESC + b"[K" + ESC + b"[1K" + ESC +
        b"[2K" + ESC + b"[J" + ESC + b"[1J" + ESC + b"[2J" + ESC + b"[3J" + ESC + b"[9J" +
        b"y" * 10 + ESC + b"[K" + ESC + b"[1K")),
    "csi_long_parameters": (header(10, 3, 4), feed(
        ESC + b"[" + b"1" * 300 + b"mX" + ESC + b"[" + b"1;" * 40 + b"4mY" + ESC + b"[" +
        b";" * 50 + b"H")),
    "csi_endings": (header(12, 3, 4), feed(
        ESC + b"[1;" + ESC + b"[2J" + ESC + b"[38:5:1m" + ESC + b"[1!p" + ESC + b"[1$p" +
        ESC + b"[<5m" + ESC + b"[3\x7fm" + ESC + b"[3\x9bm" + ESC + b"[2\rc")),
    "csi_unlisted_finals": (header(12, 3, 4), feed(
        b"ab" + ESC + b"[5@" + ESC + b"[P" + ESC + b"[X" + ESC + b"[S" + ESC + b"[T" + ESC +
        b"[c" + ESC + b"[6n" + ESC + b"[4h" + ESC + b"[Z" + ESC + b"[g" + ESC + b"[q" + ESC +
        b"[t" + ESC + b"[>c" + ESC + b"[?1;2c")),
    "private_modes": (header(12, 4, 4), feed(
        ESC + b"[?25l" + ESC + b"[?25;2004l" + ESC + b"[?1002h" + ESC + b"[?1000l" + ESC +
        b"[?1006h" + ESC + b"[?2004h" + ESC + b"[?7l" + ESC + b"[?47h" + ESC + b"[?47l" +
        ESC + b"[?h" + ESC + b"[?25?l" + ESC + b"[25?l")),
    "alternate_screen": (header(12, 4, 6), feed(
        b"main\r\n" + ESC + b"[?1049halt\r\n\r\n\r\n\r\n\r\n" + ESC + b"[?1049l" + ESC +
        b"[?1049h") + captures() + feed(ESC + b"[?1049l")),
    "scroll_region": (header(10, 24, 8), feed(
        ESC + b"[5;10r" + ESC + b"[21;1Hx\n" + ESC + b"[5;5r" + ESC + b"[10;5r" + ESC +
        b"[2;999r" + ESC + b"[1;3r" + ESC + b"[20;1H0123456789y" + ESC + b"[r")),
    "reverse_index": (header(10, 4, 4), feed(
        b"a\r\nb\r\nc\r\nd" + ESC + b"[2;4r" + ESC + b"[2;1H" + ESC + b"M" + ESC + b"[H" +
        ESC + b"M" + ESC + b"M")),
    "escapes": (header(10, 3, 4), feed(
        ESC + b"(B" + ESC + ESC + b"X" + ESC + b"\\" + ESC + b"D" + ESC + b"E" + ESC + b"c" +
        ESC + b"=" + ESC + b">" + ESC + b"7" + ESC + b"[31m" + ESC + b"[3;3H" + ESC + b"8" +
        ESC + b"8")),
    "osc_titles": (header(10, 3, 4), feed(
        ESC + b"]0;t\x07" + ESC + b"]2;ab" + ESC + b"\\" + ESC + b"]22;x\x07" + ESC +
        b"]1;x\x07" + ESC + b"]0\x07" + ESC + b"]0;t" + ESC + b"\x07" + ESC + b"]0;a\\b\x07")),
    "osc_unterminated": (header(10, 3, 4), feed(
        ESC + b"]0;" + b"y" * 1100 + ESC + b"\\Z" + ESC + b"[31mtext\r\n\x07after")),
    "controls": (header(20, 4, 4), feed(
        b"abc\rX\tY\t\t\tZ\bW\b\b\b\b\b\x07\x0b\x0c\x0e\x0f\x7f\x00\x85\x9b\xbfend")),
    "wrapping": (header(5, 3, 4), feed(b"abcdefghijklmnopqrstuvwxyz" + ESC + b"[?7l")),
    "history_fill": (header(8, 3, 4), feed(b"".join(
        b"line" + str(i).encode() + b"\r\n" for i in range(20))) + scroll(2) + cell(0, 0) +
        cell(7, 1) + scroll(0x80) + cell(1, 1) + scroll(0x7F) + captures()),
    "resize_shrink": (header(20, 10, 8), feed(
        b"row0\r\nrow1\r\nrow2\r\n" + ESC + b"[3;8r" + ESC + b"[9;15H" + ESC + b"7") +
        resize(4, 3) + feed(ESC + b"8x") + captures()),
    "resize_grow": (header(6, 3, 8), feed(b"abcdef\r\nxy\r\n\r\n") + resize(12, 6) +
        scroll(2) + cell(10, 0) + cell(5, 1) + resize(3, 2) + cell(2, 0) + captures()),
    "resize_noop": (header(10, 4, 4), feed(ESC + b"[2;3r") + resize(10, 4) + resize(0, 3) +
        resize(3, 0) + feed(b"x")),
    "resize_mid_sequence": (header(10, 4, 4), feed(ESC + b"[3") + resize(5, 2) +
        feed(b";4H" + ESC + b"]0;ti") + resize(8, 8) + feed(b"tle\x07\xe2\x82") +
        resize(2, 2) + feed(b"\xac")),
    "viewport": (header(10, 3, 10), feed(b"1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n") + scroll(3) +
        cell(0, 0) + cell(0, 2) + feed(b"7\r\n8\r\n") + cell(0, 0) + scroll(0xF0) +
        cell(-1 & 0xFF, 0) + cell(0, 3)),
    "capture_ranges": (header(10, 4, 6), feed(b"h1\r\nh2\r\nh3\r\n" + b"r\r\n" * 4) +
        b"".join(text_capture(a, b, a & 1) + json_capture(b, a)
                 for a in range(12) for b in (0, 3, 5, 6, 9))),
    "xterm_editing": (header(12, 4, 6, 1), feed(
        b"abcdefghijkl" + ESC + b"[1;3H" + ESC + b"[2@" + ESC + b"[P" + ESC + b"[3X" + ESC +
        b"[4hXY" + ESC + b"[4l" + ESC + b"[3b" + ESC + b"[2S" + ESC + b"[T" + ESC + b"[2I" +
        ESC + b"[Z" + ESC + b"[?7l" + b"z" * 20 + ESC + b"[?7h" + ESC + b"[41m" + ESC +
        b"[2J" + ESC + b"[m") + captures()),
    "xterm_charsets_and_modes": (header(20, 5, 4, 1), feed(
        ESC + b"(0lqqk" + ESC + b"(B" + ESC + b")0\x0ex\x0f" + ESC + b"*A" + ESC + b"n#" +
        ESC + b"[2;4r" + ESC + b"[?6h" + ESC + b"[2;2H" + ESC + b"[6n" + ESC + b"[c" + ESC +
        b"[>c" + ESC + b"[5n" + ESC + b"[?1049h" + ESC + b"[?1h" + ESC + b"=" + ESC +
        b"P$qq" + ESC + b"\\" + ESC + b"[38:2::1:2:3m" + ESC + b"[>4;2m" + ESC + b"[!p" +
        ESC + b"#8" + ESC + b"c")),
    "xterm_wide_characters": (header(7, 3, 4, 1), feed(
        "\u4e2d\u6587\u5b57x\U0001F600e\u0301\u0302\u0303".encode() + b"\xe4\xb8x\xff\xed\xa0\x80" + ESC +
        b"[1;2Hy" + ESC + b"[1;4H" + ESC + b"[@" + ESC + b"[P" + ESC + b"[1K" +
        ("\u5b57" * 4).encode()) + resize(5, 3) + resize(2, 2) + captures()),
    "xterm_tab_stops": (header(20, 3, 4, 1), feed(
        ESC + b"[3g" + ESC + b"[1;4H" + ESC + b"H" + ESC + b"[1;7H" + ESC + b"H\r\t\tx" + ESC +
        b"[2I" + ESC + b"[3Z" + ESC + b"[g" + ESC + b"[1g" + b"\t" * 4) + resize(30, 3) +
        feed(b"\r\t\t\t") + resize(5, 3) + feed(ESC + b"c\t")),
    "xterm_line_sizes": (header(25, 4, 4, 1), feed(
        ESC + b"[41m" + ESC + b"#6" + ESC + b"[m" + b"abcdefghijklmn" + ESC + b"#3xy" + ESC +
        b"[1;30H" + ESC + b"[5P" + ESC + b"[2@" + ESC + b"[4hz" + ESC + b"[4l" + ESC + b"#4\t" +
        ESC + b"#8" + ESC + b"M" + ESC + b"[L" + ESC + b"[2M" + ESC + b"[S" + ESC + b"[T" +
        "e\u0301\u4e2d".encode() + ESC + b"#5" + ESC + b"[?1049h" + ESC + b"#6" + ESC +
        b"[?1049l" + ESC + b"[J") + resize(7, 2) + captures() + resize(30, 5) +
        feed(ESC + b"[2J" + ESC + b"c")),
    "profile_switch": (header(10, 3, 4, 0), feed(ESC + b"(B" + "\u4e2d".encode()) +
        emulation(1) + feed(ESC + b"[?7l" + "\u4e2d\u6587".encode() + ESC + b"[6n") + emulation(0) +
        feed(b"x" * 12 + ESC + b"[c") + emulation(1) + feed(ESC + b"[1;1H" + ESC + b"[@")),
    # Rows of spaces that wrap, re-wrapped wider into blank lines: the history
    # chunk they filled empties between two that hold lines, then both go.
    "rewrap_blank_chunk": (header(1, 2, 16, 1), feed(b"a\r\n\r\n") + resize(4, 2) +
        feed(b"     \r\n" * 7 + b"\r\n") + resize(49, 2) + feed(b"c" * 49 + b"\r\n\r\n") +
        feed(ESC + b"[3J")),
    "capture_wide_cells": (header(40, 2, 2), feed(
        "€".encode() * 40 + "\xc3\"\\".encode("latin-1") + b"\xc3" + ESC) +
        text_capture(0, 0) + json_capture(0, 1)),
    "xterm_hyperlinks": (header(10, 3, 6, 1), feed(
        b"ab" + ESC + b"]8;;http://a" + ESC + b"\\cdefghijklm" + ESC + b"]8;;\x07n\r\n" +
        ESC + b"]8;id=2;http://b\x07x\x1b[2@y\x1b[P\r\n\n\n") + resize(4, 2) + scroll(3) +
        cell(1, 0) + resize(12, 4) + feed(ESC + b"]8;;http://c" + ESC + b"\\" + b"z" * 20 +
        ESC + b"[?1049h" + b"w" * 5 + ESC + b"[?1049l") + resize(3, 3) + text_capture(3, 0)),
    "long_clipboard_write": (header(10, 2, 2, 1), feed(
        ESC + b"]52;c;" + b"QUJD" * 400 + ESC + b"\\after" + ESC + b"]52;c;" + b"A" * 1100)),
}


def main():
    out_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(out_dir, exist_ok=True)
    for name, (head, body) in sorted(SEEDS.items()):
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(head + body)


if __name__ == "__main__":
    main()
