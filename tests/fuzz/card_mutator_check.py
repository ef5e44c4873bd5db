"""The card mutator must always give the fuzzer an input of 1..max_size
bytes: the fuzzer aborts the whole campaign on an empty one."""
import random
import sys

import card_mutator

card_mutator.init(7)
task = b" 1SET       1\n 2TOT       1\n10\n 0.1       7.0\n10\n 0\n"
buffers = [b"", b"\n", b"\n\n", b" 0", b"\r\n", task]
for buf in buffers:
    for max_size in (1, 2, 80, 4096):
        for _ in range(3000):
            other = random.choice(buffers + [None])
            out = card_mutator.fuzz(bytearray(buf), None if other is None else bytearray(other),
                                    max_size)
            if not 1 <= len(out) <= max_size:
                sys.exit("mutation of %r (max %d) gave %d bytes" % (buf, max_size, len(out)))
print("card mutator: every mutation within 1..max_size bytes")
