#!/usr/bin/env python3
"""Derives the polynomial coefficients of fast_sine.h.

A minimax (Remez) fit of sin(r) - r by r^3, r^5, ..., r^13 and of cos(r) - 1
by r^2, r^4, ..., r^14 on 0 <= r <= R_MAX, for the smallest absolute error;
sine and cosine being odd and even, that holds on -R_MAX <= r <= R_MAX. The
coefficients are rounded to doubles and printed as C++ hex-float constants to
paste into fast_sine.h, with the fit's own level of error for orientation.
What the rounded polynomials' error is at most, POLYNOMIAL_ERROR, is not
measured here but proven by the test FastSine.PolynomialErrorIsProvenBound
(fast_sine_test.cpp), in MPFR interval arithmetic over all of [0, R_MAX].

Needs python3-mpmath (Debian). Takes about half a minute.
"""
import mpmath as mp

mp.mp.dps = 50
R_MAX = mp.mpf("0.786")  # pi/4 and a margin for the rounding of k
GRID = 4000


def remez(target, powers, iterations=25):
    n = len(powers)
    reference = [R_MAX * (i + 1) / (n + 1) for i in range(n + 1)]
    grid = [R_MAX * i / GRID for i in range(1, GRID + 1)]
    for _ in range(iterations):
        system = mp.matrix(n + 1, n + 1)
        values = mp.matrix(n + 1, 1)
        for i, x in enumerate(reference):
            for k, p in enumerate(powers):
                system[i, k] = x**p
            system[i, n] = (-1) ** i
            values[i] = target(x)
        solution = mp.lu_solve(system, values)
        coefficients = [solution[k] for k in range(n)]
        errors = [sum(c * x**p for c, p in zip(coefficients, powers)) - target(x) for x in grid]
        # The largest error of each run of one sign is the new reference.
        runs, run = [], [0]
        for j in range(1, len(grid)):
            if mp.sign(errors[j]) == mp.sign(errors[run[-1]]):
                run.append(j)
            else:
                runs.append(run)
                run = [j]
        runs.append(run)
        extrema = [max(r, key=lambda j: abs(errors[j])) for r in runs]
        while len(extrema) > n + 1:
            extrema.pop(0 if abs(errors[extrema[0]]) < abs(errors[extrema[-1]]) else -1)
        if len(extrema) < n + 1:
            break
        reference = [grid[j] for j in extrema]
    level = max(abs(e) for e in errors)
    return coefficients, level


def hex_double(x):
    return float(x).hex()


u = mp.mpf(2) ** -53
for name, target, powers in (
    ("SIN", lambda x: mp.sin(x) - x, [3 + 2 * k for k in range(6)]),
    ("COS", lambda x: mp.cos(x) - 1, [2 + 2 * k for k in range(7)]),
):
    coefficients, level = remez(target, powers)
    print(f"// {name}: the fit's error level {mp.nstr(level, 4)} = {mp.nstr(level / u, 4)} u")
    for p, c in zip(powers, coefficients):
        print(f"  {hex_double(c)},  // r^{p}: {mp.nstr(mp.mpf(float(c)), 17)}")

# The reduction takes the five parts of pi/2 of correct_sine.h, which its
# tests derive from MPFR's pi.
