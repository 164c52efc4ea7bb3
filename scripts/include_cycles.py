#!/usr/bin/env python3
"""Include cycles between units (a unit = foo.h + foo.cpp in one folder). Prints each cycle's units;
exits with 1 when there is one (the test command runs it as core.Units.NoIncludeCycle)."""
import os, re, sys
args = [a for a in sys.argv[1:] if a != '-v']
root = args[0] if args else '.'
dirs = ['platform','core','codec','picture','transport','pipeline','capture','shell','remote','presets','app','tools','resources']
inc = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
edges = {}
def unit(path):
    return os.path.splitext(path)[0]
for d in dirs:
    for dp, _, fs in os.walk(os.path.join(root, d)):
        for f in fs:
            if not f.endswith(('.h', '.cpp', '.c')): continue
            p = os.path.relpath(os.path.join(dp, f), root)
            u = unit(p)
            edges.setdefault(u, set())
            for line in open(os.path.join(root, p), errors='replace'):
                m = inc.match(line)
                if m:
                    t = m.group(1)
                    if not os.path.exists(os.path.join(root, t)):
                        t2 = os.path.normpath(os.path.join(os.path.dirname(p), t))
                        if os.path.exists(os.path.join(root, t2)): t = t2
                        else: continue
                    tu = unit(t)
                    if tu != u: edges[u].add(tu)
# Tarjan SCC
sys.setrecursionlimit(100000)
index = {}; low = {}; st = []; on = set(); sccs = []; c = [0]
def sc(v):
    index[v] = low[v] = c[0]; c[0] += 1; st.append(v); on.add(v)
    for w in edges.get(v, ()):
        if w not in index: sc(w); low[v] = min(low[v], low[w])
        elif w in on: low[v] = min(low[v], index[w])
    if low[v] == index[v]:
        comp = []
        while True:
            w = st.pop(); on.discard(w); comp.append(w)
            if w == v: break
        if len(comp) > 1: sccs.append(sorted(comp))
for v in list(edges):
    if v not in index: sc(v)
files = sum(len(s) for s in sccs)
verbose = '-v' in sys.argv
for s in sorted(sccs, key=len, reverse=True):
    print(len(s), ' '.join(s))
    if verbose:
        ss = set(s)
        for u in s:
            for w in sorted(edges[u] & ss): print('    ', u, '->', w)
print(f'{len(sccs)} cycles, {files} units')
sys.exit(1 if sccs else 0)
