#!/usr/bin/env python3
"""Figures of the printer program's shape: include arrows between controller areas, GUI includes of
controller headers (the facade's own, the records it offers, and any other: a service header), file-scope
widget pointers in the screens, bare print-status digit comparisons.
Usage: scripts/shape_scan.py [--arrows] [--digits]   (run from the repository root)"""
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
# What the facade offers the screens (main/CMakeLists.txt): its own top-level headers and the records.
offered = re.search(r'set\(TESSARON_GUI_RECORDS\s([^)]*)\)',
                    open(os.path.join(ROOT, 'main/CMakeLists.txt')).read())
offered = set(offered.group(1).split()) if offered else set()
facade_inc = sorted(h for h in gui_inc if '/' not in h)
record_inc = sorted(h for h in gui_inc if '/' in h and h in offered)
service_inc = sorted(h for h in gui_inc if '/' in h and h not in offered)
print(f'controller headers the GUI includes: facade ({len(facade_inc)} headers) + {len(record_inc)} records '
      f'{record_inc}')
print(f'service headers the GUI includes: {len(service_inc)} {service_inc}')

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

# Print-status and busy-state numbers: read straight from their stores, or through a local, a parameter or a
# switch that holds one within a function (a function ends at a closing brace in the first column).
PRINT_SRC = (r'g_printStatus(?:\.load\(\))?|(?:KLController::)?getPrintFileState\(\)|(?:\w+\(\)\.)?curPrintState'
             r'|\b[cd]\.printStatus|\bm_printStatus|PrintStatus\(\)')
BUSY_SRC = r'g_machineStatus(?:\.load\(\))?|(?:KLController::)?getMachineBusyState\(\)|\bg_claimed'
OP = r'(?:==|!=|<=|>=|<|>)'
ALIAS = re.compile(r'\bint\s+(\w+)\s*=\s*(' + PRINT_SRC + '|' + BUSY_SRC + r')\s*;')
PARAM = re.compile(r'^[\w:<> ]*?\b(\w+)\s*\((?:[^()]*,)?\s*(?:const\s+)?int\s+(\w+)\s*\)(?!\s*;)[^\n]*$', re.M)
STATE_FN = re.compile(r'[Pp]rint\w*[Ss]tat|[Bb]usy|RunningOrPaused')
LITERAL = re.compile(r'(?:\b(?:g_printStatus|g_machineStatus|curPrintState|g_claimed|m_last(?:Print|Machine)Status'
                     r'|record\.printStatus)\s*=(?!=)[^;]*?[=?:]\s*\d\s*[:;]'
                     r'|\b(?:g_printStatus|g_machineStatus|curPrintState|g_claimed|m_last(?:Print|Machine)Status)\s*=(?!=)\s*\d'
                     r'|\bg_(?:print|machine)Status\s*\{\s*\d'
                     r'|(?:sigPrintStatusChanged|publishMachineAndState|setPrintStatus)\(\s*\d'
                     r'|"machineStatus"\s*,\s*\d|"state"\s*,\s*[1-7])')  # print status 0 is never set: a 0 is a reply

def state_digits(text):
    """Offsets of the print-status comparisons, busy-state comparisons and literal states written in a text."""
    hits = [set(), set(), set()]
    def add(kind, pattern, body=text, start=0):
        hits[kind].update(start + m.start() for m in re.finditer(pattern, body))
    for src, kind in ((PRINT_SRC, 0), (BUSY_SRC, 1)):
        add(kind, r'(?:' + src + r')\s*' + OP + r'\s*\d')
        add(kind, r'\b\d\s*(?:==|!=)\s*(?:' + src + r')')
    add(2, LITERAL)
    # Function bodies: the names that hold a state inside each.
    start = 0
    for body in re.split(r'^\}', text, flags=re.M):
        names = {}
        for m in ALIAS.finditer(body):
            names[m.group(1)] = 1 if re.match(BUSY_SRC, m.group(2)) else 0
        scopes = [(name, kind, body, start) for name, kind in names.items()]
        # A parameter lives in its own function: the rest of the body, or its one line when it closes there.
        for m in PARAM.finditer(body):
            kind = 1 if m.group(2) == 'busy' else 0 if STATE_FN.search(m.group(1)) and m.group(2) in (
                'status', 'state') else None
            if kind is not None:
                line = m.group(0)
                one_line = '{' in line and line.count('{') == line.count('}')
                scope = line if one_line else body[m.start():]
                scopes.append((m.group(2), kind, scope, start + m.start()))
        for name, kind, scope, at in scopes:
            add(kind, r'(?<![\w.])' + name + r'\s*' + OP + r'\s*\d', scope, at)
            add(kind, r'\b\d\s*(?:==|!=)\s*' + name + r'\b', scope, at)
            sw = re.search(r'switch\s*\(\s*' + name + r'\s*\)', scope)
            if sw:
                add(kind, r'\bcase\s+\d+\s*:', scope[sw.end():], at + sw.end())
        start += len(body) + 1
    return hits

totals = [0, 0, 0]
listing = []
for top in (CTRL, GUI):
    for p in sources(top):
        text = open(p, errors='replace').read()
        for kind, offsets in enumerate(state_digits(text)):
            totals[kind] += len(offsets)
            listing += [f'  {("print", "busy", "written")[kind]} {os.path.relpath(p, ROOT)}:{text.count(chr(10), 0, o) + 1}'
                        for o in sorted(offsets)]
print(f'bare print-status digit comparisons: {totals[0]}')
print(f'bare busy-state digit comparisons: {totals[1]}')
print(f'print-status or busy-state literals written: {totals[2]}')
if '--digits' in sys.argv:
    print('\n'.join(sorted(listing)))
