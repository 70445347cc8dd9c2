#!/usr/bin/env python3
"""Figures of the printer program's shape: include arrows between controller areas, GUI includes of
controller headers, file-scope widget pointers in the screens, bare print-status digit comparisons.
Usage: scripts/shape_scan.py [--arrows]   (run from the repository root)"""
import os, re, sys, collections

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
CTRL = os.path.join(ROOT, 'main/src/controller')
GUI = os.path.join(ROOT, 'main/src/gui/lvgl')
# Lowest first: an area may include its own layer and those below it.
LAYERS = [['config', 'system'], ['network', 'wifi', 'motion', 'display'], ['maskcal', 'cuscmd', 'print'],
          ['timelapse'], ['lanbridge', 'mqtt', 'cloud'], ['facade']]
RANK = {a: i for i, l in enumerate(LAYERS) for a in l}
INC = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)

def sources(top):
    for d, _, fs in os.walk(top):
        for f in fs:
            if f.endswith(('.cpp', '.h')):
                yield os.path.join(d, f)

def area(path):
    rel = os.path.relpath(path, CTRL)
    return rel.split(os.sep)[0] if os.sep in rel else 'facade'

ctrl_files = list(sources(CTRL))
by_name = {}
for p in ctrl_files:
    by_name.setdefault(os.path.basename(p), p)
    by_name.setdefault(os.path.relpath(p, CTRL), p)

def resolve(inc, src):
    local = os.path.normpath(os.path.join(os.path.dirname(src), inc))
    if os.path.exists(local) and local.startswith(os.path.normpath(CTRL)):
        return local
    return by_name.get(inc) or by_name.get(os.path.basename(inc)) if inc.count('/') <= 1 else by_name.get(inc)

edges = collections.defaultdict(set)
for p in ctrl_files:
    for inc in INC.findall(open(p, errors='replace').read()):
        t = resolve(inc, p)
        if t and area(t) != area(p):
            edges[(area(p), area(t))].add(f'{os.path.relpath(p, CTRL)} -> {inc}')
up = {e: v for e, v in edges.items() if RANK[e[0]] < RANK[e[1]]}
pairs = sorted({tuple(sorted(e)) for e in edges if (e[1], e[0]) in edges})
print(f'controller arrows running back up: {len(up)} ({sum(len(v) for v in up.values())} includes)')
print(f'controller folder pairs including each other: {len(pairs)} {["-".join(p) for p in pairs]}')
if '--arrows' in sys.argv:
    for e, v in sorted(up.items()):
        print(f'  {e[0]} -> {e[1]}: ' + '; '.join(sorted(v)))

gui_files = list(sources(GUI))
gui_inc = collections.Counter()
for p in gui_files:
    for inc in INC.findall(open(p, errors='replace').read()):
        t = resolve(inc, p) if not os.path.exists(os.path.join(os.path.dirname(p), inc)) else None
        if t:
            gui_inc[os.path.relpath(t, CTRL)] += 1
print(f'controller headers the GUI includes: {len(gui_inc)} {sorted(gui_inc)}')

DECL = re.compile(r'^\s*(?:static\s+)?(?:lv_obj_t|lv_timer_t)\s*\*\s*\w+\s*(?:=[^;(]*)?(?:,\s*\*?\s*\w+\s*(?:=[^;(]*)?)*;')

def file_scope_pointers(path):
    """Widget and timer pointers declared outside any function or class (namespaces count as file scope)."""
    found, stack = [], []
    for no, line in enumerate(open(path, errors='replace'), 1):
        code = line.split('//')[0]
        if all(k == 'ns' for k in stack) and DECL.match(code):
            found.append(f'{os.path.relpath(path, GUI)}:{no}')
        for ch in code:
            if ch == '{':
                stack.append('ns' if re.match(r'\s*(?:inline\s+)?namespace\b', code) or code.strip() == '{' and not stack
                             else 'blk')
            elif ch == '}' and stack:
                stack.pop()
    return found

ptrs = []
for p in sources(os.path.join(GUI, 'klWidgets')):
    ptrs += file_scope_pointers(p)
print(f'file-scope lv_obj_t*/lv_timer_t* in klWidgets: {len(ptrs)}')
if '--pointers' in sys.argv:
    print('  ' + '\n  '.join(ptrs))

digit = re.compile(r'(?:[Pp]rint[A-Za-z]*[Ss]tat(?:us|e)\w*|m_printStatus|PrintStatus\(\))\s*(?:==|!=|<=|>=|<|>)\s*\d'
                   r'|\b\d\s*(?:==|!=)\s*\w*[Pp]rint\w*[Ss]tat\w*'
                   r'|case\s+\d\s*:\s*//.*print', re.M)
n = 0
for top in (CTRL, GUI):
    for p in sources(top):
        n += len(digit.findall(open(p, errors='replace').read()))
print(f'bare print-status digit comparisons: {n}')
