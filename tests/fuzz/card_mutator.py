"""Card-aware mutations of task files for the fuzzer (AFL_PYTHON_MODULE).

The fuzzer's own byte mutations rarely keep the columns of a card, so a
typo in one field seldom reaches the code behind the field.  These
mutations work on whole cards and fields in their columns: a key card's key
(columns 1-2), its ten two-column integers (11-30) and five ten-column
reals (31-80), a data card's eight ten-column reals; cards are duplicated,
dropped, swapped, spliced in from another task file or made anew.  The
fuzzer mixes them with its own mutations.
"""
import random

KEYS = [b" 0", b" 1", b" 2", b" 3", b" 4", b" 5", b"-1", b"-2", b"-3", b"-4", b"-5",
        b"10", b"11", b"12", b"13", b"14", b"15", b"16", b"17", b"18", b"19",
        b"91", b"92", b"93", b"94", b"97", b"98", b"99"]
INTS = [0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 20, 50, 99, -1, -2, -3, -4, -9, -99]
REALS = [b"0.", b"1.", b"-1.", b"0.5", b"2.", b"10.", b"1000.", b"-0.1", b"9.", b"-13.78",
         b"1.E-30", b"1.E30", b"-1.E30", b"1.E300", b"1.E-300", b"1.E-6", b"0.0005",
         b"405.", b"59.16", b"1.5D+02", b"-0.", b"7.5"]


def init(seed):
    random.seed(seed)


def deinit():
    pass


def _lines(buf):
    return bytes(buf).split(b"\n")


def _put(line, start, width, text):
    """Writes `text` right-justified into columns start..start+width-1."""
    text = text[-width:].rjust(width)
    if len(line) < start + width:
        line = line + b" " * (start + width - len(line))
    return line[:start] + text + line[start + width:]


def _int_text(width):
    value = random.choice(INTS) if random.random() < 0.8 else random.randint(-99, 99)
    return str(value).encode()[-width:]


def _real_text():
    if random.random() < 0.7:
        return random.choice(REALS)
    return ("%.6G" % random.uniform(-1000.0, 1000.0)).encode()


def _key_field(line):
    kind = random.randrange(3)
    if kind == 0:
        return _put(line, 0, 2, random.choice(KEYS))
    if kind == 1:
        k = random.randrange(10)
        return _put(line, 10 + 2 * k, 2, _int_text(2))
    k = random.randrange(5)
    return _put(line, 30 + 10 * k, 10, _real_text())


def _data_field(line):
    k = random.randrange(8)
    return _put(line, 10 * k, 10, _real_text())


def _new_card():
    line = random.choice(KEYS) + b"NEW     "
    for _ in range(random.randrange(11)):
        line += str(random.choice(INTS)).encode()[-2:].rjust(2)
    return line


def fuzz(buf, add_buf, max_size):
    lines = _lines(buf)
    if not lines:
        lines = [b""]
    i = random.randrange(len(lines))
    op = random.randrange(9)
    if op in (0, 1, 2):
        lines[i] = _key_field(lines[i])
    elif op == 3:
        lines[i] = _data_field(lines[i])
    elif op == 4:
        lines.insert(random.randrange(len(lines) + 1), lines[i])
    elif op == 5 and len(lines) > 1:
        del lines[i]
    elif op == 6:
        j = random.randrange(len(lines))
        lines[i], lines[j] = lines[j], lines[i]
    elif op == 7 and add_buf:
        other = _lines(add_buf)
        a = random.randrange(len(other))
        b = min(len(other), a + random.randint(1, 8))
        lines[i:i] = other[a:b]
    else:
        lines.insert(i, _new_card())
    out = b"\n".join(lines)[:max_size]
    if not out:
        # The fuzzer stops at an empty mutation (dropping the last card of
        # a one-card file, a file of one line end): give it a card instead.
        out = (_new_card() + b"\n")[:max(1, max_size)]
    return bytearray(out)
