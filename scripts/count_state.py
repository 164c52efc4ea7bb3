#!/usr/bin/env python3
"""Counts the running state of the encoding and sending folders (pipeline/, transport/) and the roads by
which settings and packets reach their threads, from clang's AST (clang-query over the sources of a
compile database). Four figures, each with the places behind it under -v:

  state     the namespace-scope mutable variables whose definition lies in the folders, plus their
            mutable static data members and function-local statics, plus the fields of the
            program-lifetime records among them (a variable of static storage whose type, or array
            element type, is a class defined in the folders: one per field, the record itself counted
            once as a variable too). Constant variables (const, constexpr, const pointers) and
            references (other names of a variable counted where it is defined) are left out, except
            a pointer or reference of static storage set to a record made with new (a record that
            lives as long as the program, reached by that name): it counts as a variable with the
            record's fields. A holder of another folder whose template argument is a class of the
            folders (InstalledLinks<PipelineLinks>) counts its own fields.
  settings  the globals that hold a setting in memory (named as a settings key, "g" + key, or one of the
            renamed ones in RENAMED below; their reference aliases with them) that code in the folders
            reads or writes, with who writes them elsewhere; getters with side effects (a Get... or
            Check... function that writes a variable of static storage) and the folders' calls of them;
            the folders' calls of functions that write the settings store (directly or through other
            functions of core/); the folders' reads of the published settings record
            (CurrentEncoderConfig) by function.
  records   uses of a program-lifetime record's field through the record's global name
            (gNetLayer.gRingWriteIndex, gCodecSet.packetSizes[k]), by folder; the tests' uses too.
  transport references of gNetSendHook; comparisons with a transport kind (kNetModeIP, kNetModeT1E1, kNetModeASI, kNetModeNone; not the closed state); reads of the
            global UseMPUDP; calls of Transport::Send outside tests.

How: a clang build folder with a compile database and no unity batches is configured when missing
(--build, default build/state: cmake with clang, QM_UNITY_LIBRARIES=OFF, QM_UNITY_TESTS=OFF; nothing is
compiled); the tests' precompiled header is dropped from their commands (its header is included as
source instead). Every source of the program, its tests, benchmarks and tools is parsed once by
clang-query; a place is counted once however many sources include it (keyed by file, line, column).
Limits: a place inside a macro counts at the macro's use, so two uses in one macro call count once;
inline variables of a header that no source includes are not seen; names of settings keys come from
the string literals passed to the settings store's readers and writers and the rows of the settings
table (a key built at run time is not seen); the store-writer closure follows calls inside core/ only.

Usage: python3 scripts/count_state.py [-v] [-j N] [--build DIR] [--src-only] [--folders a,b]
Prints one line per figure ("state N = ..."); -v lists what each counts. Exit status 0.
"""
import argparse
import collections
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..'))
SOURCE_DIRS = ['platform', 'core', 'codec', 'picture', 'transport', 'pipeline', 'capture', 'shell', 'remote',
               'presets', 'resources', 'app', 'tools', 'bench', 'tests']

# Globals that keep a setting under another name than its key (or "g" + key).
RENAMED = {
    'gMaxIFrameDistance': 'codecMAXIFrameDistance', 'gRecycleIntraBlock': 'codecRecycleIntraBlock',
    'gSmartStuffing': 'EnableSmartStuffing', 'FEC_P_Enable': 'FEC', 'gMulticastTTL': 'TTL',
    'gIPPackSize': 'IP_PackSize', 'codecBufferSizeSeconds': 'BufferSuze', 'gIpMonitorEnabled': 'Enable IP Monitor',
    'gNetworkSetting': 'Network', 'gMultiplexMode': 'Multiplex', 'gE1Mode': 'E1', 'gPreferQuality': 'codecPreferQuality',
    'gHalfFrameRate': 'codecHalfFrameRate', 'gDownconvert': 'downconvert', 'gUdpPort': 'udp_port',
    'gAudioLowBitrate': 'Lowbitrate', 'codecBitrate_Target': 'TargetBitrate', 'video_resolution': 'resolution',
}
# Folders below the transport in the layer order: they and their tests include no header of the
# counted folders, and hold no global of a setting (core/ does, and is parsed).
LOWER = ('platform', 'codec', 'picture')
STORE_PRIMITIVES = ['WriteSettingInt', 'WriteSettingString', 'WriteSettings']
WRITE_METHODS = ['store', 'exchange', 'fetch_add', 'fetch_sub', 'fetch_or', 'fetch_and', 'fetch_xor',
                 'compare_exchange_strong', 'compare_exchange_weak']
