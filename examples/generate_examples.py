#!/usr/bin/env python3
"""Writes the example task files of this folder.

The measured data are computed here, independently of the program: the mass
balances of every point are solved by a plain Newton iteration in the
logarithms of the free concentrations, the potentials follow from
E = ADD + MULT*log10[H], the absorbances from Beer's law.  Noise comes from
Python's own generator with a fixed seed, so the files are reproducible:

    python3 examples/generate_examples.py
"""
import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
LN10 = math.log(10.0)


def solve(totals, species, x_start=None):
    """Log free concentrations of the components for the given totals.

    species: list of (lg beta, composition) of the complexes."""
    nc = len(totals)
    x = list(x_start) if x_start else [math.log(max(abs(t), 1e-12)) - 0.7 for t in totals]
    for _ in range(500):
        conc = [math.exp(v) for v in x]
        cplx = [math.exp(lgb * LN10 + sum(a * v for a, v in zip(comp, x))) for lgb, comp in species]
        resid = [totals[k] - conc[k] - sum(comp[k] * c for (lgb, comp), c in zip(species, cplx))
                 for k in range(nc)]
        jac = [[(conc[k] if k == m else 0.0) +
                sum(comp[k] * comp[m] * c for (lgb, comp), c in zip(species, cplx))
                for m in range(nc)] for k in range(nc)]
        step = gauss(jac, resid)
        big = max(abs(s) for s in step)
        if big > 2.0:
            step = [s * 2.0 / big for s in step]
        x = [v + s for v, s in zip(x, step)]
        if big < 1e-13:
            break
    return x


def gauss(matrix, rhs):
    n = len(rhs)
    a = [row[:] + [r] for row, r in zip(matrix, rhs)]
    for col in range(n):
        piv = max(range(col, n), key=lambda r: abs(a[r][col]))
        a[col], a[piv] = a[piv], a[col]
        for r in range(col + 1, n):
            f = a[r][col] / a[col][col]
            for c in range(col, n + 1):
                a[r][c] -= f * a[col][c]
    out = [0.0] * n
    for r in range(n - 1, -1, -1):
        out[r] = (a[r][n] - sum(a[r][c] * out[c] for c in range(r + 1, n))) / a[r][r]
    return out


def concentrations(x, species):
    return [math.exp(v) for v in x] + [
        math.exp(lgb * LN10 + sum(a * v for a, v in zip(comp, x))) for lgb, comp in species]


def f10(v):
    """A value in a 10-column field of (8F10.0), at least one blank in front."""
    text = f"{v:.6g}"
    if "e" in text or len(text) > 9:
        text = f"{v:.4E}" if v >= 0 else f"{v:.3E}"
    if "." not in text and "E" not in text:
        text += "."
    return text.rjust(10)


def data_cards(values):
    lines = []
    for k in range(0, len(values), 8):
        lines.append("".join(f10(v) for v in values[k:k + 8]))
    return lines


def key_card(key, name="", ints=(), reals=()):
    """A key card under (I2,2A4,10I2,5F10.0); None leaves a field blank."""
    text = f"{key:2d}{name:<8.8}"
    ints = list(ints) + [None] * (10 - len(ints))
    text += "".join("  " if i is None else f"{i:2d}" for i in ints)
    reals = list(reals) + [None] * (5 - len(reals))
    text += "".join(" " * 10 if r is None else f10(r) for r in reals)
    return text.rstrip()


def titration(v0, totals0, burette, volumes, species, add, mult, noise, rng):
    """Points (v, E) of one curve; component 1 is H, measured by the electrode."""
    points = []
    x = None
    for v in volumes:
        totals = [(v0 * t + v * b) / (v0 + v) for t, b in zip(totals0, burette)]
        x = solve(totals, species, x)
        e = add + mult * x[0] / LN10 + rng.gauss(0.0, noise)
        points.append((v, round(e, 2)))
    return points


def write(name, lines):
    with open(os.path.join(HERE, name), "w") as out:
        out.write("\n".join(lines) + "\n")


def volumes(first, last, step):
    n = int(round((last - first) / step))
    return [round(first + k * step, 4) for k in range(n + 1)]


def volumetric_set(curves, tot_ranges, burette, closing=(0, 0)):
    """Set, TOT, VOL and POT cards of a titration set measured by one glass
    electrode on H, and the card that closes its lists."""
    return [
        key_card(1, "", (curves, 0)),
        key_card(2, "TOT", tot_ranges, burette),
        key_card(3, "VOL"),
        key_card(4, "POT", (1, 0)),
        key_card(10, "", closing),
    ]


