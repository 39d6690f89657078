# How many copies of a password a process holds where a core dump or a later
# allocation would find them: its writable mappings, read through
# /proc/PID/mem, in UTF-8 and in UTF-16. The password may be given in parts,
# joined only here, so that a process that asks for the scan of itself holds
# no whole copy for the asking.
#   python3 password_copies.py PID PART...
import sys

pid, secret = sys.argv[1], "".join(sys.argv[2:])
forms = [secret.encode(), secret.encode("utf-16-le")]
found = 0
with open("/proc/%s/maps" % pid) as maps, open("/proc/%s/mem" % pid, "rb", 0) as mem:
    for line in maps:
        f = line.split()
        lo, hi = (int(x, 16) for x in f[0].split("-"))
        if not f[1].startswith("rw") or hi - lo > (1 << 28):
            continue
        try:
            mem.seek(lo)
            data = mem.read(hi - lo)
        except OSError:
            continue
        found += sum(data.count(x) for x in forms)
print(found)
