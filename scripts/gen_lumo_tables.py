#!/usr/bin/env python3
"""Generate the lookup tables of the in-house block ciphers (crypto/lumo/lumo_tables.cpp).

Run once from the repository root:  python3 scripts/gen_lumo_tables.py
The output is committed; the ciphers' values are defined by it, so never regenerate with a
different seed or procedure once data has been encrypted with it.

Fixed points (values both ends of a tunnel already rely on) are asserted below: the first
rows of S and S^-1, the first row of SBox table 0 and the first entries of T1, T4 and TFI11.
Everything else is drawn from SplitMix64 with fixed seeds, so the run is reproducible and the
tables carry no hidden structure.

Tables
  S, S^-1      lumo2 family byte permutation and its inverse. The fixed entries are pinned and
               the rest is the best of a few random completions (lowest differential
               uniformity, then lowest maximal Walsh coefficient).
  SBox         ten 256-byte tables for "lumo". Plain random bytes: they are not permutations,
               so "lumo" only ever XORs or adds their outputs into other state words.
  Lumo2FastSub four per-byte-position permutations SF1..SF4 of "lumo2fast" (SF1 for the most
               significant byte) and Lumo2FastInvSub their inverses.
  T1..T4       T_k[x] = L(SF_k[x] << 8*(4-k)), L an invertible GF(2)-linear map of 32-bit words,
               so one round word is L(SF(w)) and the round is a bijection.
  TFI11..14    TFI1k[x] = L^-1(SF_k^-1[x] << 8*(4-k)): the decryption rounds run in the
               "equivalent inverse" order (L^-1 moved in front of the key addition).
  TFk11..14    TFk1k[x] = L(S[x] << 8*(4-k)): the key schedule's round function, built from the
               family S-box and the same linear map.
  RND1FAST     16 bytes of the fractional part of e; CorvaneLumo2Fast 16 bytes of the
               fractional part of pi: constants with no room for chosen structure.

The fixed T1/T4/TFI11 entries cannot all come from one linear layer with a single S-box
(T1[3] = 0 forces SF1[3] = 0 while T4[3] != 0), hence one S-box per byte position. L is the
random completion of the linear constraints those entries impose.
"""

import os
import sys

MASK64 = (1 << 64) - 1


class SplitMix64:
    def __init__(self, seed):
        self.state = seed & MASK64

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK64
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        return z ^ (z >> 31)

    def below(self, n):
        # rejection sampling keeps the draw unbiased
        limit = (1 << 64) - ((1 << 64) % n)
        while True:
            v = self.next()
            if v < limit:
                return v % n

    def shuffle(self, items):
        for i in range(len(items) - 1, 0, -1):
            j = self.below(i + 1)
            items[i], items[j] = items[j], items[i]


# ---- fixed values ------------------------------------------------------------------------
S_ROW0 = [0x62, 0x36, 0x51, 0x67, 0x34, 0xE3, 0x1A, 0xC4, 0x9C, 0x2C, 0xD3, 0x48, 0x26, 0x11, 0x31, 0xD5]
SINV_ROW0 = [0x48, 0x94, 0x4D, 0x4E, 0xA1, 0xB5, 0x4B, 0x90, 0xBC, 0xFF, 0xB6, 0x36, 0xA2, 0xD4, 0x24, 0x51]
SBOX0_ROW0 = [0xC0, 0x20, 0xE0, 0xE0, 0x40, 0x60, 0x20, 0x20, 0xC1, 0xA2, 0x63, 0x61, 0x41, 0xE2, 0xA3, 0xA1]
T1_HEAD = [0x00000046, 0x00000003, 0x00000002, 0x00000000]
T4_HEAD = [0x637C777B, 0xF26B6FC5, 0x3001672B, 0xFED7AB76]
TFI11_HEAD = [0x6363C4C4, 0x36366C6C, 0x5050A2A2, 0x6666CECE]
RND1FAST = bytes.fromhex("b7e151628aed2a6abf7158809cf4f3c7")          # frac(e)
CORVANE_LUMO2FAST = bytes.fromhex("243f6a8885a308d313198a2e03707344")  # frac(pi)


# ---- S-box quality -----------------------------------------------------------------------
def differential_uniformity(s):
    worst = 0
    for dx in range(1, 256):
        counts = [0] * 256
        for x in range(256):
            counts[s[x] ^ s[x ^ dx]] += 1
        worst = max(worst, max(counts))
    return worst