def glass_electrode(sd, add, mult):
    """Key 15, 17 and 18 cards of set 1: SD(VOL) 0 and the electrode's
    SD(POT), ADD and MULT."""
    return [
        key_card(15, "SD", (1, 0), (0.0, 0.0, sd)),
        key_card(17, "ADD", (1, 0), (add,)),
        key_card(18, "MULT", (1, 0), (mult,)),
    ]


# --- The diprotic ligand: protonation constants of H2L+ ---------------------

def diprotic(rng):
    truth = [(9.60, (1, 1)), (11.95, (2, 1)), (-13.78, (-1, 0))]
    add, mult = 405.0, 59.16
    pts = titration(25.0, (0.006, 0.002), (-0.1, 0.0), volumes(0.0, 1.5, 0.05), truth, add, mult,
                    0.05, rng)
    lines = [key_card(10, "", (0,))] + volumetric_set(1, (1, 0, 2, 0), (-0.1, 0.0), closing=(0, 1))
    lines += data_cards([25.0, 0.006, 0.002])
    for v, e in pts:
        lines += data_cards([v, e])
    lines += data_cards([-1.0])
    lines += [
        key_card(10, "", (1, 0)),
        "Protonation of a diprotic ligand H2L+ (glycine-like), 25 C, 0.1 M KCl",
        key_card(11, "", (2, 6, 20, 0)),
        key_card(12, "H", (1,)),
        key_card(12, "L", (2,)),
        key_card(12, "HL", (3, 1, 1, 1), (9.0,)),
        key_card(12, "H2L", (4, 1, 2, 1), (11.0,)),
        key_card(12, "OH", (5, 0, -1, 0), (-13.78,)),
        key_card(12, "H3L", (6, -1, 3, 1), (13.0,)),
    ] + glass_electrode(0.1, add, mult) + [
        key_card(10, "", (0, 2, 0, 2)),
        key_card(0, "END"),
    ]
    write("diprotic_ligand.dat", lines)


# --- Copper(II) and the ligand: three curves of one set ---------------------

def metal_ligand(rng):
    truth = [(9.60, (1, 0, 1)), (11.95, (2, 0, 1)), (-13.78, (-1, 0, 0)),
             (-8.0, (-1, 1, 0)), (8.20, (0, 1, 1)), (15.10, (0, 1, 2))]
    add, mult = 398.5, 59.16
    curves = [(20.0, (0.008, 0.001, 0.002)), (20.0, (0.010, 0.001, 0.004)),
              (20.0, (0.012, 0.002, 0.003))]
    lines = [key_card(10, "", (0,))] + volumetric_set(3, (1, 0, 2, -3), (-0.1, 0.0))
    for v0, t0 in curves:
        lines += data_cards([v0] + list(t0))
        for v, e in titration(v0, t0, (-0.1, 0.0, 0.0), volumes(0.0, 2.0, 0.1), truth, add, mult,
                              0.08, rng):
            lines += data_cards([v, e])
        lines += data_cards([-1.0])
    lines += [
        key_card(10, "", (1, 1)),
        "Copper(II) and a bidentate ligand, three curves with different Cu:L ratios",
        key_card(11, "", (3, 9, 30, 0)),
        key_card(12, "H", (1,)),
        key_card(12, "Cu", (2,)),
        key_card(12, "L", (3,)),
        key_card(12, "HL", (4, 0, 1, 0, 1), (9.60,)),
        key_card(12, "H2L", (5, 0, 2, 0, 1), (11.95,)),
        key_card(12, "OH", (6, 0, -1, 0, 0), (-13.78,)),
        key_card(12, "CuOH", (7, 0, -1, 1, 0), (-8.0,)),
        key_card(12, "CuL", (8, 1, 0, 1, 1), (7.5,)),
        key_card(12, "CuL2", (9, 1, 0, 1, 2), (14.5,)),
    ] + glass_electrode(0.1, add, mult) + [
        key_card(10, "", (0, 2, 0, 2, 0, 0, 0, 0, 0, 0), (70.0,)),
        key_card(0, "END"),
    ]
    write("metal_ligand_curves.dat", lines)


# --- Two sets fitted together -----------------------------------------------

