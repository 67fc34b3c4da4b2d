#!/usr/bin/env python3
# Disk syncs per define and per undefine, by process, from an strace log of
# define_bench's one-client phase: every fsync, fdatasync and
# sync_file_range of any process, attributed to the program the process
# runs and to the define or undefine in progress (from a `tolv define` or
# `tolv undefine` start to the next one; what an undefine schedules after
# its delay lands in its own span). SQLite's syncs are counted too, which
# the OS seam of the product does not see.
# Use: strace -f -qq -y -e trace=fsync,fdatasync,sync_file_range,execve,clone,clone3,fork,vfork -o LOG \
#        env QV_DEFINE_BENCH_RUNS=N define_bench ; sync_count.py LOG [spans]
import collections
import re
import sys

log = sys.argv[1]
spans_wanted = int(sys.argv[2]) if len(sys.argv) > 2 else 8
prog = {}
spans = []  # (kind, Counter of program -> syncs)
cur = None
line_re = re.compile(r'^(\d+)\s+(\w+)\((.*)')
# a clone another thread interrupted ends on a line of its own
resumed_re = re.compile(r'^(\d+)\s+<\.\.\. (clone3?|fork|vfork) resumed>(.*)')
for line in open(log, errors='replace'):
    m = line_re.match(line) or resumed_re.match(line)
    if not m:
        continue
    pid, call, rest = m.group(1), m.group(2), m.group(3)
    if call in ('clone', 'clone3', 'fork', 'vfork'):
        r = re.search(r'= (\d+)\s*$', line)
        if r:
            prog[r.group(1)] = prog.get(pid, '?')
        continue
    if call == 'execve':
        if '= -1' in line:
            continue
        name = rest.split('"')[1].rsplit('/', 1)[-1]
        prog[pid] = name
        if name == 'tolv':
            argv = re.findall(r'"([^"]*)"', rest.split('[', 1)[1].split(']', 1)[0])
            kind = next((a for a in argv if a in ('define', 'undefine')), None)
            if kind is not None:
                cur = (kind, collections.Counter())
                spans.append(cur)
        continue
    if cur is not None and call in ('fsync', 'fdatasync', 'sync_file_range'):
        # with strace -y the descriptor's path follows it: its base name,
        # work-file suffixes cut
        f = re.match(r'\d+<([^>]*)>', rest)
        what = re.sub(r'[.~][A-Za-z0-9]{6}$|\.tmp.*$|\.new$', '', f.group(1).rsplit('/', 1)[-1]) if f else call
        cur[1][(prog.get(pid, '?'), f'{call} {what}')] += 1

spans = spans[:spans_wanted]
for kind in ('define', 'undefine'):
    ks = [c for k, c in spans if k == kind]
    if not ks:
        continue
    # the first of each kind also opens stores (schemas, first journal): left out when there are more
    use = ks[1:] if len(ks) > 1 else ks
    tot = collections.Counter()
    for c in use:
        tot.update(c)
    n = len(use)
    node = sum(v for (p, _), v in tot.items() if p in ('ZARN.VESKAgentRMd', 'tolvd'))
    print(f'{kind}: {sum(tot.values()) / n:.1f} syncs on average over {n}, '
          f'{node / n:.1f} on the node (daemon + tolvd)')
    for (p, call), v in sorted(tot.items()):
        print(f'  {p:22s} {call:40s} {v / n:5.1f}')
