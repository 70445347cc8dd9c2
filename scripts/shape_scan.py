#!/usr/bin/env python3
"""Figures of the printer program's shape: include arrows between controller areas, GUI includes of
controller headers (the facade's own, the records it offers, and any other: a service header; relative paths
too), file-scope widget pointers in every GUI folder, bare digits of every numbered state (print, busy,
update, mask calibration, feeding, downloads, the title bar's Wi-Fi and cloud link) compared or written, and
the busy-state writers outside the machine claim, the screens' uses of the shared row lists and the screen
state headers they include; the screens' mutable file-scope variables (and, with --names-from DIR, those whose
name no document under DIR gives), the places that file a navigation request with the raw calls, and the
includes that step up a folder with whether the build refuses them; the classes that spell out the calls the
cloud link needs of the printer and the ways to install one, and the thread markers that check nothing.
The print engine: the records a print step reads a print parameter from (and the steps that read more than
one), the places that write the print status, the places that put a Z move together or send one past the one
Z move, and the functions that wait for the platform's position; the functions that load or save a
machine-parameter file (the store's own and any other), the places that ask the store to save, and a print's own
reads of the machine's record or store (the job, its companions, the feed and the time-lapse).
Usage: scripts/shape_scan.py [--arrows] [--pointers] [--digits] [--rows] [--variables] [--names-from DIR]
       [--seams] [--engine]
       (run from the repository root)"""