KEY_CALL = re.compile(r'\b(?:ReadSetting(?:Int|String)|WriteSetting(?:Int|String)|ClampSettingInt|'
                      r'OptionalSettingInt|SettingText|Toggle)\(\s*"([^"]+)"')
TABLE_ROW = re.compile(r'\b(?:Int|Text)\(\s*"([^"]+)"')  # a row of core/settings_values.cpp
# Globals named like a key that hold no setting: the input the capture layer detected (it stores it too).
NOT_SETTINGS = {'isHDTV'}


def rel(path):
    p = os.path.normpath(path)
    return os.path.relpath(p, ROOT) if p.startswith(ROOT + os.sep) else p


def folder(path):
    r = rel(path)
    return r.split(os.sep)[0] if not r.startswith('/') else 'system'


# ---- compile database ----------------------------------------------------------------------------

def compile_database(build):
    db = os.path.join(build, 'compile_commands.json')
    if not os.path.exists(db):
        env = dict(os.environ, CC='clang', CXX='clang++')
        subprocess.run(['cmake', '-S', ROOT, '-B', build, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Release',
                        '-DCMAKE_EXPORT_COMPILE_COMMANDS=ON', '-DQM_UNITY_LIBRARIES=OFF', '-DQM_UNITY_TESTS=OFF'],
                       check=True, env=env, stdout=subprocess.DEVNULL)
    entries = json.load(open(db))
    out_dir = os.path.join(build, 'count_state')
    os.makedirs(out_dir, exist_ok=True)
    seen, kept = set(), []
    for e in entries:
        f = os.path.abspath(os.path.join(e['directory'], e['file']))
        if f in seen or not f.startswith(ROOT + os.sep) or folder(f) not in SOURCE_DIRS:
            continue
        args = e['arguments'] if 'arguments' in e else shlex.split(e['command'])
        clean, skip = [], 0
        for i, a in enumerate(args):
            if skip:
                skip -= 1
                continue
            # -Xclang -include-pch -Xclang FILE: the precompiled header is not built here.
            if a == '-Xclang' and i + 1 < len(args) and args[i + 1] == '-include-pch':
                skip = 3
                continue
            clean.append(a)
        seen.add(f)
        kept.append({'directory': e['directory'], 'file': f, 'arguments': clean})
    json.dump(kept, open(os.path.join(out_dir, 'compile_commands.json'), 'w'))
    return out_dir, [e['file'] for e in kept]


# ---- clang-query runs and their dumps ------------------------------------------------------------

LOC = re.compile(r'<(/[^:<>,]+):(\d+):(\d+)')
MATCHES = re.compile(r'^\d+ match(?:es)?\.$')