def max_walsh(s):
    worst = 0
    for b in range(1, 256):
        f = [1 - 2 * (bin(s[x] & b).count("1") & 1) for x in range(256)]
        h = 1
        while h < 256:
            for i in range(0, 256, 2 * h):
                for j in range(i, i + h):
                    f[j], f[j + h] = f[j] + f[j + h], f[j] - f[j + h]
            h *= 2
        worst = max(worst, max(abs(v) for v in f))
    return worst


def family_sbox(rng, candidates=24):
    fixed = {x: S_ROW0[x] for x in range(16)}
    for y, x in enumerate(SINV_ROW0):
        assert fixed.get(x, y) == y
        fixed[x] = y
    assert len(set(fixed.values())) == len(fixed)
    best = None
    for _ in range(candidates):
        free_pos = [x for x in range(256) if x not in fixed]
        free_val = [v for v in range(256) if v not in fixed.values()]
        rng.shuffle(free_val)
        s = [0] * 256
        for x, v in fixed.items():
            s[x] = v
        for x, v in zip(free_pos, free_val):
            s[x] = v
        score = (differential_uniformity(s), max_walsh(s))
        if best is None or score < best[0]:
            best = (score, s)
    return best[1], best[0]


def inverse(perm):
    inv = [0] * 256
    for x, y in enumerate(perm):
        inv[y] = x
    return inv


# ---- GF(2) linear algebra on 32-bit words ------------------------------------------------
def independent(vectors):
    basis = []  # (pivot bit, vector) kept reduced
    for v in vectors:
        for p, b in basis:
            if v >> p & 1:
                v ^= b
        if v == 0:
            return False
        basis.append((v.bit_length() - 1, v))
    return True


def extend_to_basis(vectors, rng):
    out = list(vectors)
    while len(out) < 32:
        cand = rng.next() & 0xFFFFFFFF
        if independent(out + [cand]):
            out.append(cand)
    return out


def linear_map(inputs, outputs):
    """Columns of the map sending inputs[i] to outputs[i]; both are bases of GF(2)^32."""
    # Gauss-Jordan on [inputs | which inputs were combined]: row b ends as the unit vector
    # e_b together with the set of inputs whose XOR is e_b.
    rows = [(v, 1 << i) for i, v in enumerate(inputs)]
    for bit in range(32):
        piv = next(i for i in range(bit, 32) if rows[i][0] >> bit & 1)
        rows[bit], rows[piv] = rows[piv], rows[bit]
        pv, pt = rows[bit]
        rows = [((v ^ pv, t ^ pt) if i != bit and v >> bit & 1 else (v, t))
                for i, (v, t) in enumerate(rows)]
    cols = []
    for bit, (v, t) in enumerate(rows):
        assert v == 1 << bit
        image = 0
        for i in range(32):
            if t >> i & 1:
                image ^= outputs[i]
        cols.append(image)
    return cols


def apply(cols, v):
    r = 0
    for b in range(32):
        if v >> b & 1:
            r ^= cols[b]
    return r


# ---- lumo2fast ---------------------------------------------------------------------------
def fast_layer(rng):
    """Per-position S-boxes SF1..SF4 and the linear map L meeting the fixed table entries."""
    while True:
        sf = [list(range(256)) for _ in range(4)]
        for p in sf:
            rng.shuffle(p)
        # SF1: SF1[3] = 0; SF1[0..2] and SF1^-1[1..3] pinned by T1 / TFI11 through L.
        s1_head = []
        while len(s1_head) < 3:
            v = 4 + rng.below(252)
            if v not in s1_head:
                s1_head.append(v)
        # TFI11[3] = TFI11[1] ^ TFI11[2], so linearity forces SF1^-1[3] = SF1^-1[1] ^ SF1^-1[2].
        uvw = []
        while len(uvw) < 2:
            v = 4 + rng.below(252)
            if v not in uvw:
                uvw.append(v)
        uvw.append(uvw[0] ^ uvw[1])
        if uvw[2] < 4:
            continue
        s4_head = []
        while len(s4_head) < 4:
            v = 1 + rng.below(255)
            if v not in s4_head:
                s4_head.append(v)
        ins = [b << 24 for b in s1_head] + TFI11_HEAD[:3] + s4_head
        outs = T1_HEAD[:3] + [3 << 24] + [u << 24 for u in uvw[:2]] + T4_HEAD
        if not (independent(ins) and independent(outs)):
            continue
        # SF1 must send 0..2 to s1_head, 3 to 0 and uvw to 1..3: consistent only if the
        # pinned sources are distinct.
        pinned = dict(zip([0, 1, 2, 3] + uvw, s1_head + [0, 1, 2, 3]))
        if len(set(pinned)) != 7 or len(set(pinned.values())) != 7:
            continue
        free_x = [x for x in range(256) if x not in pinned]
        free_v = [v for v in range(256) if v not in pinned.values()]
        rng.shuffle(free_v)
        sf[0] = [0] * 256
        for x, v in list(pinned.items()) + list(zip(free_x, free_v)):
            sf[0][x] = v
        # SF4: pin 0..3 to s4_head.
        rest = [v for v in range(256) if v not in s4_head]
        rng.shuffle(rest)
        sf[3] = s4_head + rest
        full_in = extend_to_basis(ins, rng)
        full_out = extend_to_basis(outs, rng)
        L = linear_map(full_in, full_out)
        Linv = linear_map(full_out, full_in)
        return sf, L, Linv


