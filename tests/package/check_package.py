#!/usr/bin/python3
"""Builds the package of a build folder with CPack and checks it.

    check_package.py --build-dir DIR --file-name NAME --version V --cvhelper FILE --programs A,B,...

Checks: the control fields; every file and its mode, owner root; the links in
/usr/bin, a manual page for every program, the icon in every size that every
desktop entry names; the installer helpers need no library beyond the C and
C++ runtime; an installation with dpkg --root into a scratch root and the
files there; the desktop entries with desktop-file-validate; the removal by
CVHelper (dpkg -r through CORVANE_DPKG_ROOT); lintian reports no error and no
warning.
"""
import argparse
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile

# Tags of lintian's errors and warnings that are known and accepted (none).
ALLOWED_TAGS = set()

PROGRAM_DIR = './usr/libexec/corvane/'
# Programs a user starts get a link in /usr/bin, those with windows a desktop
# entry too.
USER_PROGRAMS = {'Corvane', 'CorvaneShell', 'corvane-runner'}
WINDOW_PROGRAMS = {'Corvane', 'CorvaneShell'}
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]
# The libraries a program may need on a system of only the base packages
# (and the sanitizers' runtimes, in a build with them).
BASE_LIBRARIES = {'libc.so.6', 'libm.so.6', 'libstdc++.so.6', 'libgcc_s.so.1', 'ld-linux-x86-64.so.2',
                  'libasan.so.8', 'libubsan.so.1', 'libtsan.so.2'}
AGENT_PAGES = ['Design/html/CVAgent.htm', 'Design/html/InfoDlg.htm', 'Design/html/agent.css',
               'Design/html/Signup.htm', 'Design/html/Signup.css', 'Design/html/Signup.js',
               'auth/cvmnRequest.js', 'auth/login.html', 'auth/main.css', 'auth/main.html']


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, **kw)


def expected_entries(programs):
    entries = {
        PROGRAM_DIR + 'libLacquer.so': '-rw-r--r--',
        PROGRAM_DIR + 'libCorvaneWebView.so': '-rw-r--r--',
        './usr/share/corvane/user@example.com.desktop': '-rw-r--r--',
        './usr/share/doc/corvane/copyright': '-rw-r--r--',
        './usr/share/doc/corvane/changelog.gz': '-rw-r--r--',
        './usr/share/icons/hicolor/scalable/apps/corvane.svg': '-rw-r--r--',
    }
    for size in ICON_SIZES:
        entries['./usr/share/icons/hicolor/%dx%d/apps/corvane.png' % (size, size)] = '-rw-r--r--'
    for p in programs:
        entries[PROGRAM_DIR + p] = '-rwxr-xr-x'
        entries['./usr/share/man/man1/%s.1.gz' % p] = '-rw-r--r--'
        if p in USER_PROGRAMS:
            entries['./usr/bin/' + p] = 'lrwxrwxrwx'
        if p in WINDOW_PROGRAMS:
            entries['./usr/share/applications/%s.desktop' % p] = '-rw-r--r--'
    if 'Corvane' in programs:
        # The agent's window pages and its web pages, below the program
        # folder, and the version file of its update check.
        for page in AGENT_PAGES + ['version.ini']:
            entries[PROGRAM_DIR + page] = '-rw-r--r--'
    if 'corvane-runner' in programs:
        entries['./usr/lib/systemd/user/corvane-runner.service'] = '-rw-r--r--'
    return entries