def run_queries(db_dir, files, queries, jobs, batch=3):
    """Runs the matchers over the files; returns one list of matches per query, each match a dict of
    binding name -> dump text."""
    script = 'set output dump\n' + ''.join('match %s\n' % q for q in queries)
    qfile = os.path.join(db_dir, 'queries_%d.txt' % os.getpid())
    with open(qfile, 'w') as f:
        f.write(script)

    def one(chunk):
        r = subprocess.run(['clang-query', '-p', db_dir, '-f', qfile] + chunk, capture_output=True, text=True)
        bad = [l for l in r.stderr.splitlines() if ' error: ' in l or l.startswith('Error while processing')]
        if r.returncode != 0 or bad:
            sys.exit('count_state: clang-query failed on %s:\n%s' % (' '.join(chunk), '\n'.join(bad[:20]) or r.stderr[-2000:]))
        return r.stdout

    chunks = [files[i:i + batch] for i in range(0, len(files), batch)]
    results = [[] for _ in queries]
    with ThreadPoolExecutor(jobs) as pool:
        for text in pool.map(one, chunks):
            qi, cur, name, buf = 0, None, None, []
            for line in text.splitlines():
                if line.startswith('Match #'):
                    if cur is not None and name:
                        cur[name] = '\n'.join(buf)
                    cur, name, buf = {}, None, []
                    results[qi].append(cur)
                elif line.startswith('Binding for "'):
                    if cur is not None and name:
                        cur[name] = '\n'.join(buf)
                    name, buf = line.split('"')[1], []
                elif MATCHES.match(line):
                    if cur is not None and name:
                        cur[name] = '\n'.join(buf)
                    cur, name, buf = None, None, []
                    qi += 1
                elif name is not None:
                    buf.append(line)
    os.remove(qfile)
    return results


def where(dump):
    m = LOC.search(dump.split('\n', 1)[0])
    return (rel(m.group(1)), int(m.group(2)), int(m.group(3))) if m else ('?', 0, 0)


DECL_NAME = re.compile(r"> (?:col|line):[\d:]+(?: (?:used|referenced|invalid|implicit))* ([A-Za-z_~][\w~]*) '([^']*)'(?::'([^']*)')?(.*)$")


def decl(dump):
    """Name, type (canonical where clang gives one) and the rest of a declaration's first dump line."""
    first = dump.split('\n', 1)[0]
    m = DECL_NAME.search(first)
    if not m:
        return None, '', first
    return m.group(1), m.group(3) or m.group(2), m.group(4)


def referenced_var(dump):
    m = re.search(r"Var 0x[0-9a-f]+ '(\w+)'", dump.split('\n', 1)[0])
    return m.group(1) if m else None


def mutable_type(t):
    """False for const objects (const T, T* const, const T[n]) and references."""
    t = re.sub(r'\s*\[\d*\]', '', t).strip()
    if '&' in re.sub(r'<.*>', '', t):
        return False
    top = re.sub(r'<.*>', '<>', t)
    if top.endswith('const'):
        return False
    return not (top.startswith('const ') and '*' not in top)


def fields_of(rec_dump):
    return [m.group(1) for m in re.finditer(r"^[|`]-FieldDecl 0x[0-9a-f]+ <[^>]*> (?:col|line):[\d:]+(?: \w+)*? (\w+) '",
                                            rec_dump, re.M)]


# ---- the matchers --------------------------------------------------------------------------------

