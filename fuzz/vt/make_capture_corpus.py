#!/usr/bin/env python3
"""Writes the seed corpus of capture_fuzzer into corpus-capture/: text that
captures must quote, replace or keep, in the fuzzer's input layout (four
header bytes, then operations)."""
import os

ESC = b"\x1b"


def feed(data):
    """Feed operations: one per piece of at most 128 bytes."""
    out = b""
    for at in range(0, len(data), 128):
        piece = data[at:at + 128]
        out += bytes([len(piece) - 1]) + piece
    return out


def header(cols, rows, history, xterm):
    return bytes([cols - 1, rows - 1, history - 1, 1 if xterm else 0])


CHECK = b"\xf8\x01"  # the history and the screen, joined

SEEDS = {
    # Bytes the basic profile keeps as text: a stray byte with DEL, with ETX.
    "stored_controls": header(1, 1, 64, False) + feed(b"\x00\x00\xff\x7f\xff\x03"),
    "stored_c1_and_esc": header(12, 2, 8, False) + feed(b"\xc2\x9bA\xff\x1bB\xe2\x0aC\xf8\x7f"),
    "noncharacters": header(20, 3, 8, True) + feed(
        "a\ufffeb\uffffc\ufdd0d\U0001fffe\U0010ffff".encode()) + CHECK
    + feed("x\ufffe".encode()),
    "markup": header(20, 2, 8, False) + feed(b"<a href='x'>&amp;</a> ]]> \"q\""),
    "colours": header(30, 4, 16, True) + feed(
        ESC + b"[1;31mred" + ESC + b"[0;38;5;200mpink" + ESC + b"[48;2;1;2;3mrgb" + ESC
        + b"[7;4;9mrev" + ESC + b"[0m\r\n" + ESC + b"[44m" + ESC + b"[K"),
    "wide_and_marks": header(9, 3, 8, True) + feed(
        "\u4e2d\u6587e\u0301\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\U0001f600\ufe0f".encode()),
    "line_drawing": header(10, 3, 8, True) + feed(ESC + b"(0lqqk\r\nx  x" + ESC + b"(B"),
    "double_width": header(10, 3, 8, True) + feed(ESC + b"#6wide\r\n" + ESC + b"#3tall"),
    "history": header(10, 3, 16, False) + feed(b"".join(b"line %d\r\n" % i for i in range(30)))
    + CHECK + bytes([0xF0, 6, 2]) + feed(b"after"),
    "repeat": header(10, 4, 16, True) + feed(b"x" + ESC + b"[1000000b" + ESC + b"[2;3r"
                                             + ESC + b"[2;1Hy" + ESC + b"[99b"),
    "hidden_cursor": header(10, 2, 8, True) + feed(b"abcdefghij" + ESC + b"[?25l"),
    "wrapped": header(8, 3, 16, True) + feed(b"0123456789abcdefghijklmnop\r\nq" * 3),
}

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus-capture")
os.makedirs(here, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