def main():
    ap = argparse.ArgumentParser()
    for a in ('--build-dir', '--file-name', '--version', '--cvhelper', '--programs'):
        ap.add_argument(a, required=True)
    args = ap.parse_args()
    programs = [p for p in args.programs.split(',') if p]
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)
            print('FAIL:', what)

    with tempfile.TemporaryDirectory(prefix='corvane-package-') as tmp:
        out = os.path.join(tmp, 'out')
        r = run(['cpack', '-G', 'DEB', '--config', os.path.join(args.build_dir, 'CPackConfig.cmake'), '-B', out])
        if r.returncode != 0:
            print(r.stdout, r.stderr)
            return 1
        deb = os.path.join(out, args.file_name)
        check(os.path.isfile(deb), 'cpack made ' + args.file_name)
        sums = open(deb + '.sha256').read().split()
        check(sums[1] == args.file_name and len(sums[0]) == 64, 'checksum file beside the package')

        fields = run(['dpkg-deb', '--showformat=${Package} ${Version} ${Architecture}\n', '--show', deb]).stdout
        arch = run(['dpkg', '--print-architecture']).stdout.strip()
        check(fields.strip() == 'corvane %s %s' % (args.version, arch), 'control fields: ' + fields)

        # Contents: "mode owner/group size date time path [-> target]".
        listing = {}
        for line in run(['dpkg-deb', '--contents', deb]).stdout.splitlines():
            parts = line.split(None, 5)
            name = parts[5].split(' -> ')[0]
            listing[name] = (parts[0], parts[1], parts[5])
        for name, mode in expected_entries(programs).items():
            check(name in listing, 'package holds ' + name)
            if name in listing:
                check(listing[name][0] == mode, '%s has mode %s, not %s' % (name, listing[name][0], mode))
        for name, (mode, owner, full) in listing.items():
            check(owner == 'root/root', name + ' belongs to root')
            if not mode.startswith('l'):
                check(mode[5] != 'w' and mode[8] != 'w', name + ' is not writable by others: ' + mode)
            if mode.startswith('d'):
                check(mode == 'drwxr-xr-x', name + ' folder mode ' + mode)
            if mode.startswith('l'):
                prog = os.path.basename(name)
                check(full.endswith(' -> ../libexec/corvane/' + prog), name + ' links into the program folder')
        extra = sorted(n for n, v in listing.items()
                       if not v[0].startswith('d') and n not in expected_entries(programs))
        check(not extra, 'no unexpected files: %s' % extra)

        # Install into a scratch root with its own dpkg database.
        root = os.path.join(tmp, 'root')
        for d in ('var/lib/dpkg/info', 'var/lib/dpkg/updates', 'var/lib/dpkg/triggers'):
            os.makedirs(os.path.join(root, d))
        for f in ('status', 'available'):
            open(os.path.join(root, 'var/lib/dpkg', f), 'w').close()
        r = run(['dpkg', '--root=' + root, '--force-depends', '-i', deb])
        check(r.returncode == 0, 'dpkg -i into the scratch root: ' + r.stderr)
        for name, mode in expected_entries(programs).items():
            path = os.path.join(root, name[2:])
            st = os.lstat(path) if os.path.lexists(path) else None
            check(st is not None and stat.filemode(st.st_mode) == mode, 'installed %s as %s' % (name, mode))
        for p in programs:
            if p in USER_PROGRAMS:
                link = os.path.join(root, 'usr/bin', p)
                check(os.path.realpath(link) == os.path.join(root, 'usr/libexec/corvane', p), p + ' link resolves')
        desktop = [os.path.join(root, n[2:]) for n in expected_entries(programs) if n.endswith('.desktop')]
        for f in desktop:
            r = run(['desktop-file-validate', f])
            check(r.returncode == 0 and r.stdout == '', 'desktop-file-validate %s: %s' % (f, r.stdout))
            lines = open(f).read().splitlines()
            check('Icon=corvane' in lines, f + ' names the installed icon')
        # Once the package is gone, desktops skip the user's copy of the logon entry.
        logon = open(os.path.join(root, 'usr/share/corvane/user@example.com.desktop')).read().splitlines()
        check('TryExec=Corvane' in logon and 'Exec=Corvane' in logon, 'the logon entry tries the program it starts')
        for size in ICON_SIZES:
            icon = os.path.join(root, 'usr/share/icons/hicolor/%dx%d/apps/corvane.png' % (size, size))
            head = open(icon, 'rb').read(24)
            check(head[:8] == b'\x89PNG\r\n\x1a\n' and struct.unpack('>II', head[16:24]) == (size, size),
                  'icon %s is a PNG of %d pixels' % (icon, size))
        # A base system has no cryptographic library: the helpers that install
        # and remove the package start without one.
        for helper in ('Unfurl', 'CVHelper'):
            r = run(['readelf', '-d', os.path.join(root, 'usr/libexec/corvane', helper)])
            needed = set(re.findall(r'\(NEEDED\)\s+Shared library: \[([^\]]+)\]', r.stdout))
            check(needed and needed <= BASE_LIBRARIES, '%s needs only the runtime: %s' % (helper, sorted(needed)))
        if 'Corvane' in programs:
            ini = open(os.path.join(root, 'usr/libexec/corvane/version.ini')).read()
            check('CurrentVersion=%s\n' % args.version in ini and 'VersionURL=https://' in ini,
                  'version.ini names this version and an https address: ' + ini)
        status = run(['dpkg-query', '--root=' + root, '-W', '-f=${Status}', 'corvane']).stdout
        check(status == 'install ok installed', 'dpkg knows the package: ' + status)

        # CVHelper removes it (no agent runs in this runtime folder).
        env = dict(os.environ, CORVANE_DPKG_ROOT=root, CORVANE_RUNTIME_DIR=os.path.join(tmp, 'run'))
        os.makedirs(env['CORVANE_RUNTIME_DIR'])
        r = run([args.cvhelper, 'corvane'], env=env)
        check(r.returncode == 0, 'CVHelper corvane: ' + r.stderr)
        left = [n for n in expected_entries(programs) if os.path.lexists(os.path.join(root, n[2:]))]
        check(not left, 'removal left %s' % left)
        r = run([args.cvhelper, 'dpkg'], env=env)
        check(r.returncode == 1, 'CVHelper refuses another package')

        # Every desktop entry the package can carry, also those of programs not built yet.
        files = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'package', 'files')
        for f in sorted(os.listdir(files)):
            if f.endswith('.desktop'):
                r = run(['desktop-file-validate', os.path.join(files, f)])
                check(r.returncode == 0 and r.stdout == '', 'desktop-file-validate %s: %s' % (f, r.stdout))

        # lintian: errors and warnings fail the test; the rest is printed.
        if shutil.which('lintian'):
            r = run(['lintian', '--tag-display-limit', '0', '--display-info', deb])
            print(r.stdout)
            found = [l for l in r.stdout.splitlines() if l.startswith(('E: ', 'W: '))]
            bad = [l for l in found if l.split()[2] not in ALLOWED_TAGS]
            check(not bad, 'lintian errors and warnings: %s' % bad)
        else:
            print('lintian not installed: not run')

    print('%d failures' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