def matchers(folders_re, names, store_writers):
    F = 'isExpansionInFileMatching("%s")' % folders_re
    anyname = lambda ns: 'hasAnyName(%s)' % ', '.join('"%s"' % n for n in sorted(ns))
    rec = lambda b: ('hasUnqualifiedDesugaredType(recordType(hasDeclaration(cxxRecordDecl(%s)%s)))' % (F, b))
    rec_type = lambda b='': 'anyOf(hasType(%s), hasType(hasUnqualifiedDesugaredType(constantArrayType(hasElementType(%s)))))' % (rec(b), rec(b))
    var_named = 'varDecl(hasGlobalStorage(), anyOf(%s, allOf(hasType(referenceType()), hasInitializer(ignoringParenImpCasts(declRefExpr(to(varDecl(%s))))))))' % (anyname(names), anyname(names))
    ref_to = 'ignoringParenImpCasts(declRefExpr(to(%s)).bind("w"))' % var_named
    any_global = ('ignoringParenImpCasts(declRefExpr(to(varDecl(hasGlobalStorage(), unless(isStaticLocal()), '
                  'unless(hasThreadStorageDuration())))).bind("g"))')
    write = lambda target: ('expr(anyOf(binaryOperator(isAssignmentOperator(), hasLHS(%s)), '
                            'cxxOperatorCallExpr(hasAnyOverloadedOperatorName("=", "+=", "-=", "*=", "/=", "|=", "&=", "^=", "++", "--"), hasArgument(0, %s)), '
                            'cxxMemberCallExpr(on(%s), callee(cxxMethodDecl(%s))), '
                            'unaryOperator(hasAnyOperatorName("++", "--"), hasUnaryOperand(%s))))'
                            % (target, target, target, anyname(WRITE_METHODS), target))
    kind = 'ignoringParenImpCasts(declRefExpr(to(varDecl(matchesName("::kNetMode(IP|T1E1|ASI|None)$")))))'
    getter = 'matchesName("::(Get|Check)[A-Z][A-Za-z0-9_]*$")'
    return {
        'globals': 'varDecl(isDefinition(), hasGlobalStorage(), unless(isStaticLocal()), unless(hasDeclContext(cxxRecordDecl())), %s)' % F,
        'members': 'varDecl(isDefinition(), hasGlobalStorage(), hasDeclContext(cxxRecordDecl()), %s)' % F,
        'locals': 'varDecl(isStaticLocal(), %s)' % F,
        'records': 'varDecl(isDefinition(), hasGlobalStorage(), %s, %s)' % (F, rec_type('.bind("rec")')),
        'heap': 'varDecl(isDefinition(), hasGlobalStorage(), %s, hasInitializer(ignoringParenImpCasts(anyOf(%s, hasDescendant(%s)))))'
                % (F, 'cxxNewExpr(hasType(pointerType(pointee(%s))))' % rec('.bind("rec")'),
                   'cxxNewExpr(hasType(pointerType(pointee(%s))))' % rec('.bind("rec")')),
        'holders': ('varDecl(isDefinition(), hasGlobalStorage(), %s, hasType(hasUnqualifiedDesugaredType(recordType(hasDeclaration('
                    'classTemplateSpecializationDecl(hasAnyTemplateArgument(refersToType(%s))).bind("rec"))))))' % (F, rec(''))),
        'uses': 'memberExpr(hasObjectExpression(ignoringParenImpCasts(anyOf(declRefExpr(to(varDecl(hasGlobalStorage(), %s, %s).bind("v"))), '
                'arraySubscriptExpr(hasBase(ignoringParenImpCasts(declRefExpr(to(varDecl(hasGlobalStorage(), %s, %s).bind("v"))))))))))' % (F, rec_type(), F, rec_type()),
        'refs': 'declRefExpr(to(%s.bind("v")))' % var_named,
        'writes': write(ref_to),
        'kinds': 'binaryOperator(hasAnyOperatorName("==", "!="), hasEitherOperand(%s))' % kind,
        'sends': 'cxxMemberCallExpr(callee(cxxMethodDecl(hasName("Send"), ofClass(cxxRecordDecl(isSameOrDerivedFrom("Transport"))))))',
        'getters': 'functionDecl(isDefinition(), %s, forEachDescendant(%s))' % (getter, write(any_global)),
        'getter_calls': 'callExpr(%s, callee(functionDecl(%s).bind("f")))' % (F, getter),
        'store_calls': 'callExpr(%s, callee(functionDecl(%s).bind("f")), forFunction(functionDecl().bind("in")))' % (F, anyname(store_writers)),
        'config_fields': 'cxxRecordDecl(hasName("EncoderConfig"), isDefinition())',
        'config_reads': 'callExpr(%s, callee(functionDecl(hasName("CurrentEncoderConfig"))), forFunction(functionDecl().bind("in")))' % F,
    }


def store_writers(db_dir, files, jobs):
    """Functions of core/ that write the settings store, directly or through one another."""
    core = [f for f in files if folder(f) == 'core']
    known = set(STORE_PRIMITIVES)
    while True:
        q = 'functionDecl(isDefinition(), hasDescendant(callExpr(callee(functionDecl(hasAnyName(%s))))))' % ', '.join(
            '"%s"' % n for n in sorted(known))
        found = {decl(m['root'])[0] for m in run_queries(db_dir, core, [q], jobs)[0]} - {None}
        if found <= known:
            return known
        known |= found