import os, re, sys, collections

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
CTRL = os.path.join(ROOT, 'main/src/controller')
GUI = os.path.join(ROOT, 'main/src/gui/lvgl')
# Lowest first: an area may include its own layer and those below it.
LAYERS = [['config', 'system'], ['network', 'wifi', 'motion', 'maskfile', 'display'], ['maskcal', 'cuscmd', 'print'],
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

def gui_target(inc, src):
    """The controller header a GUI include names: a path relative to the including file counts wherever it lands,
    one found next to it or in the GUI is the GUI's own."""
    local = os.path.normpath(os.path.join(os.path.dirname(src), inc))
    if os.path.exists(local):
        return local if local.startswith(os.path.normpath(CTRL) + os.sep) else None
    return resolve(inc, src)

gui_files = list(sources(GUI))
gui_inc = collections.Counter()
relative_inc = []
for p in gui_files:
    for inc in INC.findall(open(p, errors='replace').read()):
        t = gui_target(inc, p)
        if t:
            gui_inc[os.path.relpath(t, CTRL)] += 1
            if inc.startswith('.'):
                relative_inc.append(f'{os.path.relpath(p, GUI)} -> {inc}')
# What the facade offers the screens (main/CMakeLists.txt): its own top-level headers and the records.
offered = re.search(r'set\(TESSARON_GUI_RECORDS\s([^)]*)\)',
                    open(os.path.join(ROOT, 'main/CMakeLists.txt')).read())
offered = set(offered.group(1).split()) if offered else set()
facade_inc = sorted(h for h in gui_inc if '/' not in h and h in offered)
record_inc = sorted(h for h in gui_inc if '/' in h and h in offered)
# Anything else is a header the screens must not reach: a service's, or the facade's private one.
service_inc = sorted(h for h in gui_inc if h not in offered)
print(f'controller headers the GUI includes: facade ({len(facade_inc)} headers) + {len(record_inc)} records '
      f'{record_inc}')
print(f'service headers the GUI includes: {len(service_inc)} {service_inc}')
print(f'controller headers the GUI includes by a relative path: {len(relative_inc)} {relative_inc}')

DECL = re.compile(r'^\s*(?:static\s+)?(?:lv_obj_t|lv_timer_t)\s*\*\s*\w+\s*(?:=[^;(]*)?(?:,\s*\*?\s*\w+\s*(?:=[^;(]*)?)*;')

def file_scope_pointers(path):
    """Widget and timer pointers declared outside any function or class (namespaces count as file scope)."""
    found, stack = [], []
    for no, line in enumerate(open(path, errors='replace'), 1):
        code = line.split('//')[0]
        if all(k == 'ns' for k in stack) and DECL.match(code):
            found.append(f'{os.path.relpath(path, ROOT)}:{no}')
        for ch in code:
            if ch == '{':
                stack.append('ns' if re.match(r'\s*(?:inline\s+)?namespace\b', code) or code.strip() == '{' and not stack
                             else 'blk')
            elif ch == '}' and stack:
                stack.pop()
    return found

ptrs = []
for p in sources(os.path.join(ROOT, 'main/src/gui')):
    ptrs += file_scope_pointers(p)
print(f'file-scope lv_obj_t*/lv_timer_t* in the GUI: {len(ptrs)}')
if '--pointers' in sys.argv:
    print('  ' + '\n  '.join(ptrs))

# State numbers: read straight from their stores, or through a local, a parameter or a switch that holds one
# within a function (a function ends at a closing brace in the first column). Each kind: where it is read, the
# stores and setters a literal is written to.
STATES = [
    ('print', r'g_printStatus(?:\.load\(\))?|(?:KLController::)?getPrintFileState\(\)|(?:\w+\(\)\.)?curPrintState'
              r'|\b[cd]\.printStatus|\bm_printStatus|PrintStatus\(\)',
     r'g_printStatus|curPrintState|m_lastPrintStatus', r'sigPrintStatusChanged|setPrintStatus'),
    ('busy', r'(?:KLController::)?getMachineBusyState\(\)|machineBusyNumber\(\)|machineBusyState\(\)'
             r'|\bg_busy(?:\.load\(\))?',
     r'g_busy|m_lastMachineStatus', r'publishMachineAndState'),
    ('update', r'g_updateUiState(?:\.load\(\))?|g_updateUiLastState', r'g_updateUiState|g_updateUiLastState', None),
    ('mask calibration', r'g_mengCalState(?:\.load\(\))?|(?:MengCalibrate::)?getMengCalState\(\)'
                         r'|MaskCalibrationRun::state\(\)', r'g_mengCalState',
     r'setMengCalState|MaskCalibrationRun::setState'),
    ('feed', r'curFeedModel(?:_hor)?|curFeedState(?:\.load\(\))?|(?:KLController::)?manualFeedState\(\)'
             r'|ManualFeed::state\(\)', r'curFeedModel(?:_hor)?|curFeedState', r'startManualFeed'),
    ('download', r'g_wifiFileState(?:\.load\(\))?|(?:KLController::)?printFileDownloadState\(\)|\bm_downloadState'
                 r'(?:\.load\(\))?|g_onlineModelState', r'g_wifiFileState|m_downloadState|g_onlineModelState', None),
    # The title bar's link states, written by the Wi-Fi station, the network check and the cloud watchdog.
    ('wifi link', r'g_wifiStatus(?:\.load\(\))?|\bwifi\.status|g_icons\.wifiStatus|\bsavedWifiStatus(?:\.load\(\))?',
     r'g_wifiStatus|g_icons\.wifiStatus|savedWifiStatus', None),
    ('cloud link', r'g_klwStatus(?:\.load\(\))?|g_icons\.klwStatus', r'g_klwStatus|g_icons\.klwStatus', None),
]
KINDS = [k for k, *_ in STATES] + ['written']
WRITTEN = len(STATES)
OP = r'(?:==|!=|<=|>=|<|>)'
ALIAS = re.compile(r'\bint\s+(\w+)\s*=\s*(' + '|'.join(src for _, src, _, _ in STATES) + r')\s*;')
PARAM = re.compile(r'^[\w:<> ]*?\b(\w+)\s*\((?:[^()]*,)?\s*(?:const\s+)?int\s+(\w+)\s*\)(?!\s*;)[^\n]*$', re.M)
STATE_FN = re.compile(r'[Pp]rint\w*[Ss]tat|[Bb]usy|RunningOrPaused')
STORES = '|'.join(stores for _, _, stores, _ in STATES)
SETTERS = '|'.join(setter for _, _, _, setter in STATES if setter)
# A reply record's print status is also given answer codes above the states (8: token refused); only a state
# chosen there by a condition counts.
LITERAL = re.compile(r'(?:\b(?:' + STORES + r'|record\.printStatus)\s*=(?!=)[^;]*?[=?:]\s*\d\s*[:;]'
                     r'|\b(?:' + STORES + r')\s*=(?!=)\s*\d'
                     r'|\b(?:' + STORES + r')\s*\{\s*\d'
                     r'|\b(?:' + STORES + r')\.(?:store|exchange)\(\s*\d'
                     r'|\b(?:' + SETTERS + r')\(\s*\d'
                     r'|"machineStatus"\s*,\s*\d|"state"\s*,\s*[1-7])')  # print status 0 is never set: a 0 is a reply

def state_digits(text):
    """Offsets of the state comparisons of each kind and of the literal states written in a text."""
    hits = [set() for _ in KINDS]
    def add(kind, pattern, body=text, start=0):
        hits[kind].update(start + m.start() for m in re.finditer(pattern, body))
    for kind, (_, src, _, _) in enumerate(STATES):
        add(kind, r'(?:' + src + r')\s*' + OP + r'\s*\d')
        add(kind, r'\b\d\s*(?:==|!=)\s*(?:' + src + r')')
        sw = r'switch\s*\(\s*(?:' + src + r')\s*\)'
        for m in re.finditer(sw, text):
            block = text[m.end():]
            block = block[:block.find('\n}')] if '\n}' in block else block
            add(kind, r'\bcase\s+\d+\s*:', block, m.end())
    add(WRITTEN, LITERAL)
    # Function bodies: the names that hold a state inside each.
    start = 0
    for body in re.split(r'^\}', text, flags=re.M):
        names = {}
        for m in ALIAS.finditer(body):
            names[m.group(1)] = next(k for k, (_, src, _, _) in enumerate(STATES) if re.fullmatch(src, m.group(2)))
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
        # A local that is then stored into a state's store: the numbers given to it are states written.
        stored = set(re.findall(r'\b(?:' + STORES + r')\s*=(?!=)\s*(\w+)\s*;', body))
        stored |= set(re.findall(r'\b(?:' + STORES + r')\.(?:store|exchange)\(\s*(\w+)\s*\)', body))
        for name in stored - set(names) - {'true', 'false'}:
            if name.isdigit():
                continue
            for m in re.finditer(r'(?<![\w.>])' + name + r'\s*=(?!=)([^;]*);', body):
                if re.search(r'(?<![\w.\"])\d+(?![\w.])', m.group(1)):
                    hits[WRITTEN].add(start + m.start())
        for name, kind, scope, at in scopes:
            add(kind, r'(?<![\w.>])' + name + r'\s*' + OP + r'\s*\d', scope, at)
            add(kind, r'\b\d\s*(?:==|!=)\s*' + name + r'\b', scope, at)
            sw = re.search(r'switch\s*\(\s*' + name + r'\s*\)', scope)
            if sw:
                add(kind, r'\bcase\s+\d+\s*:', scope[sw.end():], at + sw.end())
        start += len(body) + 1
    return hits

totals = [0] * len(KINDS)
listing = []
for top in (CTRL, GUI):
    for p in sources(top):
        text = open(p, errors='replace').read()
        for kind, offsets in enumerate(state_digits(text)):
            totals[kind] += len(offsets)
            listing += [f'  {KINDS[kind]} {os.path.relpath(p, ROOT)}:{text.count(chr(10), 0, o) + 1}'
                        for o in sorted(offsets)]
for kind in range(len(STATES)):
    print(f'bare {KINDS[kind]} state digit comparisons: {totals[kind]}')
print(f'state literals written: {totals[WRITTEN]}')
print(f'bare state digits in all: {sum(totals)}')
if '--digits' in sys.argv:
    print('\n'.join(sorted(listing)))

# The busy state has one owner, the machine claim (print/machineclaim.cpp): its own state is what that file keeps
# at namespace scope (read from the file, so a renamed store is still the one looked for), and the value leaves it
# only through the readers its header declares.
CLAIM = os.path.join(CTRL, 'print', 'machineclaim.cpp')
CLAIM_H = os.path.join(CTRL, 'print', 'machineclaim.h')
claim_text = open(CLAIM, errors='replace').read()
CLAIM_STATE = sorted(set(re.findall(r'^(?!return\b|using\b)[\w:][\w:<>, ]*?\s+(\w+)\s*(?:\{[^;]*\}|=[^;]*)?;\s*(?://.*)?$',
                                    claim_text, re.M)))
CLAIM_READERS = re.findall(r'^(?:BusyState|int|bool)\s+(\w+)\s*\(\s*\)\s*;', open(CLAIM_H, errors='replace').read(), re.M)
WRITE = re.compile(r'\b(?:%s)\s*(?:=(?!=)|\.(?:store|exchange|compare_exchange_\w+|reset|emplace)\s*\()'
                   % '|'.join(map(re.escape, CLAIM_STATE or ['-'])))
bypass = [f'{os.path.relpath(p, ROOT)}:{text.count(chr(10), 0, m.start()) + 1}'
          for top in (CTRL, GUI) for p in sources(top) if os.path.normpath(p) != os.path.normpath(CLAIM)
          for text in [open(p, errors='replace').read()] for m in WRITE.finditer(text)]
print(f'the claim\'s own state ({", ".join(CLAIM_STATE)}) written outside the claim: {len(bypass)} {bypass}')

# Rows: the shared lists g_itemList / g_itemIndex_map (kept where other list screens replace them on purpose)
# and rows built as variant maps with string keys.
SHARED = re.compile(r'\bg_item(?:List|Index_map)\b')
MAPROW = re.compile(r'\bQ(?:VariantMap|Map<QString,\s*QVariant>)\s*(?:\{|\w+\s*;)')
rows = collections.Counter()
maprows = collections.Counter()
for p in sources(os.path.join(GUI, 'klWidgets')):
    text = open(p, errors='replace').read()
    rows[os.path.basename(p)] += len(SHARED.findall(text))
    maprows[os.path.basename(p)] += len(MAPROW.findall(text))
print(f'shared row list uses in the screens: {sum(rows.values())} in {sum(1 for v in rows.values() if v)} files')
print(f'variant-map rows made in the screens: {sum(maprows.values())} in {sum(1 for v in maprows.values() if v)} files')
if '--rows' in sys.argv:
    for name, n in sorted(rows.items()):
        if n or maprows[name]:
            print(f'  {name}: {n} shared, {maprows[name]} map rows')

# Screen state: one header (screenrecord.h) for the instance, the root's state and what a class keeps.
OLD = re.compile(r'#\s*include\s*"(?:klWidgets/)?(?:screenstate|screenowner)\.h"')
old = [os.path.relpath(p, GUI) for p in gui_files if OLD.search(open(p, errors='replace').read())]
print(f'screens including an older screen state header: {len(old)}')

# Mutable variables at file scope (outside any function, class or initializer; namespaces count as file scope)
# in the screens: state kept beside the screens' records (screenrecord.h) and the theme.
def strip_code(text):
    """The text with comments and string and character literals blanked, line breaks kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            i = n if j < 0 else j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append('\n' * text.count('\n', i, j))
            i = j
        elif c in '"\'':
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == '\\' else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return ''.join(out)

NAMESPACE = re.compile(r'(?:\bnamespace(?:\s+[\w:]+)?|\bextern\s*"")\s*$')
BRACE_VAR = re.compile(r'^(?:(?:static|inline|thread_local)\s+)*[\w:<>,\s*&]*?[\s*&]\w+(?:\[[^\]]*\])*$')
NOT_VAR = re.compile(r'^(?:using|typedef|template|class|struct|enum|union|friend|extern|static_assert|namespace)\b'
                     r'|^[A-Z][A-Z0-9_]*\s*\(')

def file_scope_statements(text):
    """(line, statement) for each statement ending in ';' outside any function, class or initializer."""
    code = strip_code(text)
    found, depth, stmt, start, i = [], [], '', None, 0
    while i < len(code):
        c = code[i]
        if not all(k == 'ns' for k in depth):
            if c == '{':
                depth.append('blk')
            elif c == '}':
                depth.pop()
            i += 1
            continue
        if c == '#' and not stmt.strip():  # a preprocessor line with its continuations
            while i < len(code) and (code[i] != '\n' or code[i - 1] == '\\'):
                i += 1
            continue
        if c == '{':
            s = stmt.strip()
            if NAMESPACE.search(s):
                depth.append('ns')
                stmt, start = '', None
            elif s.endswith('=') or (BRACE_VAR.match(s) and not NOT_VAR.match(s)):
                d, j = 1, i + 1  # a variable's initializer stays in its statement
                while d and j < len(code):
                    d += {'{': 1, '}': -1}.get(code[j], 0)
                    j += 1
                stmt += '{}'
                i = j
                continue
            else:
                depth.append('blk')
                stmt, start = '', None
        elif c == '}':
            if depth:
                depth.pop()
            stmt, start = '', None
        elif c == ';':
            if stmt.strip():
                found.append((start, ' '.join(stmt.split())))
            stmt, start = '', None
        else:
            if start is None and not c.isspace():
                start = code.count('\n', 0, i) + 1
            stmt += c
        i += 1
    return found

def mutable_variable(stmt):
    """The name of the variable a statement defines when its value can change (a reference to mutable data
    counts), else None."""
    if NOT_VAR.match(stmt):
        return None
    decl = re.split(r'=|\{', stmt, maxsplit=1)[0].strip()
    if '(' in decl or not decl:  # a function, or a macro's call
        return None
    m = re.search(r'(\w+)\s*(?:\[[^\]]*\]\s*)*$', decl)
    before = decl[:m.start()] if m else ''
    if not m or before.strip() in ('', 'static', 'inline') or re.search(r'\bconstexpr\b', before):
        return None
    pointer = max(before.rfind('*'), before.rfind('&'))
    if pointer >= 0 and before[pointer] == '&':
        return None if re.search(r'\bconst\b', before[:pointer]) else m.group(1)
    return None if re.search(r'\bconst\b', before[max(pointer, 0):]) else m.group(1)

screen_vars = []
for p in sorted(sources(os.path.join(GUI, 'klWidgets'))):
    for line, stmt in file_scope_statements(open(p, errors='replace').read()):
        name = mutable_variable(stmt)
        if name:
            screen_vars.append((f'{os.path.relpath(p, ROOT)}:{line}', name))
print(f'mutable file-scope variables in klWidgets/: {len(screen_vars)}')
if '--names-from' in sys.argv:
    docs = sys.argv[sys.argv.index('--names-from') + 1]
    given = ''.join(open(os.path.join(d, f), errors='replace').read()
                    for d, _, fs in os.walk(docs) for f in fs if f.endswith('.md'))
    unnamed = [(where, name) for where, name in screen_vars if not re.search(r'\b' + name + r'\b', given)]
    print(f'  of them with a name no document under {docs} gives: {len(unnamed)}')
    if '--variables' in sys.argv:
        print('  ' + '\n  '.join(f'{where} {name}' for where, name in unnamed))
elif '--variables' in sys.argv:
    print('  ' + '\n  '.join(f'{where} {name}' for where, name in screen_vars))

# Navigation: a screen files a request with one call (requestShowScreen, requestReturn, requestRebuild, made
# of the raw calls in basicwidget.cpp); every other call of send_sig_to_app() spells the raw calls out again.
NAV_DEFS = re.compile(r'^void request(?:ShowScreen|Return|Rebuild)\([^)]*\)\s*\{.*?^\}', re.M | re.S)
raw_nav = collections.Counter()
for p in gui_files:
    text = strip_code(open(p, errors='replace').read())
    if os.path.basename(p) == 'basicwidget.cpp':
        text = NAV_DEFS.sub('', text)
    n = len(re.findall(r'(?<!void )\bsend_sig_to_app\s*\(\s*\)\s*;', text))
    if n:
        raw_nav[os.path.relpath(p, GUI)] = n
in_screens = sum(n for f, n in raw_nav.items() if f.startswith('klWidgets' + os.sep))
print(f'places that file a navigation request with the raw calls: {sum(raw_nav.values())} in the GUI '
      f'({in_screens} in klWidgets/)')

# Includes that step up a folder, in every top-level folder the build has, and whether the build refuses them
# (its include wall, scripts/no_relative_includes.cmake, on every folder it builds).
UP = re.compile(r'^[ \t]*#[ \t]*include[ \t]*[<"]([^>"]*)[>"]', re.M)
up_inc = []
for d in sorted(os.listdir(ROOT)):
    if d.startswith(('.', 'build')) or not os.path.isfile(os.path.join(ROOT, d, 'CMakeLists.txt')):
        continue
    for dd, _, fs in os.walk(os.path.join(ROOT, d)):
        for f in fs:
            if f.endswith(('.h', '.hpp', '.c', '.cc', '.cpp')):
                p = os.path.join(dd, f)
                up_inc += [f'{os.path.relpath(p, ROOT)} -> {inc}' for inc in UP.findall(open(p, errors='replace').read())
                           if re.search(r'(^|/)\.\.(/|$)', inc)]
top = open(os.path.join(ROOT, 'CMakeLists.txt')).read()
walled = re.search(r'add_subdirectory\(\$\{component\}\)\s*tessaron_include_wall\(\$\{component\}\)', top) and \
    os.path.isfile(os.path.join(ROOT, 'scripts', 'no_relative_includes.cmake'))
print(f'includes that step up a folder: {len(up_inc)} {up_inc}; refused by the build: {"yes" if walled else "no"}')

# One owner per shared state, the motion board and the remote methods (--owners lists every place):
# - the busy state kept or reported outside the claim: a store of a busy value or an owner outside it (a variable
#   of the claim's types that lives beyond one call), and every "machineStatus" report whose value does not come
#   from the claim's readers (directly, or through a local or a parameter of the same file given one);
# - the facade's functions looked up by their names as text (a string naming one of klcontroller.h's functions,
#   log lines aside), in place of a typed call;
# - device command and reply texts outside their device's area: the motion and levelling boards' in motion/, the
#   calibration fixture's where the fixture's port is talked to. No file is left out: a text is the fixture's
#   when it goes to the fixture's port (a line that sends there, a function whose result is sent there and what it
#   calls, a member sent there and what it is given); any other text outside motion/ is counted.
def code_lines(text):
    for no, line in enumerate(text.split('\n'), 1):
        code = line.split('//')[0]
        if code.strip():
            yield no, code

listing = []
KEPT_BUSY = re.compile(r'(?:std::atomic<\s*BusyState\s*>|std::optional<\s*MachineOwner\s*>|\bBusyState|\bMachineOwner)'
                       r'\s+((?:m_|g_|s_)\w+)\s*(?:[;={]|\[)')
READ_CLAIM = re.compile(r'\b(?:%s)\s*\(\s*\)' % '|'.join(CLAIM_READERS or ['-']))
REPORTED = re.compile(r'"machineStatus"\s*,\s*([^;]*?)\)\s*;')

def from_claim(value, text):
    """Whether a reported value comes from the claim: a reader call, or a name the file gives from one (a local
    assigned one, or a parameter every call in the file passes one)."""
    if READ_CLAIM.search(value):
        return True
    name = value.strip()
    if not re.fullmatch(r'\w+', name):
        return False
    if re.search(r'\b%s\s*(?:=|\{)[^;]*%s' % (re.escape(name), READ_CLAIM.pattern), text):
        return True
    for fn in re.findall(r'(\w+)\s*\([^)]*\b(?:int|BusyState)\s+%s\s*\)\s*(?:const\s*)?\{' % re.escape(name), text):
        calls = re.findall(r'\b%s\s*\(([^;{]*)\)\s*;' % re.escape(fn), text)
        if calls and all(READ_CLAIM.search(c) for c in calls):
            return True
    return False

busy_changes = []
for top in (CTRL, GUI):
    for p in sources(top):
        if os.path.normpath(p) == os.path.normpath(CLAIM):
            continue
        text = open(p, errors='replace').read()
        for no, code in code_lines(text):
            if WRITE.search(code) or KEPT_BUSY.search(code):
                busy_changes.append(f'{os.path.relpath(p, ROOT)}:{no}')
            for value in REPORTED.findall(code):
                if not from_claim(value, text):
                    busy_changes.append(f'{os.path.relpath(p, ROOT)}:{no} machineStatus {value.strip()}')
print(f'busy state kept or reported outside the claim: {len(busy_changes)}')
listing += [f'  busy {b}' for b in busy_changes]

FACADE_H = os.path.join(CTRL, 'klcontroller.h')
facade_functions = set(re.findall(r'^\s+static\s+[\w:<>,&*\s]+?\b(\w+)\s*\(', open(FACADE_H, errors='replace').read(),
                                  re.M))
LOGGING = re.compile(r'\bq(?:C?(?:Debug|Info|Warning|Critical))\s*\(')
lookups = [f'{os.path.relpath(p, ROOT)}:{no} {name}' for top in (CTRL, GUI) for p in sources(top)
           for no, code in code_lines(open(p, errors='replace').read()) if not LOGGING.search(code)
           for name in re.findall(r'"(\w+)"', code) if name in facade_functions]
print(f'facade functions looked up by name: {len(lookups)}')
listing += [f'  lookup {r}' for r in lookups]

MOTION = os.path.join(CTRL, 'motion')
BOARD_TEXT = re.compile(r'"(?:G0 |M\d{2,3}[ "_]|IMG_END|MODELS:|DELATLIGHT)')
TO_FIXTURE = re.compile(r'maskcal::(?:send|clearAndSend)\s*\((.*)')
all_code = {p: open(p, errors='replace').read() for top in (CTRL, GUI) for p in sources(top)}
# What goes to the fixture's port: the functions and members named in the sends, and what those functions call.
fixture_functions, fixture_members = set(), set()
for text in all_code.values():
    for arg in TO_FIXTURE.findall(text):
        fixture_functions.update(re.findall(r'(\w+)\s*\(', arg))
        fixture_members.update(re.findall(r'\.(\w+)\b(?!\s*\()', arg))
# Every function defined in a file, by name: its first line and its body (a definition opens in the first column
# and ends at a closing brace there).
DEFINITION = re.compile(r'^[\w:<>&*][\w:<>&*,\s]*?\b(\w+)\s*\([^;{]*\)\s*(?:const\s*)?(?:override\s*)?\{\s*$', re.M)
definitions = collections.defaultdict(list)
for p, text in all_code.items():
    for m in DEFINITION.finditer(text):
        end = re.compile(r'^\}', re.M).search(text, m.end())
        body = text[m.end():end.start() if end else len(text)]
        first = text.count('\n', 0, m.end()) + 1
        definitions[m.group(1)].append((p, first, first + body.count('\n'), body))
for _ in range(3):
    for fn in list(fixture_functions):
        for _, _, _, body in definitions.get(fn, []):
            fixture_functions.update(re.findall(r'(\w+)\s*\(', body))
fixture_lines = collections.defaultdict(set)
for fn in fixture_functions:
    for p, first, last, _ in definitions.get(fn, []):
        fixture_lines[p].update(range(first, last + 1))
fixture_texts = []
board_texts = []
for p, text in sorted(all_code.items()):
    if os.path.normpath(p).startswith(os.path.normpath(MOTION) + os.sep):
        continue
    for no, code in code_lines(text):
        found = len(BOARD_TEXT.findall(code))
        if not found:
            continue
        place = f'{os.path.relpath(p, ROOT)}:{no}'
        member = re.match(r'\s*[\w:<>]+\s+(\w+)\s*=', code)
        if TO_FIXTURE.search(code) or no in fixture_lines[p] or (member and member.group(1) in fixture_members):
            fixture_texts += [place] * found
        else:
            board_texts += [place] * found
print(f'motion-board command and reply texts outside motion/: {len(board_texts)} in '
      f'{len({b.rsplit(":", 1)[0] for b in board_texts})} files; the calibration fixture\'s, which look alike: '
      f'{len(fixture_texts)}')
listing += [f'  board {b}' for b in board_texts] + [f'  fixture {b}' for b in fixture_texts]
if '--owners' in sys.argv:
    print('\n'.join(listing))

# The cloud link's seam to the printer: how many classes spell out the calls the link needs of the printer
# (the interface, and each class that implements or stands in for all of them, in the program and in the
# tests), and how many calls install one. The interface is the first class its header declares.
SEAM_HEADERS = [os.path.join(CTRL, 'cloud', h) for h in ('cloudprinter.h', 'iotfacade.h')]
CLASS = re.compile(r'^(?:class|struct)\s+(\w+)(?:\s+final)?\s*(?::\s*([^{]*))?\{', re.M)

def class_bodies(text):
    """(name, bases, body) of each class or struct defined in a text (comments and literals blanked)."""
    code = strip_code(text)
    for m in CLASS.finditer(code):
        depth, i = 1, m.end()
        while depth and i < len(code):
            depth += {'{': 1, '}': -1}.get(code[i], 0)
            i += 1
        yield m.group(1), m.group(2) or '', code[m.end():i]

def cloud_seam_figures():
    header = next((h for h in SEAM_HEADERS if os.path.exists(h)), None)
    if header is None:
        print('cloud link seam: no interface header')
        return
    name, _, body = next(class_bodies(open(header, errors='replace').read()))
    calls = set(re.findall(r'\bvirtual\s+[\w:<>&*\s]+?\b(\w+)\s*\(', body)) - {'~' + name}
    lists = collections.Counter()
    where = []
    for top, kind in ((CTRL, 'program'), (GUI, 'program'), (os.path.join(ROOT, 'main/tests'), 'tests')):
        for p in sources(top):
            for cls, bases, cbody in class_bodies(open(p, errors='replace').read()):
                named = {c for c in calls if re.search(r'\b' + c + r'\s*\(', cbody)}
                if len(named) == len(calls):
                    lists[kind] += 1
                    where.append(f'{os.path.relpath(p, ROOT)} {cls}')
    INSTALL = re.compile(r'\b(\w+)\s*\(\s*' + name + r'\s*\*\s*\w*\s*\)\s*;')
    installs = [f'{os.path.relpath(p, ROOT)} {m.group(1)}' for top in (CTRL,) for p in sources(top) if p.endswith('.h')
                for m in INSTALL.finditer(strip_code(open(p, errors='replace').read()))]
    print(f'classes listing the {len(calls)} calls of the cloud link\'s printer interface ({name}): '
          f'{lists["program"]} in the program, {lists["tests"]} in the tests; ways to install one: {len(installs)}')
    if '--seams' in sys.argv:
        print('  ' + '\n  '.join(where + [f'install: {i}' for i in installs]))

cloud_seam_figures()

# Thread markers (config/threadcheck.h): how many a function states at its top, and how many of them expand to
# nothing in every build (a check that cannot fail).
def thread_marker_figures():
    header = os.path.join(CTRL, 'config', 'threadcheck.h')
    text = open(header, errors='replace').read()
    bodies = collections.defaultdict(list)
    for m in re.finditer(r'^#define\s+(THREAD_\w+)\(\)((?:[^\n]*\\\n)*[^\n]*)', text, re.M):
        bodies[m.group(1)].append(re.sub(r'[\\\s]+', ' ', m.group(2)))
    empty = {n for n, bs in bodies.items()
             if all(not (set(re.findall(r'[A-Za-z_]\w*', b)) - {'do', 'while'}) for b in bs)}
    uses = collections.Counter()
    for top in (CTRL, GUI):
        for p in sources(top):
            if os.path.normpath(p) == os.path.normpath(header):
                continue
            for m in re.finditer(r'\b(THREAD_\w+)\s*\(\s*\)', strip_code(open(p, errors='replace').read())):
                uses[m.group(1)] += 1
    noop = sum(n for k, n in uses.items() if k in empty)
    any_thread = sum(len(re.findall(r'^\s*// Any thread\.', open(p, errors='replace').read(), re.M))
                     for top in (CTRL, GUI) for p in sources(top))
    print(f'thread markers: {sum(uses.values())} ({", ".join(f"{k} {n}" for k, n in sorted(uses.items()))}); '
          f'of them expanding to nothing in every build: {noop}; "any thread" comments: {any_thread}')

thread_marker_figures()

# The screen switcher's request path (basicwidget.h): the public calls of the screen base that write the
# request, the shown screen or the history other than the three requests and a screen dropping its own
# history entry (pop_widget), and a history handed out to be changed.
def switcher_figures():
    text = strip_code(open(os.path.join(GUI, 'basicwidget.h'), errors='replace').read())
    body = next((b for n, _, b in class_bodies(text) if n == 'BasicWidget'), '')
    public = re.split(r'\b(?:private|protected)\s*:', body.split('public:', 1)[-1])[0]
    writers = re.findall(r'\bstatic\s+[\w:<>&*\s]+?\b((?:set_|send_|push_|pop_widgeSwitch)\w*)\s*\(', public)
    writers += re.findall(r'\bstatic\s+(?!const\b)[\w:<>]+\s*&\s*(\w+)\s*\(\s*\)\s*;', public)
    print(f'public writers of the switcher\'s request, shown screen or history: {len(writers)} {writers}')

switcher_figures()

# ---- The print engine ----
# Top-level functions of a source (namespaces do not count as functions): (name, body, first line).
FUNC_HEAD = re.compile(r'([~\w]+(?:::[~\w]+)*)\s*\(')

def functions(path):
    code = strip_code(open(path, errors='replace').read())
    out, depth, i, n = [], [], 0, len(code)
    while i < n:
        c = code[i]
        if c == '{':
            head = code[max(0, i - 400):i]
            last = head.rstrip()
            if all(k == 'ns' for k in depth) and re.search(r'\)\s*(?:const\s*)?(?:override\s*)?(?:noexcept\s*)?$', last) \
                    and not re.search(r'(?:\b(?:if|for|while|switch|catch)\s*\([^;{}]*\)|\]\s*(?:\([^)]*\))?\s*(?:mutable\s*)?)$', last):
                # The name before the parameter list that ends here.
                close = len(last) - 1
                while close >= 0 and last[close] != ')':
                    close -= 1
                d, j = 0, close
                while j >= 0:
                    d += {')': 1, '(': -1}.get(last[j], 0)
                    if d == 0:
                        break
                    j -= 1
                m = re.search(r'([~\w]+(?:::[~\w]+)*)\s*$', last[:j])
                k, d2 = i + 1, 1
                while k < n and d2:
                    d2 += {'{': 1, '}': -1}.get(code[k], 0)
                    k += 1
                if m and m.group(1) not in ('if', 'for', 'while', 'switch', 'catch', 'return'):
                    out.append((m.group(1), code[i:k], code.count('\n', 0, i) + 1))
                    i = k
                    continue
            depth.append('ns' if re.search(r'\bnamespace\b[^;{}]*$', code[max(0, i - 200):i]) else 'blk')
        elif c == '}' and depth:
            depth.pop()
        i += 1
    return out

PRINT = os.path.join(CTRL, 'print')
JOB_FILES = [os.path.join(PRINT, f) for f in ('klprintfilebase.cpp', 'klprintfilekldlpv4.cpp')]
# Where a print's parameters are put together rather than read by a step: the job's making, the file's values
# laid over them, the accessor itself.
LOADS = {'KLPrintFileBase::KLPrintFileBase', 'KLPrintFileKldlpv4::KLPrintFileKldlpv4', 'KLPrintFileBase::parsePrintFile',
         'KLPrintFileBase::resetPrintParamater', 'KLPrintFileBase::setPrintParamater', 'KLPrintFileBase::params',
         'layFileValues', 'KLPrintFileKldlpv4::parsePrintFileBySuffix', 'storeFileData'}
PARAM = r'(?:PrintExposure|InitExposure|DelayLight|PrintHeight|EleSpeed|BottomExposureNum|LayerThickness|Cushion\w+)'
HOMES = [
    ('the machine record', re.compile(r'\breadPrintParamater\s*\(|\bg_printParamater\b')),
    ("the job's record", re.compile(r'\bgetPrintParamater\s*\(|\bm_sPrintParamater\b|\bparams\s*\(\s*\)|\bm_params\b')),
    ('mirror members', re.compile(r'(?<![\w.>"])(?:Adaptive[A-Z]\w*|BottomExposureNum)\b(?!\s*[(:])')),
    ('the machine file', re.compile(r'\bget\w+ValueFromTorveMachine\s*\(\s*""')),
    ('the file record', re.compile(r'(?:readPrintFileData\s*\(\s*\)|\bd|\bfile|\bdata)\.' + PARAM + r'\b')),
]
home_sites = collections.Counter()
two_homes = []
for path in JOB_FILES:
    for name, body, line in functions(path):
        if name in LOADS or name.split('::')[-1] in {n.split('::')[-1] for n in LOADS if '::' not in n}:
            continue
        used = [h for h, rx in HOMES if rx.search(body)]
        for h, rx in HOMES:
            home_sites[h] += len(rx.findall(body))
        if len(used) > 1:
            two_homes.append(f'{os.path.relpath(path, ROOT)}:{line} {name}: {", ".join(used)}')
homes = [h for h, _ in HOMES if home_sites[h]]
print(f'homes a print step reads a print parameter from: {len(homes)} '
      f'({"; ".join(f"{h} {home_sites[h]}" for h in homes)}); steps reading more than one: {len(two_homes)}')

WRITE_STATUS = re.compile(r'\bg_printStatus\s*(?:=(?!=)|\.(?:store|exchange)\s*\()')
status_writers = [f'{os.path.relpath(p, ROOT)}:{no}' for top in (CTRL, GUI) for p in sources(top)
                  for no, code in code_lines(strip_code(open(p, errors='replace').read())) if WRITE_STATUS.search(code)]
print(f'writers of the print status: {len(status_writers)}')

ZFIELD = re.compile(r'\b\w+\s*\.\s*(?:pitch|externalMotor)\s*=(?!=)')
SENDS_Z = re.compile(r'\bMotionBoard::moveZ\s*\(')
ASKS = re.compile(r'\bMotionBoard::(?:askPosition|inPosition)\s*\(')
builders, senders, waits = [], [], []
for top in (CTRL, GUI):
    for p in sources(top):
        if not p.endswith('.cpp'):
            continue
        base = os.path.relpath(p, ROOT)
        for name, body, line in functions(p):
            if ZFIELD.search(body):
                builders.append(f'{base}:{line} {name}')
            if SENDS_Z.search(body) and os.path.basename(p) != 'motionboard.cpp':
                senders.append(f'{base}:{line} {name}')
            if ASKS.search(body) and os.path.basename(p) != 'motionboard.cpp':
                waits.append(f'{base}:{line} {name}')
print(f'Z-move builders: {len(builders)}; Z-move senders: {len(senders)}; position waits: {len(waits)}')

# What acts during a print besides its loop: where it reads the machine's print parameters (the cloud login token,
# which is no print parameter, aside).
COMPANIONS = [os.path.join(CTRL, *f) for f in (('print', 'klprintcompanions.cpp'), ('motion', 'autofeed.cpp'),
                                                ('timelapse', 'klvideocapture.cpp'))]
MACHINE_READ = re.compile(r'\breadPrintParamater\s*\(\s*\)(?!\s*\.\s*jwtToken)|\bg_printParamater\b(?!\s*\.\s*jwtToken)')
companion_reads = [f'{os.path.relpath(p, ROOT)}:{no}' for p in COMPANIONS if os.path.exists(p)
                   for no, code in code_lines(strip_code(open(p, errors='replace').read()))
                   for _ in MACHINE_READ.findall(code)]
print(f"machine print-parameter reads in a print's companions (checks, feed, time-lapse): {len(companion_reads)}")
motion_texts = [f'{os.path.relpath(p, ROOT)}:{no}' for p in sources(MOTION)
                if p.endswith('.cpp') and os.path.basename(p) != 'motionboard.cpp'
                for no, code in code_lines(open(p, errors='replace').read())
                for _ in BOARD_TEXT.findall(code)]
print(f'motion-board texts in motion/ outside MotionBoard: {len(motion_texts)}')
LIGHT_MARKS = os.path.join(CTRL, 'display', 'exposurelight.cpp')
marks = 0
if os.path.exists(LIGHT_MARKS):
    for m in re.finditer(r'std::atomic<bool>\s+\w+\s*(?:\[\s*(\d+)\s*\])?', strip_code(open(LIGHT_MARKS).read())):
        marks += int(m.group(1) or 1)
print(f'"default LED current sent" marks: {marks}')

# The machine-parameter files (the product's file, the user's file, the factory copy): the functions that open
# one and read its values or write it, by path macro or by path text. The store reads and writes them for
# everyone; any other reader is a second loader, any other writer a second saver.
MACHINE_FILE = re.compile(r'\b(?:TORVE_MACHINE_FILE_PATH|USER_MACHINE_PARA_FILE_PATH|TOVRE_MACHINE_BAK_FILE_PATH)\b'
                          r'|/usr/bin/Tessaron/torvemachine(?:-bak)?\.ini|/device/config/userMachinePara\.ini')
FILE_READ = re.compile(r'\bQSettings\s+\w+\s*\(|\.\s*readAll\s*\(')
FILE_WRITE = re.compile(r'\.\s*setValue\s*\(|\breplaceFile\s*\(|\bsaveSettings\s*\(')
STORE = os.path.join(CTRL, 'config', 'klparsefilemanager.cpp')

def machine_file_functions():
    """'file:line function' of each function that opens a machine-parameter file to read it (loaders) or writes
    one (savers), outside the store and the store's own."""
    found = {'loaders': [], 'savers': [], 'store loaders': [], 'store savers': []}
    for top in (CTRL, GUI):
        for path in sources(top):
            if not path.endswith('.cpp'):
                continue
            raw = open(path, errors='replace').read()
            if not MACHINE_FILE.search(raw):
                continue
            # Paths are string literals, which functions() blanks: look at each function's own text.
            lines = raw.split('\n')
            spans = functions(path)
            for i, (name, body, line) in enumerate(spans):
                end = line + body.count('\n')
                text = '\n'.join(lines[line - 1:end])
                if not MACHINE_FILE.search(re.sub(r'//[^\n]*', '', text)):
                    continue
                where = f'{os.path.relpath(path, ROOT)}:{line} {name}'
                own = os.path.normpath(path) == os.path.normpath(STORE)
                if FILE_WRITE.search(body):
                    found['store savers' if own else 'savers'].append(where)
                elif FILE_READ.search(body):
                    found['store loaders' if own else 'loaders'].append(where)
    return found

mf = machine_file_functions()
print(f"the store's own loaders and savers of the machine-parameter files: {len(mf['store loaders'])} loaders, "
      f"{len(mf['store savers'])} savers")
print(f"loaders of the machine-parameter files outside the store: {len(mf['loaders'])}; "
      f"savers outside the store: {len(mf['savers'])}")
# Where the values the store saves come from: the places that ask one of its saves.
STORE_SAVE = re.compile(r'\b(?:saveValues|saveValueToTorveMachineFile|saveAllValueToTorveMachineFIle|resetParseFiles'
                        r'|resetPrintParameter)\s*\(')
save_asks = [f'{os.path.relpath(p, ROOT)}:{no}' for top in (CTRL, GUI) for p in sources(top)
             if p.endswith('.cpp') and os.path.normpath(p) != os.path.normpath(STORE)
             and 'klWidgets' not in p  # the screens' own saveValues hands its record to the facade
             for no, code in code_lines(strip_code(open(p, errors='replace').read()))
             if STORE_SAVE.search(code) and not re.match(r'^\s*(?:bool|void)\s', code)]
print(f"places that ask the store to save: {len(save_asks)} in {len({a.split(':')[0] for a in save_asks})} files")
# A print's own reads of the machine: the global record or the store read by the job's code, its companions
# (checks, heater, feed) and the time-lapse, parsing included.
DURING_PRINT = JOB_FILES + COMPANIONS
STORE_READ = re.compile(r'\bKLParseFileManager\b|\bget\w+ValueFromTorveMachine\s*\(')
print_reads = [f'{os.path.relpath(p, ROOT)}:{no}' for p in DURING_PRINT if os.path.exists(p)
               for no, code in code_lines(strip_code(open(p, errors='replace').read()))
               if (MACHINE_READ.search(code) or STORE_READ.search(code)) and not STORE_SAVE.search(code)]
print(f"reads of the machine's record or store by a print's code (job, companions, feed, time-lapse): "
      f"{len(print_reads)}")
if '--engine' in sys.argv:
    print('\n'.join([f'  companion reads {c}' for c in companion_reads] + [f'  motion text {t}' for t in motion_texts]
                     + [f'  print reads {r}' for r in print_reads]
                     + [f'  store {k[6:-1]} {w}' for k in ('store loaders', 'store savers') for w in mf[k]]
                     + [f'  {k[:-1]} {w}' for k in ('loaders', 'savers') for w in mf[k]]
                     + [f'  asks a save {a}' for a in save_asks]))
if '--engine' in sys.argv:
    print('\n'.join([f'  two homes {t}' for t in two_homes] + [f'  status {w}' for w in status_writers] +
                    [f'  builder {b}' for b in builders] + [f'  sender {x}' for x in senders] +
                    [f'  wait {w}' for w in waits]))
