#!/usr/bin/env python3
"""Judges compare.py --read output: the engine may differ from the reference
only where the input rules of this program decide otherwise (Inf/NaN text,
Q exponents, exponent letters or signs without digits, exponents without
mantissa digits, commas inside numeric fields, A fields wider than 8 on a
short record, A descriptors for real items).  Every mismatching case must be
listed in the allowed file with its kind, and the case text must show the
mark of that kind; any other mismatch, or a listed case that now matches
the reference, fails.

Usage: check_read_reference.py COMPARE-OUTPUT READ-CASES ALLOWED-FILE
"""
import re
import sys


def load_cases(path):
    cases, cur = [], []
    for ln in open(path, encoding='utf-8', newline='\n').read().split('\n'):
        if ln == 'END':
            cases.append(cur)
            cur = []
        elif ln:
            cur.append(ln)
    return cases


def main():
    out_path, cases_path, allowed_path = sys.argv[1:4]
    text = open(out_path, encoding='utf-8').read()
    if 'note: probe' in text or 'output lines after' in text:
        print(text[:2000])
        print('FAIL: the probe did not answer every case')
        return 1
    head = re.search(r'(\d+) of (\d+) cases match', text)
    if not head:
        print(text[:2000])
        print('FAIL: no summary line from compare.py')
        return 1
    mismatched = [int(n) for n in re.findall(r'^case (\d+)', text, re.M)]
    allowed = {}
    for ln in open(allowed_path, encoding='utf-8'):
        ln = ln.rstrip('\n')
        if not ln or ln.startswith('#'):
            continue
        case, kind, mark = ln.split('\t')
        allowed[int(case)] = (kind, mark)
    cases = load_cases(cases_path)
    bad = []
    for n in mismatched:
        if n not in allowed:
            bad.append('case %d differs from the reference and is not an allowed kind' % n)
            continue
        kind, mark = allowed[n]
        body = '\n'.join(cases[n - 1]) if n <= len(cases) else ''
        if not re.search(mark, body):
            bad.append('case %d is listed as %s but shows no %r' % (n, kind, mark))
    for n in sorted(set(allowed) - set(mismatched)):
        bad.append('case %d is listed as %s but matches the reference now' % (n, allowed[n][0]))
    matched, total = int(head.group(1)), int(head.group(2))
    print('read side: %d of %d cases match the reference; %d differ, all of allowed kinds'
          % (matched, total, len(mismatched)) if not bad else '')
    for b in bad:
        print('FAIL: ' + b)
    if bad:
        print(text[:4000])
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