# ---- the census ----------------------------------------------------------------------------------

def settings_keys():
    keys = set()
    for d in SOURCE_DIRS:
        if d in ('tests', 'bench'):
            continue
        for dp, _, fs in os.walk(os.path.join(ROOT, d)):
            for f in fs:
                if f.endswith(('.cpp', '.h')):
                    text = open(os.path.join(dp, f), errors='replace').read()
                    keys |= set(KEY_CALL.findall(text))
                    if os.path.join(dp, f) == os.path.join(ROOT, 'core', 'settings_values.cpp'):
                        keys |= set(TABLE_ROW.findall(text))
    return keys


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('-v', action='store_true', help='list what each figure counts')
    ap.add_argument('-j', type=int, default=4, help='clang-query processes (default 4)')
    ap.add_argument('--build', default=os.path.join(ROOT, 'build', 'state'),
                    help='a clang build folder with a compile database and no unity batches (made when missing)')
    ap.add_argument('--src-only', action='store_true', help='leave the tests, benchmarks and tools out')
    ap.add_argument('--all-folders', action='store_true',
                    help='parse platform/, codec/, picture/ and their tests too (below the transport, they cannot name what is counted)')
    ap.add_argument('--folders', default='pipeline,transport')
    ap.add_argument('--only', help='parse only the sources whose path matches this expression (a partial count)')
    a = ap.parse_args()
    if not shutil.which('clang-query'):
        sys.exit('count_state: clang-query not found (Debian package clang-tools, installed by scripts/setup.sh)')
    counted = a.folders.split(',')
    folders_re = '^%s/(%s)/' % (ROOT, '|'.join(counted))

    db_dir, files = compile_database(os.path.abspath(a.build))
    if a.src_only:
        files = [f for f in files if folder(f) not in ('tests', 'bench', 'tools')]
    if not a.all_folders:
        files = [f for f in files if folder(f) not in LOWER and rel(f).split(os.sep)[:2] not in [['tests', d] for d in LOWER]]
    if a.only:
        files = [f for f in files if re.search(a.only, f)]
    files.sort(key=lambda f: (folder(f) not in counted, f))

    # The globals that hold a setting are found by name: a settings key, "g" + key, or RENAMED.
    keys = settings_keys()
    writers = store_writers(db_dir, files, a.j)
    candidates = (keys | {'g' + k for k in keys} | set(RENAMED)) - NOT_SETTINGS
    kind_globals = {'gNetSendHook', 'UseMPUDP', 'gTransportMode'}

    q = matchers(folders_re, {k for k in candidates | kind_globals if re.match(r'^\w+$', k)}, writers)
    names = list(q)
    res = dict(zip(names, run_queries(db_dir, files, [q[n] for n in names], a.j)))

    def unique(ms, binding, key=lambda m, b: where(m[b])):
        out = {}
        for m in ms:
            if binding in m:
                out.setdefault(key(m, binding), m)
        return out

    # ---- state
    variables = {}
    for kind in ('globals', 'members', 'locals'):
        for (f, l, c), m in unique(res[kind], 'root').items():
            name, t, rest = decl(m['root'])
            if name and mutable_type(t):
                variables[(f, l, name)] = (kind, t)
    records = {}
    for m in res['records']:
        name, t, _ = decl(m['root'])
        f, l, _ = where(m['root'])
        if (f, l, name) in variables and 'rec' in m:
            records[(f, l, name)] = fields_of(m['rec'])
    # A record made once on the heap and reached through a pointer or reference of static storage (a
    # const one too) lives as long as the program like a global record: the variable counts, and so do
    # the record's fields. So does a holder template of another folder (core/'s InstalledLinks) whose
    # argument is a record of the counted folders: its own fields count.
    for kind in ('heap', 'holders'):
        for m in res[kind]:
            name, t, _ = decl(m['root'])
            f, l, _ = where(m['root'])
            if name and 'rec' in m:
                variables.setdefault((f, l, name), (kind, t))
                records[(f, l, name)] = fields_of(m['rec'])
    n_fields = sum(len(v) for v in records.values())
    by_kind = collections.Counter(k for k, _ in variables.values())
    by_folder = collections.Counter(f.split('/')[0] for f, _, _ in variables)
    print('state %d = %d namespace-scope variables + %d static members + %d function statics + %d records made '
          'with new + %d fields of %d program-lifetime records  (variables by folder: %s)'
          % (len(variables) + n_fields, by_kind['globals'], by_kind['members'], by_kind['locals'], by_kind['heap'],
             n_fields, len(records), ', '.join('%s %d' % kv for kv in sorted(by_folder.items()))))
    if a.v:
        for (f, l, name), (kind, t) in sorted(variables.items()):
            extra = '  {%d fields: %s}' % (len(records[(f, l, name)]), ' '.join(records[(f, l, name)])) \
                if (f, l, name) in records else ''
            print('    %s:%d %s %s [%s]%s' % (f, l, name, t, kind, extra))

    # ---- settings
    aliases, setting_globals = {}, set()
    refs = collections.defaultdict(set)
    for m in res['refs']:
        n = referenced_var(m['root'])
        vname, vtype, _ = decl(m['v'])
        target = n
        if '&' in vtype:
            init = re.search(r"DeclRefExpr .*?Var 0x[0-9a-f]+ '(\w+)' '([^']*)'", m['v'])
            target = init.group(1) if init else n
            aliases[n] = target
            vtype = init.group(2) if init else vtype
        if mutable_type(vtype) and folder(where(m['v'])[0]) not in ('tests', 'bench', 'tools'):
            if target in candidates:
                setting_globals.add(target)
        refs[target].add(where(m['root']))
    writes = collections.defaultdict(set)
    for m in res['writes']:
        n = referenced_var(m['w'])
        writes[aliases.get(n, n)].add(where(m['w']))
    in_folders = lambda locs: sorted(x for x in locs if x[0].split('/')[0] in counted)
    side = sorted(n for n in setting_globals if in_folders(refs.get(n, ())))
    print('settings %d globals that hold a setting are used in %s (%d reads, %d writes there; %d writes elsewhere)'
          % (len(side), '+'.join(counted),
             sum(len(in_folders(refs[n] - writes[n])) for n in side), sum(len(in_folders(writes[n])) for n in side),
             sum(len([w for w in writes[n] if w[0].split('/')[0] not in counted + ['tests', 'bench']]) for n in side)))
    if a.v:
        for n in side:
            r, w = refs[n] - writes[n], writes[n]
            elsewhere = collections.Counter(x[0].split('/')[0] for x in w if x[0].split('/')[0] not in counted)
            print('    %-24s key "%s"  read in folders: %s' % (n, RENAMED.get(n, n[1:] if n[1:] in keys and n not in keys else n),
                                                          ' '.join('%s:%d' % x[:2] for x in in_folders(r))))
            print('    %-24s written in folders: %s; elsewhere: %s' % ('', ' '.join('%s:%d' % x[:2] for x in in_folders(w)) or '-',
                                                                  ', '.join('%s %d' % kv for kv in sorted(elsewhere.items())) or '-'))
            if aliases and any(t == n for t in aliases.values()):
                print('    %-24s aliases: %s' % ('', ' '.join(k for k, t in aliases.items() if t == n)))
    fields = set()
    for m in res['config_fields']:
        fields |= set(fields_of(m['root']))
    twins = sorted(n for n in setting_globals if n in fields)
    print('settings %d globals that hold a setting share their name with a field of EncoderConfig (%s)'
          % (len(twins), ', '.join(twins)))
    getters = collections.defaultdict(set)
    for m in res['getters']:
        fname = decl(m['root'])[0]
        f = where(m['root'])[0]
        if folder(f) in ('tests', 'bench', 'tools') or 'g' not in m:
            continue
        gname = referenced_var(m['g'])
        if gname in setting_globals:
            getters[fname].add(gname)
    calls = unique(res['getter_calls'], 'root')
    getter_calls = sorted((loc, decl(m['f'])[0]) for loc, m in calls.items() if decl(m['f'])[0] in getters)
    print('settings %d getters write a global that holds a setting (%s); %d calls of them in %s'
          % (len(getters), ', '.join(sorted(getters)), len(getter_calls), '+'.join(counted)))
    if a.v:
        for g in sorted(getters):
            print('    %s writes %s' % (g, ' '.join(sorted(getters[g]))))
        for loc, g in getter_calls:
            print('    %s:%d %s()' % (loc[0], loc[1], g))
    store = sorted((where(m['root']), decl(m['f'])[0], decl(m['in'])[0]) for m in unique(res['store_calls'], 'root').values())
    print('settings %d calls in %s of functions that write the settings store (%s)'
          % (len(store), '+'.join(counted), ', '.join(sorted({s[1] for s in store}))))
    if a.v:
        for loc, fn, caller in store:
            print('    %s:%d %s() in %s' % (loc[0], loc[1], fn, caller))
    cfg = sorted((where(m['root']), decl(m['in'])[0]) for m in unique(res['config_reads'], 'root').values())
    per_fn = collections.Counter((loc[0], fn) for loc, fn in cfg)
    print('settings %d reads of the published record (CurrentEncoderConfig) in %s, in %d functions'
          % (len(cfg), '+'.join(counted), len(per_fn)))
    if a.v:
        for (f, fn), k in sorted(per_fn.items()):
            print('    %s %s x%d' % (f, fn, k))

    # ---- records
    uses = unique(res['uses'], 'root')
    use_folders = collections.Counter(loc[0].split('/')[0] for loc in uses)
    src_uses = sum(k for d, k in use_folders.items() if d not in ('tests', 'bench', 'tools'))
    member = lambda m: re.search(r"(?:\.|->)(\w+) 0x", m['root'].split('\n', 1)[0])
    old_names = sum(1 for loc, m in uses.items() if loc[0].split('/')[0] not in ('tests', 'bench', 'tools')
                    and member(m) and re.match(r'g[A-Z]', member(m).group(1)))
    print('records %d uses of a record field through its global name outside tests, benchmarks and tools, %d of them '
          'a field named as a global ("g..."); by folder: %s'
          % (src_uses, old_names, ', '.join('%s %d' % kv for kv in sorted(use_folders.items()))))
    if a.v:
        per = collections.Counter()
        for loc, m in uses.items():
            if loc[0].split('/')[0] not in ('tests', 'bench', 'tools'):
                per[decl(m['v'])[0]] += 1
        print('    by record: ' + ', '.join('%s %d' % kv for kv in per.most_common()))

    # ---- transport
    hook = sorted(refs.get('gNetSendHook', ()))
    kinds = sorted(unique(res['kinds'], 'root'))
    mpudp = sorted(refs.get('UseMPUDP', set()) - writes.get('UseMPUDP', set()))
    sends = sorted(unique(res['sends'], 'root'))
    src = lambda locs: [x for x in locs if x[0].split('/')[0] not in ('tests', 'bench', 'tools')]
    print('transport %d references of gNetSendHook, %d transport-kind comparisons, %d reads of UseMPUDP (%d in %s), '
          '%d calls of Transport::Send (outside tests, benchmarks and tools; with them: %d, %d, %d, %d)'
          % (len(src(hook)), len(src(kinds)), len(src(mpudp)), len(in_folders(mpudp)), '+'.join(counted), len(src(sends)),
             len(hook), len(kinds), len(mpudp), len(sends)))
    if a.v:
        for label, locs in (('gNetSendHook', hook), ('kind comparison', kinds), ('UseMPUDP read', mpudp),
                            ('Transport::Send', sends)):
            print('    %s: %s' % (label, ' '.join('%s:%d' % x[:2] for x in src(locs)) or '-'))
    return 0


if __name__ == '__main__':
    sys.exit(main())
