#!/usr/bin/env bash
# The folders are layers and includes point only downward: dsp/ is the base, speech/ and synth/ stand
# on it (synth/ calls the speech insert), song/ drives the engine, audio/ joins it to the sound output
# on platform/'s devices, authoring/ serves the tools and tests and never the player. One wrong include would pull a layer's code into
# one below it (or the compiler into the player), so every include of every source is checked here,
# and no units include each other round in a circle.
set -euo pipefail
: "${HARBOR_SOURCE_DIR:?}"
python3 - "$HARBOR_SOURCE_DIR" <<'PY'
import os, re, sys

root = sys.argv[1]
# folder -> the folders its files may include (besides its own)
allowed = {
    'dsp': set(),
    'speech': {'dsp'},
    'synth': {'dsp', 'speech'},
    'platform': set(),
    'song': {'dsp', 'speech', 'synth'},
    'audio': {'dsp', 'speech', 'synth', 'song', 'platform'},
    'authoring': {'dsp', 'speech', 'synth', 'audio', 'platform', 'song'},
    'player': {'dsp', 'speech', 'synth', 'audio', 'platform', 'song'},
    'library': {'dsp', 'speech', 'synth', 'audio', 'platform', 'song'},
}
known = set(allowed) | {'tools', 'tests', 'bench', 'include', 'examples'}
faults = []
for folder, may in allowed.items():
    for path, _, files in os.walk(os.path.join(root, folder)):
        for name in files:
            if not name.endswith(('.h', '.cc')):
                continue
            file = os.path.join(path, name)
            for number, line in enumerate(open(file, encoding='utf-8'), 1):
                m = re.match(r'\s*#\s*include\s+"([^"/]+)/', line)
                if m and m.group(1) in known and m.group(1) != folder and m.group(1) not in may:
                    faults.append(f'{os.path.relpath(file, root)}:{number}: {folder}/ includes {m.group(1)}/')

# No include cycle across units (a unit is a header and its source, by file stem): a cycle would
# tie the units into one that can be neither built nor understood apart.
edges = {}
for folder in allowed:
    for path, _, files in os.walk(os.path.join(root, folder)):
        for name in files:
            if not name.endswith(('.h', '.cc')):
                continue
            file = os.path.join(path, name)
            unit = os.path.relpath(file, root).rsplit('.', 1)[0]
            for m in re.finditer(r'#\s*include\s+"([^"]+)\.h"', open(file, encoding='utf-8').read()):
                if m.group(1) != unit:
                    edges.setdefault(unit, set()).add(m.group(1))
state = {}
def visit(unit, trail):
    state[unit] = 'open'
    for target in sorted(edges.get(unit, ())):
        if state.get(target) == 'open':
            cycle = trail[trail.index(target):] + [target] if target in trail else [unit, target]
            faults.append('include cycle: ' + ' -> '.join(cycle))
        elif target not in state:
            visit(target, trail + [target])
    state[unit] = 'done'
for unit in sorted(edges):
    if unit not in state:
        visit(unit, [unit])

for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
PY