def two_sets(rng):
    truth = [(9.60, (1, 0, 1)), (11.95, (2, 0, 1)), (-13.78, (-1, 0, 0)),
             (5.10, (0, 1, 1)), (9.30, (0, 1, 2))]
    lig = [(9.60, (1, 1)), (11.95, (2, 1)), (-13.78, (-1, 0))]
    add1, add2, mult = 402.1, 399.1, 59.10
    lines = [key_card(10, "", (0,))] + volumetric_set(1, (1, 0, 3, 0), (-0.1, 0.0))
    lines += data_cards([25.0, 0.006, 0.002])
    for v, e in titration(25.0, (0.006, 0.002), (-0.1, 0.0), volumes(0.0, 1.6, 0.08), lig, add1,
                          mult, 0.05, rng):
        lines += data_cards([v, e])
    lines += data_cards([-1.0])
    lines += volumetric_set(1, (1, 0, 2, -3), (-0.1, 0.0))
    lines += data_cards([25.0, 0.008, 0.0015, 0.004])
    for v, e in titration(25.0, (0.008, 0.0015, 0.004), (-0.1, 0.0, 0.0), volumes(0.0, 2.4, 0.1),
                          truth, add2, mult, 0.05, rng):
        lines += data_cards([v, e])
    lines += data_cards([-1.0])
    lines += [
        key_card(10, "", (1, 1)),
        "Ligand protonation and nickel(II) complexes: two sets fitted together",
        key_card(11, "", (3, 8, 30, 0)),
        key_card(12, "H", (1,)),
        key_card(12, "Ni", (2,)),
        key_card(12, "L", (3,)),
        key_card(12, "HL", (4, 1, 1, 0, 1), (9.4,)),
        key_card(12, "H2L", (5, 1, 2, 0, 1), (11.7,)),
        key_card(12, "OH", (6, 0, -1, 0, 0), (-13.78,)),
        key_card(12, "NiL", (7, 1, 0, 1, 1), (5.5,)),
        key_card(12, "NiL2", (8, 1, 0, 1, 2), (9.0,)),
        key_card(15, "SD", (1, -2), (0.0, 0.0, 0.1)),
        key_card(17, "ADD", (1, 0), (add1,)),
        key_card(17, "ADD", (2, 0), (add2,)),
        key_card(18, "MULT", (1, -2), (mult,)),
        key_card(10, "", (0, 1)),
        key_card(0, "END"),
    ]
    write("two_sets.dat", lines)


# --- Spectrophotometric set with unknown spectra ----------------------------

def photometric(rng):
    # pH fixed by an exact glass electrode; HL and L absorb, H2L is colourless.
    species = [(9.60, (1, 1)), (11.95, (2, 1)), (-13.78, (-1, 0))]
    add, mult = 400.0, 59.16
    eps_l = [850.0, 1420.0, 1980.0, 2210.0, 1870.0, 1230.0]
    eps_hl = [1510.0, 1190.0, 760.0, 420.0, 210.0, 90.0]
    lines = [
        key_card(10, "", (0,)),
        key_card(1, "", (15, 0)),
        key_card(2, "TOT", (1, 2)),
        key_card(4, "POT", (1, 0)),
        key_card(5, "ABS", (1, 6)),
        key_card(10, "", (0, 0)),
    ]
    tl = 0.0005
    for k in range(15):
        ph = 7.6 + 0.3 * k
        h = 10.0 ** -ph
        # total of H that gives this pH
        l_free = tl / (1 + 10 ** 9.60 * h + 10 ** 11.95 * h * h)
        th = h + 10 ** 9.60 * h * l_free + 2 * 10 ** 11.95 * h * h * l_free - 10 ** -13.78 / h
        x = solve((th, tl), species)
        c = concentrations(x, species)
        e = add + mult * x[0] / LN10
        absorb = [c[1] * a + c[2] * b + rng.gauss(0.0, 0.002) for a, b in zip(eps_l, eps_hl)]
        lines += data_cards([th, tl, round(e, 3)] + [round(a, 4) for a in absorb])
    lines += [
        key_card(10, "", (1, 0)),
        "Spectrophotometric pH series of the ligand: spectra of L and HL unknown",
        key_card(11, "", (2, 5, 20, 0, 0, 0, 2, 2, 1, 6)),
        key_card(12, "H", (1,)),
        key_card(12, "L", (2,)),
        key_card(12, "HL", (3, 1, 1, 1), (9.2,)),
        key_card(12, "H2L", (4, 0, 2, 1), (11.95,)),
        key_card(12, "OH", (5, 0, -1, 0), (-13.78,)),
        key_card(15, "SD", (1, 0), (-1.0, 0.0, 0.0, 0.0, 0.002)),
        key_card(17, "ADD", (1, 0), (add,)),
        key_card(18, "MULT", (1, 0), (mult,)),
        key_card(10, "", (0, 1)),
        key_card(0, "", (2, 3)),
        key_card(0, "END"),
    ]
    write("photometric_unknown_spectra.dat", lines)