def main():
    rng = SplitMix64(0x6C756D6F32303236)  # "lumo2026"
    s, quality = family_sbox(rng)
    s_inv = inverse(s)
    assert s[:16] == S_ROW0 and s_inv[:16] == SINV_ROW0

    rng_sbox = SplitMix64(0x6C756D6F31323821)
    sbox = [[rng_sbox.next() & 0xFF for _ in range(256)] for _ in range(10)]
    sbox[0][:16] = SBOX0_ROW0

    rng_fast = SplitMix64(0x6C756D6F66617374)  # "lumofast"
    sf, L, Linv = fast_layer(rng_fast)
    sf_inv = [inverse(p) for p in sf]
    shifts = [24, 16, 8, 0]
    T = [[apply(L, sf[k][x] << shifts[k]) for x in range(256)] for k in range(4)]
    TFI = [[apply(Linv, sf_inv[k][x] << shifts[k]) for x in range(256)] for k in range(4)]
    TFK = [[apply(L, s[x] << shifts[k]) for x in range(256)] for k in range(4)]
    assert T[0][:4] == T1_HEAD and T[3][:4] == T4_HEAD and TFI[0][:4] == TFI11_HEAD
    for x in range(256):  # L^-1 really inverts L
        for k in range(4):
            assert apply(Linv, T[k][x]) == sf[k][x] << shifts[k]

    out = []
    w = out.append
    w("// Generated by scripts/gen_lumo_tables.py; do not edit by hand.")
    w(f"// Family S-box: differential uniformity {quality[0]}, max |Walsh| {quality[1]}.")
    w('#include "crypto/lumo/lumo_tables.h"')
    w("")
    w("namespace lumo {")
    w("")

    def byte_table(name, values, dims=""):
        w(f"const uint8_t {name}{dims} = {{")
        for i in range(0, len(values), 16):
            w("    " + ", ".join(f"0x{v:02x}" for v in values[i:i + 16]) + ",")
        w("};")
        w("")

    def nested_bytes(name, tables, dims):
        w(f"const uint8_t {name}{dims} = {{")
        for t in tables:
            w("  {")
            for i in range(0, 256, 16):
                w("    " + ", ".join(f"0x{v:02x}" for v in t[i:i + 16]) + ",")
            w("  },")
        w("};")
        w("")

    def word_table(name, values):
        w(f"const uint32_t {name}[256] = {{")
        for i in range(0, 256, 6):
            w("    " + ", ".join(f"0x{v:08x}" for v in values[i:i + 6]) + ",")
        w("};")
        w("")

    byte_table("Lumo2S", s, "[256]")
    byte_table("Lumo2InvS", s_inv, "[256]")
    nested_bytes("SBox", sbox, "[10][256]")
    nested_bytes("Lumo2FastSub", sf, "[4][256]")
    nested_bytes("Lumo2FastInvSub", sf_inv, "[4][256]")
    for k in range(4):
        word_table(f"T{k + 1}", T[k])
    for k in range(4):
        word_table(f"TFI1{k + 1}", TFI[k])
    for k in range(4):
        word_table(f"TFk1{k + 1}", TFK[k])
    byte_table("RND1FAST", list(RND1FAST), "[16]")
    byte_table("CorvaneLumo2Fast", list(CORVANE_LUMO2FAST), "[16]")
    w("}  // namespace lumo")

    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = os.path.join(root, "crypto", "lumo", "lumo_tables.cpp")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
    print(f"wrote {path}; family S-box DU={quality[0]} maxWalsh={quality[1]}", file=sys.stderr)


if __name__ == "__main__":
    main()