# --- Simulation with noise and a fixed seed ---------------------------------

def simulation(rng):
    # A planning run: nothing refined; the titration of the ligand is
    # simulated from the model with noise of SD(POT) = 0.2 mV.
    lines = [
        key_card(93, "SEED", (12, 34, 56, 78)),
        key_card(10, "", (0,)),
    ] + volumetric_set(1, (1, 0, 2, 0), (-0.1, 0.0))
    lines += data_cards([25.0, 0.006, 0.002])
    for v in volumes(0.0, 1.5, 0.1):
        lines += data_cards([v, 0.0])
    lines += data_cards([-1.0])
    lines += [
        key_card(10, "", (1, 0)),
        "Planned titration of H2L+: data simulated from the model with noise",
        key_card(11, "", (2, 5, 0, 0)),
        key_card(12, "H", (1,)),
        key_card(12, "L", (2,)),
        key_card(12, "HL", (3, 0, 1, 1), (9.60,)),
        key_card(12, "H2L", (4, 0, 2, 1), (11.95,)),
        key_card(12, "OH", (5, 0, -1, 0), (-13.78,)),
    ] + glass_electrode(0.2, 405.0, 59.16) + [
        key_card(10, "", (0, 1, 0, 2, 0, -2)),
        key_card(0, "END"),
    ]
    write("simulation_noise.dat", lines)


# --- Elimination of a species the data do not support -----------------------

def elimination(rng):
    truth = [(9.60, (1, 0, 1)), (11.95, (2, 0, 1)), (-13.78, (-1, 0, 0)),
             (8.20, (0, 1, 1)), (15.10, (0, 1, 2))]
    add, mult = 398.5, 59.16
    lines = [key_card(10, "", (0,))] + volumetric_set(2, (1, 0, 2, -3), (-0.1, 0.0))
    for t0 in ((0.008, 0.001, 0.002), (0.010, 0.001, 0.004)):
        lines += data_cards([20.0] + list(t0))
        for v, e in titration(20.0, t0, (-0.1, 0.0, 0.0), volumes(0.0, 2.2, 0.1), truth, add, mult,
                              0.05, rng):
            lines += data_cards([v, e])
        lines += data_cards([-1.0])
    lines += [
        key_card(10, "", (1, 0)),
        "Copper(II)-ligand: the hydroxo complex CuLOH is offered but not formed",
        key_card(11, "", (3, 9, 1, 1)),
        key_card(12, "H", (1,)),
        key_card(12, "Cu", (2,)),
        key_card(12, "L", (3,)),
        key_card(12, "HL", (4, 0, 1, 0, 1), (9.60,)),
        key_card(12, "H2L", (5, 0, 2, 0, 1), (11.95,)),
        key_card(12, "OH", (6, 0, -1, 0, 0), (-13.78,)),
        key_card(12, "CuL", (7, 1, 0, 1, 1), (8.0,)),
        key_card(12, "CuL2", (8, 1, 0, 1, 2), (15.0,)),
        key_card(12, "CuLOH", (9, 2, -1, 1, 1), (6.0,)),
    ] + glass_electrode(0.05, add, mult) + [
        key_card(10, "", (0, 0)),
        # The model kept, CuLOH gone: the remaining constants to convergence.
        key_card(11, "", (0, 0, 30, 0)),
        key_card(15, "SD", (1, 0), (0.0, 0.0, 0.05)),
        key_card(10, "", (0, 2, 0, 2)),
        key_card(0, "END"),
    ]
    write("elimination.dat", lines)


def main():
    rng = random.Random(20261213)
    diprotic(rng)
    metal_ligand(rng)
    two_sets(rng)
    photometric(rng)
    simulation(rng)
    elimination(rng)


if __name__ == "__main__":
    main()
