#!/usr/bin/python3
"""What `cmake --install` delivers, staged in a DESTDIR folder: the four shared libraries with their
soname links and public headers (a program builds and runs on them alone), the JNI link that Java's
System.loadLibrary finds, the filter where cupsd runs filters, the driver PPD where cupsd's driver
list looks, and qmvmon.conf readable by cupsd's filter group only. Then a queue made in a private
cupsd with lpadmin -m from the installed PPD prints through the installed filter into printer-sim,
both holding a key that is not the built-in one; and a settings file the filter user cannot read
fails the job with a message that names it. The windowed programs' settings example lies beside the
file they read. An install with another prefix writes under it or in the folders it names first, and its
programs find every library of the system without ldconfig or LD_LIBRARY_PATH; the JNI link follows
the prefix the install runs with, and a relative JNI folder goes under the prefix. The install of a
build with Quintrel's stand-in printer is refused before it writes anything, and so is one that
would stop half-way at the windowed programs' library folder (a folder in the way, or a link of an
install with another prefix); one with the application folder as its prefix is whole. With a prefix
of its own, a private cupsd lists the installed PPD and the README's queue recipe makes a queue.
"""
import argparse
import grp
import os
import pathlib
import pwd
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
SANDBOX = REPO / "scripts" / "cups-sandbox.sh"
sys.path.insert(0, str(REPO / "tests" / "cups"))
sys.path.insert(0, str(REPO / "tests" / "support"))
from test_cups_sandbox import default_signals, minimal_pdf  # noqa: E402
import loopback  # noqa: E402
from signal_cleanup import unittest_main  # noqa: E402

ARGS = None
LIBRARIES = ["pelloran", "tessaline", "varnock", "qv-rpc"]
SYSTEM_KEY = "3a7e01c45e92e80f66d12c9ab740f518"
SITE_KEY = "5f0c9a81d2e34b67a8c1f0e29d3b7a46"
COMMAND_TIMEOUT = 120
# An install refused for what it finds at its lock is refused at once: a wait for a FIFO's reader, say,
# is no refusal.
REFUSAL_TIMEOUT = 30
JOB_TIMEOUT = 60

# Builds on the installed headers and libraries only, and encrypts one zero block under the
# system's key with the installed cipher.
PROGRAM = r"""
#include <BuiltInKey.h>
#include <ProtocolLimits.h>
#include <Sm4Cipher.h>
#include <SystemService.h>
#include <TSecurityTransport.h>

#include <cstdio>

int main() {
    unsigned char block[16] = {};
    unsigned char out[32] = {};
    int64_t length = 0;
    Sm4Cipher(qv::kBuiltInKey.data()).encrypt(block, sizeof block, out, &length);
    for (int i = 0; i < 16; ++i) {
        std::printf("%02x", out[i]);
    }
    std::printf("\n");
    return length == 32 ? 0 : 1;
}
"""

JAVA_PROGRAM = """
public class LoadPelloran {
    public static void main(String[] args) {
        System.loadLibrary("pelloran");
        System.out.println("loaded");
    }
}
"""

WRAPPER = """#!/bin/bash
# The installed filter, reading the staged settings in place of the system's.
export QMVMON_CONF={conf}
exec -a "$PRINTER" {qmvmon} "$@"
"""


def run(*command, check=True, env=None, cwd=None):
    result = subprocess.run([str(c) for c in command], capture_output=True, text=True, env=env, cwd=cwd,
                            timeout=COMMAND_TIMEOUT)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, command))} failed:\n{result.stdout}{result.stderr}")
    return result


def staged(path):
    return STAGE / str(path).lstrip("/")


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


STAGE = None
# The trees staged with --prefix, by prefix, shared by the tests that read them.
PREFIX_STAGES = {}


def staged_with_prefix(prefix, folder):
    """The DESTDIR tree of an install with --prefix prefix (made once)."""
    if prefix not in PREFIX_STAGES:
        stage = folder / ("stage" + prefix.replace("/", "-"))
        run("cmake", "--install", ARGS.build_dir, "--prefix", prefix, env=dict(os.environ, DESTDIR=str(stage)))
        PREFIX_STAGES[prefix] = stage
    return PREFIX_STAGES[prefix]


def elf_files(stage):
    """The ELF programs and libraries a staged tree holds (links aside)."""
    for path in sorted(stage.rglob("*")):
        if path.is_file() and not path.is_symlink():
            with open(path, "rb") as file:
                if file.read(4) == b"\x7fELF":
                    yield path


def dynamic_section(path):
    """The NEEDED entries and the runtime path (RUNPATH, or else RPATH) of an ELF file."""
    text = run("readelf", "-d", "-W", path).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*?)\]", text)
    runpath = re.search(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*?)\]", text)
    return needed, runpath.group(1) if runpath else ""


def absolute_texts_ending_in(suffix, data):
    """The absolute paths ending in suffix that a program holds as NUL-terminated texts, in UTF-8 or
    in UTF-16 (as Qt's string literals are)."""
    found = set()
    for encoding, unit in (("utf-8", 1), ("utf-16-le", 2)):
        end = -1
        needle = suffix.encode(encoding) + b"\0" * unit
        while (end := data.find(needle, end + 1)) >= 0:
            start = end
            while start >= unit and data[start - unit:start] != b"\0" * unit:
                start -= unit
            try:
                text = data[start:end].decode(encoding) + suffix
            except UnicodeDecodeError:
                continue
            if text.startswith("/") and text.isprintable():
                found.add(text)
    return found


def assert_programs_find_every_library(test, stage, libdir):
    """Each program and library staged in stage, read as the loader reads it: every library of the
    system it needs lies in a folder of its own runtime path ($ORIGIN standing for its own folder), in
    the staged tree, and is the one in libdir; with no ld.so.cache entry and no LD_LIBRARY_PATH to help."""
    ours = {f"lib{name}.so.{ARGS.version.split('.')[0]}" for name in LIBRARIES}
    checked = 0
    for path in elf_files(stage):
        needed, runpath = dynamic_section(path)
        installed = "/" + str(path.relative_to(stage))
        with test.subTest(installed):
            test.assertNotIn(str(ARGS.build_dir), runpath)
            for library in set(needed) & ours:
                folders = [entry.replace("$ORIGIN", str(pathlib.Path(installed).parent))
                           for entry in runpath.split(":") if entry]
                found = [stage / folder.lstrip("/") / library for folder in folders
                         if (stage / folder.lstrip("/") / library).exists()]
                test.assertTrue(found, f"{installed} needs {library}; its runtime path is [{runpath}]")
                test.assertEqual(found[0].resolve(), (stage / pathlib.Path(libdir).relative_to("/") / library).resolve())
                checked += 1
    test.assertGreater(checked, 0)


def tree_of(stage):
    """What a staged tree holds: each path with the target of a link, or its kind."""
    return sorted((str(p.relative_to(stage)), os.readlink(p) if p.is_symlink() else "folder" if p.is_dir() else "file")
                  for p in pathlib.Path(stage).rglob("*"))


def written_files(stage):
    return sorted("/" + str(p.relative_to(stage)) for p in stage.rglob("*") if p.is_file() or p.is_symlink())


def staged_with_root(root, path):
    return root / str(path).lstrip("/")


def readme_code_blocks():
    """The README's indented code blocks, each as its lines joined."""
    blocks, current = [], []
    for line in (REPO / "README.md").read_text().splitlines() + ["end"]:
        if line.startswith("    "):
            current.append(line[4:])
        elif current and line.strip():
            blocks.append("\n".join(current))
            current = []
    return blocks


def manifest():
    return pathlib.Path(ARGS.build_dir, "install_manifest.txt")


def work_folder(test_class, prefix):
    """A folder under /tmp, open to all so that cupsd's filter user reaches the staged programs,
    removed after the class's tests."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix=prefix, dir="/tmp"))
    test_class.addClassCleanup(shutil.rmtree, folder, ignore_errors=True)
    folder.chmod(0o755)
    return folder


class StagedInstall(unittest.TestCase):
    """The build installed once into a staged tree; the checks of a refused install."""
    @classmethod
    def setUpClass(cls):
        global STAGE
        cls.dir = work_folder(cls, "qv-install-")
        STAGE = cls.dir / "stage"
        cls.install()

    @classmethod
    def install(cls):
        return run("cmake", "--install", ARGS.build_dir, env=dict(os.environ, DESTDIR=str(STAGE)))

    def assertRefusedWhole(self, result, stage, before, names):
        self.assertNotEqual(result.returncode, 0, result.stdout)
        self.assertIn("nothing was written", result.stderr)
        self.assertIn(names, result.stderr)
        self.assertEqual(tree_of(stage), before)
        self.assertFalse(manifest().exists())

    def install_into(self, stage, *options):
        manifest().unlink(missing_ok=True)
        return run("cmake", "--install", ARGS.build_dir, *options, env=dict(os.environ, DESTDIR=str(stage)),
                   check=False)


class InstallTest(StagedInstall):
    # ---- Libraries ------------------------------------------------------------------------------

    def test_each_library_has_its_soname_links_and_is_not_executable(self):
        libdir = staged(ARGS.libdir)
        for name in LIBRARIES:
            with self.subTest(name):
                real = libdir / f"lib{name}.so.{ARGS.version}"
                self.assertTrue(real.is_file() and not real.is_symlink(), real)
                self.assertEqual(mode(real), 0o644)
                soname = f"lib{name}.so.{ARGS.version.split('.')[0]}"
                self.assertEqual(os.readlink(libdir / soname), real.name)
                self.assertEqual(os.readlink(libdir / f"lib{name}.so"), soname)
                dynamic = run("readelf", "-d", real).stdout
                self.assertIn(f"Library soname: [{soname}]", dynamic)
                # Installed libraries find each other through the loader, not the build tree.
                self.assertNotIn(str(ARGS.build_dir), dynamic)

    def test_a_program_builds_and_runs_on_the_installed_headers_and_libraries_alone(self):
        include = staged(ARGS.includedir)
        for header in ["Sm4Cipher.h", "DataSecurity.h", "TSecurityTransport.h", "BuiltInKey.h",
                       "SystemService.h", "ProtocolLimits.h", "Model_types.h"]:
            with self.subTest(header):
                self.assertEqual(mode(include / header), 0o644)
        source = self.dir / "uses_the_libraries.cpp"
        source.write_text(PROGRAM)
        program = self.dir / "uses_the_libraries"
        thrift = run("pkg-config", "--cflags", "--libs", "thrift").stdout.split()
        libdir = staged(ARGS.libdir)
        run(ARGS.cxx, *ARGS.sanitizer_flags.split(), "-std=c++17", f"-I{include}", source, "-o", program,
            f"-L{libdir}", "-lqv-rpc", "-lvarnock", "-lpelloran", *thrift)
        out = run(program, env=dict(os.environ, LD_LIBRARY_PATH=str(libdir))).stdout.strip()
        expected = subprocess.run(["openssl", "enc", "-sm4-ecb", "-nopad", "-K", SYSTEM_KEY], input=bytes(16),
                                  capture_output=True, check=True).stdout.hex()
        self.assertEqual(out, expected)

    def test_java_finds_libpelloran_through_the_jni_folder(self):
        link = staged(ARGS.jnidir) / "libpelloran.so"
        self.assertTrue(link.is_symlink(), link)
        self.assertEqual(link.resolve(), (staged(ARGS.libdir) / f"libpelloran.so.{ARGS.version}").resolve())
        if not (shutil.which("javac") and shutil.which("java")):
            self.skipTest("no JDK")
        if ARGS.sanitizer_flags:
            self.skipTest("a sanitized library loads only into a JVM started with the sanitizer's runtime")
        (self.dir / "LoadPelloran.java").write_text(JAVA_PROGRAM)
        run("javac", "-d", self.dir, self.dir / "LoadPelloran.java")
        out = run("java", f"-Djava.library.path={link.parent}", "-cp", self.dir, "LoadPelloran").stdout
        self.assertEqual(out.strip(), "loaded")

    # ---- Filter, driver and settings ------------------------------------------------------------

    def test_the_filter_is_where_cupsd_runs_filters_and_only_root_may_change_it(self):
        qmvmon = staged(ARGS.serverbin) / "filter" / "qmvmon"
        self.assertTrue(qmvmon.is_file(), qmvmon)
        self.assertEqual(mode(qmvmon), 0o755)
        if os.geteuid() == 0:
            self.assertEqual(qmvmon.stat().st_uid, 0)
        usage = run(qmvmon, check=False)
        self.assertEqual(usage.returncode, 1)
        self.assertIn("Usage:", usage.stderr)

    def test_the_ppd_is_a_model_of_the_driver_list(self):
        ppd = staged(ARGS.ppddir) / "qmvprint.ppd"
        self.assertEqual(mode(ppd), 0o644)
        # With the staging folder as its root, cupstestppd also finds the filter the PPD names.
        run("cupstestppd", "-W", "none", "-R", STAGE, ppd)

    def test_the_settings_file_is_readable_by_the_filter_group_only_and_survives_a_reinstall(self):
        conf = staged(ARGS.confdir) / "qmvmon.conf"
        self.assertEqual(mode(conf), 0o640)
        self.assertIn(f"builtin_key = {SYSTEM_KEY}", conf.read_text())
        if os.geteuid() == 0:
            self.assertEqual((conf.stat().st_uid, grp.getgrgid(conf.stat().st_gid).gr_name),
                             (0, ARGS.filter_group))
        # A site's key is its own: installing again keeps it.
        original = conf.read_text()
        try:
            conf.write_text(original.replace(SYSTEM_KEY, SITE_KEY))
            self.install()
            self.assertIn(f"builtin_key = {SITE_KEY}", conf.read_text())
        finally:
            conf.write_text(original)

    def test_the_client_settings_example_lies_beside_the_file_the_programs_read(self):
        # The path is the one compiled into the installed programs, not one this test works out. A
        # package installs with its own prefix (/usr, whose sysconfdir is /etc, not /usr/etc):
        # installed so here, an example placed relative to the prefix moves away from that path.
        stage = staged_with_prefix("/usr", self.dir)
        read = set()
        for path in stage.rglob("*"):
            if path.is_file() and not path.is_symlink() and os.access(path, os.X_OK):
                read.update(absolute_texts_ending_in("/client.conf", path.read_bytes()))
        if not read:
            self.skipTest("no installed program reads client.conf (the windowed programs are not built)")
        for conf in read:
            with self.subTest(conf):
                example = stage / (conf + ".example").lstrip("/")
                self.assertTrue(example.is_file(), f"no {conf}.example beside the {conf} that is read")
                self.assertEqual(mode(example), 0o644)

    def test_an_install_with_another_prefix_writes_under_it_or_where_it_says(self):
        # Folders the programs and cupsd look in stay where they are; the install names them first.
        stage = self.dir / "stage-prefix"
        prefix = self.dir / "elsewhere"
        out = run("cmake", "--install", ARGS.build_dir, "--prefix", prefix,
                  env=dict(os.environ, DESTDIR=str(stage))).stdout
        said = out.split("outside it, where the programs and cupsd look for them:\n", 1)
        named = [pathlib.Path(line.strip()) for line in said[1].split("\n-- ")[0].splitlines()] if len(said) > 1 else []
        allowed = [pathlib.Path(str(prefix).lstrip("/"))] + [p.relative_to(stage) for p in named]
        written = [p.relative_to(stage) for p in stage.rglob("*") if p.is_file() or p.is_symlink()]
        self.assertTrue(written)
        for path in written:
            with self.subTest(str(path)):
                self.assertTrue(any(path.is_relative_to(folder) for folder in allowed),
                                f"/{path} is outside {prefix} and the folders the install named:\n{out}")


    def test_the_jni_link_follows_the_prefix_the_install_runs_with(self):
        # As the README says: <libdir>/jni with the /usr prefix, /usr/lib/jni with any other, where
        # Debian's Java looks; whatever prefix the build was configured with.
        if ARGS.jni_dir_setting:
            self.skipTest(f"QV_JNI_DIR is set ({ARGS.jni_dir_setting})")
        for prefix, jni in [("/usr/local", "/usr/lib/jni"), ("/usr", f"/usr/{ARGS.relative_libdir}/jni"),
                            ("/opt/qvprint-sdk", "/usr/lib/jni")]:
            with self.subTest(prefix=prefix):
                stage = staged_with_prefix(prefix, self.dir)
                link = stage / jni.lstrip("/") / "libpelloran.so"
                self.assertTrue(link.is_symlink(), f"no {jni}/libpelloran.so")
                library = stage / prefix.lstrip("/") / ARGS.relative_libdir / f"libpelloran.so.{ARGS.version}"
                self.assertEqual(link.resolve(), library.resolve())
                if prefix != "/usr":
                    self.assertEqual(list((stage / prefix.lstrip("/")).rglob("jni")), [])

    def test_programs_installed_with_another_prefix_find_every_library_by_their_runtime_path(self):
        prefix = "/usr/local"
        assert_programs_find_every_library(self, staged_with_prefix(prefix, self.dir),
                                           pathlib.Path(prefix, ARGS.relative_libdir))

    # ---- The windowed programs' library folder -------------------------------------------------
    # Either the install completes, its manifest naming all it wrote, or it is refused before it
    # writes anything (no manifest), naming what is in the way.

    def test_a_folder_where_the_programs_library_link_goes_is_refused_before_anything_is_written(self):
        app_lib = pathlib.Path(ARGS.app_dir, "lib")
        if pathlib.Path(ARGS.libdir) == app_lib:
            self.skipTest(f"the libraries go to {app_lib} itself")
        for contents in [[], ["libsite.so.1"]]:
            with self.subTest(contents=contents):
                stage = self.dir / f"stage-app-lib-{len(contents)}"
                folder = stage / str(app_lib).lstrip("/")
                folder.mkdir(parents=True)
                for name in contents:
                    (folder / name).write_text("the site's own")
                before = tree_of(stage)
                self.assertRefusedWhole(self.install_into(stage), stage, before, f"{folder} is in the way")

    def test_an_install_with_the_application_folder_as_prefix_is_whole(self):
        # The natural choice of prefix for the whole system: its libraries then are the programs'
        # library folder (no link to make), or, in a folder under it, refused.
        prefix = pathlib.Path(ARGS.app_dir)
        libdir = prefix / ARGS.relative_libdir
        stage = self.dir / "stage-app-prefix"
        result = self.install_into(stage, "--prefix", prefix)
        if libdir != prefix / "lib":
            self.assertRefusedWhole(result, stage, [], f"The libraries would go to {libdir}, inside {prefix}/lib")
            return
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertFalse((stage / str(libdir).lstrip("/")).is_symlink())
        self.assertEqual(sorted(manifest().read_text().splitlines()), written_files(stage))
        assert_programs_find_every_library(self, stage, libdir)
        # Again over it, the library folder now there (what it keeps, the settings, it does not list).
        result = self.install_into(stage, "--prefix", prefix)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn(f"{libdir}/libqv-rpc.so.1", manifest().read_text().splitlines())
        assert_programs_find_every_library(self, stage, libdir)

    def test_the_link_of_an_install_with_another_prefix_is_not_written_through(self):
        # An install with the default prefix made the application's lib folder a link to its own
        # lib folder; one with the application folder as prefix would write its libraries through it.
        prefix = pathlib.Path(ARGS.app_dir)
        if prefix / ARGS.relative_libdir != prefix / "lib":
            self.skipTest("the application folder's prefix is refused whole (see above)")
        stage = self.dir / "stage-app-link"
        self.assertEqual(self.install_into(stage).returncode, 0)
        link = stage / str(prefix / "lib").lstrip("/")
        self.assertTrue(link.is_symlink())
        before = tree_of(stage)
        self.assertRefusedWhole(self.install_into(stage, "--prefix", prefix), stage, before,
                                f"{link} is a link (to {os.readlink(link)}")

    @unittest.skipUnless(os.geteuid() == 0, "a private mount namespace needs root")
    def test_the_loader_finds_every_library_with_the_tree_in_place(self):
        # The staged tree mounted where it belongs, in a mount namespace of the test's own: the
        # loader itself (ld.so --list) resolves each installed program's libraries. With the
        # application folder as prefix, the libraries are in the programs' own library folder.
        ours = [f"lib{name}.so.{ARGS.version.split('.')[0]}" for name in LIBRARIES]
        if any(library in run("ldconfig", "-p").stdout for library in ours):
            self.skipTest("the loader cache already names a library of the system")
        prefixes = ["/usr/local"]
        if pathlib.Path(ARGS.app_dir, ARGS.relative_libdir) == pathlib.Path(ARGS.app_dir, "lib"):
            prefixes.append(ARGS.app_dir)
        loader = run("sh", "-c", "ls /lib64/ld-linux-*.so.* | head -n 1").stdout.strip()
        for prefix in prefixes:
            stage = staged_with_prefix(prefix, self.dir)
            programs = ["/" + str(p.relative_to(stage)) for p in elf_files(stage / "opt")]
            if not programs:
                self.skipTest("no windowed program is built")
            mounts = f'mount --bind "{stage}/opt" /opt'
            if prefix == "/usr/local":
                mounts += f' && mount --bind "{stage}/usr/local" /usr/local'
            # Each library the loader found, named by its real path (the programs reach theirs through links).
            script = (f'{mounts} && '
                      f'for p in "$@"; do echo "== $p"; out=$("{loader}" --list "$p") || echo "== failed"; '
                      'echo "$out" | while read -r name arrow path rest; do '
                      '[ "$arrow" = "=>" ] && [ -e "$path" ] && path=$(readlink -f "$path"); '
                      'echo "  $name $arrow $path $rest"; done; done')
            environment = {k: v for k, v in os.environ.items() if not k.startswith("LD_")}
            listed = run("unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", *programs,
                         env=environment).stdout
            for section in listed.split("== ")[1:]:
                program, _, lines = section.partition("\n")
                with self.subTest(prefix=prefix, program=program):
                    self.assertNotIn("not found", lines)
                    self.assertNotIn("failed", program)
                    for library in ours:
                        resolved = re.search(rf"^\s*{re.escape(library)} => (\S+)", lines, re.M)
                        if resolved:
                            self.assertTrue(resolved.group(1).startswith(f"{prefix}/{ARGS.relative_libdir}/"),
                                            lines)
            self.assertEqual(listed.count("== /opt/"), len(programs), listed)

    def test_the_manifest_names_everything_the_install_wrote(self):
        # Removing what install_manifest.txt names undoes an install (see the README).
        stage = self.dir / "stage-manifest"
        run("cmake", "--install", ARGS.build_dir, env=dict(os.environ, DESTDIR=str(stage)))
        listed = pathlib.Path(ARGS.build_dir, "install_manifest.txt").read_text().splitlines()
        written = sorted("/" + str(p.relative_to(stage)) for p in stage.rglob("*") if p.is_file() or p.is_symlink())
        self.assertEqual(sorted(listed), written)


class InstallRefusalTest(StagedInstall):
    # ---- Any destination that cannot take the install ------------------------------------------
    # Refused before the first file with exit 1 and the path named; an install stopped half-way
    # anyway (a kill, a disk filled meanwhile) is undone whole by the README's commands.

    def destination_folders(self):
        """Each folder the install writes into, and the prefix."""
        written = [pathlib.Path(path) for path in written_files(STAGE)]
        made = ["/" + str(p.relative_to(STAGE)) for p in STAGE.rglob("*") if p.is_dir() and not p.is_symlink()
                and not any(p.iterdir())]
        return sorted({str(path.parent) for path in written} | set(made)
                      | {str(pathlib.Path(ARGS.libdir).parent), ARGS.app_dir})

    def test_a_file_where_the_install_makes_a_folder_is_refused_before_anything_is_written(self):
        folders = self.destination_folders()
        self.assertIn(ARGS.app_dir + "/bin", folders)
        self.assertIn(ARGS.serverbin + "/filter", folders)
        for folder in folders:
            with self.subTest(folder):
                stage = self.dir / ("stage-file-at" + folder.replace("/", "-"))
                in_the_way = stage / folder.lstrip("/")
                in_the_way.parent.mkdir(parents=True)
                in_the_way.write_text("the site's own")
                before = tree_of(stage)
                result = self.install_into(stage)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertRefusedWhole(result, stage, before, f"{in_the_way} is in the way")

    def test_a_path_that_cmake_lists_would_split_is_refused_before_anything_is_written(self):
        for name, folder, options in [("DESTDIR", "stage;semicolon", ()), ("DESTDIR", "stage\nline", ()),
                                      ("prefix", "stage-prefix", ("--prefix", "/usr/local;x"))]:
            with self.subTest(name=name, folder=folder, options=options):
                stage = self.dir / folder
                stage.mkdir()
                before = tree_of(stage)
                result = self.install_into(stage, *options)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertRefusedWhole(result, stage, before, "holds a ';' or a line break")

    def test_anything_but_a_file_where_the_install_writes_one_is_refused_before_anything_is_written(self):
        # The filter's place, and the settings file's, which an install keeps when it is a regular
        # file or a link to one (the site's own) and writes otherwise.
        filter_path = pathlib.Path(ARGS.serverbin, "filter", "qmvmon")
        conf = pathlib.Path(ARGS.confdir, "qmvmon.conf")
        for name, path, make in [("folder at the filter", filter_path, lambda at: at.mkdir()),
                                 ("folder at the settings", conf, lambda at: at.mkdir()),
                                 ("FIFO at the settings", conf, os.mkfifo),
                                 ("dangling link at the settings", conf, lambda at: at.symlink_to(at.parent / "elsewhere")),
                                 ("link to a file at the settings", conf, None)]:
            with self.subTest(name):
                stage = self.dir / ("stage-" + name.replace(" ", "-"))
                in_the_way = staged_with_root(stage, path)
                in_the_way.parent.mkdir(parents=True)
                if make is None:
                    site = in_the_way.parent / "site.conf"
                    site.write_text("the site's own")
                    in_the_way.symlink_to(site.name)
                    result = self.install_into(stage)
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    self.assertEqual((os.readlink(in_the_way), site.read_text()), (site.name, "the site's own"))
                    continue
                make(in_the_way)
                before = tree_of(stage)
                result = self.install_into(stage)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertRefusedWhole(result, stage, before, f"{in_the_way} is in the way")

    def test_two_installs_at_once_end_whole_or_one_is_refused_before_it_writes(self):
        # Into one destination from one build folder, started together (a few times over): the one
        # that came second either found the first ended, or is refused naming it.
        whole = tree_of(STAGE)
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                stage = self.dir / f"stage-together-{attempt}"
                manifest().unlink(missing_ok=True)
                installs = [subprocess.Popen(["cmake", "--install", ARGS.build_dir], env=dict(os.environ, DESTDIR=str(stage)),
                                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for _ in range(2)]
                ended = [install.communicate(timeout=COMMAND_TIMEOUT) for install in installs]
                for install, other, (out, err) in zip(installs, reversed(installs), ended):
                    if install.returncode != 0:
                        self.assertEqual(install.returncode, 1, out + err)
                        said = " ".join(err.split())
                        self.assertIn("nothing was written: another install is running from the build folder", said)
                        self.assertIn(f"process {other.pid}: cmake --install", said)
                self.assertIn(0, [install.returncode for install in installs], ended)
                self.assertEqual(tree_of(stage), whole)
                self.assertEqual(sorted(manifest().read_text().splitlines()), written_files(stage))

    def stop_in_the_trial(self, signal_number, stage, in_trial, env=None):
        """Sends signal_number to the process group of an install into stage (as a terminal sends
        Ctrl-C or a hang-up) once in_trial() holds, and waits until every process of the install has
        ended, the cleaning ones too. Then neither the trial's folder nor anything else is left."""
        trial = pathlib.Path(ARGS.build_dir, "install-plan")
        shutil.rmtree(trial, ignore_errors=True)
        manifest().unlink(missing_ok=True)
        install = subprocess.Popen(["cmake", "--install", ARGS.build_dir],
                                   env=dict(env or os.environ, DESTDIR=str(stage)),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
                                   preexec_fn=default_signals)
        try:
            deadline = time.monotonic() + COMMAND_TIMEOUT
            while not in_trial():
                self.assertIsNone(install.poll(), "the install ended before its trial was seen")
                self.assertLess(time.monotonic(), deadline, "no trial seen")
                time.sleep(0.05)
            os.killpg(install.pid, signal_number)
            self.assertNotEqual(install.wait(timeout=COMMAND_TIMEOUT), 0)
            while True:
                try:
                    os.killpg(install.pid, 0)
                except ProcessLookupError:
                    break
                self.assertLess(time.monotonic(), deadline, "the install's processes did not end")
                time.sleep(0.1)
        finally:
            try:
                os.killpg(install.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.assertFalse(trial.exists(), sorted(str(p) for p in trial.rglob("*"))[:5])
        self.assertEqual(tree_of(stage) if stage.exists() else [], [])
        self.assertFalse(manifest().exists())

    def test_an_install_stopped_by_a_signal_in_its_trial_leaves_no_trial_folder(self):
        trial = pathlib.Path(ARGS.build_dir, "install-plan")
        for signal_number in [signal.SIGINT, signal.SIGTERM]:
            with self.subTest(signal_number.name):
                self.stop_in_the_trial(signal_number, self.dir / f"stage-{signal_number.name}",
                                       lambda: any(path.is_file() for path in trial.rglob("*")))

    def test_an_install_hung_up_in_its_trial_leaves_no_trial_folder_every_time(self):
        # A hang-up ends the install's own process at once, and with it the pipe that takes the
        # trial's words. The trial is held where it looks at the destination, its folder full: a
        # `stat` of the test's own says so and waits.
        programs = self.dir / "held-trial"
        programs.mkdir()
        probed = self.dir / "probed"
        held = programs / "stat"
        held.write_text('#!/bin/sh\n: >"$QV_TEST_PROBED"\nexec sleep 60\n')
        held.chmod(0o755)
        env = dict(os.environ, PATH=f"{programs}:{os.environ['PATH']}", QV_TEST_PROBED=str(probed))
        for attempt, signal_number in enumerate([signal.SIGHUP] * 5 + [signal.SIGQUIT, signal.SIGUSR1]):
            with self.subTest(attempt=attempt, signal=signal_number.name):
                probed.unlink(missing_ok=True)
                self.stop_in_the_trial(signal_number, self.dir / f"stage-held-{attempt}", probed.exists, env)

    def test_anything_but_a_file_at_the_build_folders_lock_is_refused_before_anything_is_written(self):
        # The install opens its lock for writing: where it follows a link, it truncates or makes the
        # link's target; a FIFO waits for a reader that never comes.
        lock = pathlib.Path(ARGS.build_dir, "install.lock")
        target = self.dir / "lock-target"
        nowhere = self.dir / "nowhere"
        for name, make in [("FIFO", os.mkfifo), ("link to a file", lambda at: at.symlink_to(target)),
                           ("dangling link", lambda at: at.symlink_to(nowhere)), ("folder", os.mkdir)]:
            with self.subTest(name):
                target.write_text("not the install's")
                stage = self.dir / ("stage-lock-" + name.replace(" ", "-"))
                lock.unlink(missing_ok=True)
                make(lock)
                manifest().unlink(missing_ok=True)
                try:
                    result = subprocess.run(["cmake", "--install", ARGS.build_dir], capture_output=True, text=True,
                                            env=dict(os.environ, DESTDIR=str(stage)), timeout=REFUSAL_TIMEOUT)
                except subprocess.TimeoutExpired:
                    self.fail(f"the install was not refused within {REFUSAL_TIMEOUT} s")
                finally:
                    if lock.is_dir() and not lock.is_symlink():
                        lock.rmdir()
                    else:
                        lock.unlink()
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                said = " ".join(result.stderr.split())
                self.assertIn(f"nothing was written: {lock}, the lock of installs from the build folder", said)
                self.assertIn("is not a regular file", said)
                self.assertFalse(stage.exists())
                self.assertFalse(manifest().exists())
                self.assertEqual(target.read_text(), "not the install's")
                self.assertFalse(nowhere.exists())

    @unittest.skipUnless(os.geteuid() == 0, "mounting a file system needs root")
    def test_a_read_only_or_full_application_folder_is_refused_before_anything_is_written(self):
        # A file system of its own at /opt/qvprint, in a mount namespace of the test's own: read-only,
        # with less room than what goes there, or with fewer file entries (its root takes one).
        going = sum(p.stat().st_size for p in staged(ARGS.app_dir).rglob("*") if p.is_file() and not p.is_symlink())
        entries = sum(1 for _ in staged(ARGS.app_dir).rglob("*"))
        if going < 256 * 1024 or entries < 4:
            self.skipTest(f"only {going} bytes in {entries} entries go to {ARGS.app_dir}")
        for options, said in [("ro", "{} cannot be written"), (f"size={going // 2048}k", "Not enough room in {}"),
                              (f"nr_inodes={entries // 2 + 1}", "Not enough file entries (inodes) in {}")]:
            with self.subTest(options):
                stage = self.dir / ("stage-mounted-" + options.partition("=")[0])
                mount = staged_with_root(stage, ARGS.app_dir)
                mount.mkdir(parents=True)
                before = tree_of(stage)
                manifest().unlink(missing_ok=True)
                script = (f'mount -t tmpfs -o {options} tmpfs "{mount}" && '
                          f'{{ DESTDIR="{stage}" cmake --install "{ARGS.build_dir}"; rc=$?; '
                          f'echo "== left"; find "{mount}" -mindepth 1; exit $rc; }}')
                result = run("unshare", "-m", "--propagation", "private", "bash", "-c", script, check=False)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(said.format(mount), result.stderr)
                self.assertEqual(result.stdout.split("== left\n", 1)[-1], "", result.stdout)
                self.assertRefusedWhole(result, stage, before, str(mount))

    def test_the_readme_undoes_an_install_stopped_half_way(self):
        # Stopped at the settings file, after the libraries, the filter and the driver went: killed,
        # or (root only) its file system filled meanwhile, in a mount namespace of the test's own.
        # The stop comes through the `id` the install runs there, once something has been written.
        prefix = str(pathlib.Path(ARGS.libdir).parent)
        size = sum(p.stat().st_size for p in STAGE.rglob("*") if p.is_file() and not p.is_symlink())
        cases = [("killed", "kill -KILL \"$PPID\"", 137)]
        if os.geteuid() == 0:
            cases.append(("disk filled", "dd if=/dev/zero of=\"$STAGE/filler\" bs=64k 2>/dev/null", 1))
        for case, stop, status in cases:
            with self.subTest(case):
                name = case.replace(" ", "-")
                stage = self.dir / f"stage-stopped-{name}"
                stage.mkdir()
                tools = self.dir / f"tools-{name}"
                tools.mkdir()
                (tools / "id").write_text(f'#!/bin/sh\nSTAGE="{stage}"\n'
                                          'if [ -n "$(find "$STAGE" ! -type d | head -n 1)" ] && [ ! -e "$STAGE/filler" ]\n'
                                          f'then {stop}\nfi\nexec /usr/bin/id "$@"\n')
                (tools / "id").chmod(0o755)
                manifest().unlink(missing_ok=True)
                # Room for the install when it is checked, none once it has begun.
                mount = f'mount -t tmpfs -o size={size * 2 // 1024 + 1024}k tmpfs "{stage}"' if case != "killed" else "true"
                script = "\n".join([
                    mount,
                    f'PATH="{tools}:$PATH" DESTDIR="{stage}" cmake --install "{ARGS.build_dir}"; echo "== install $?"',
                    f'echo "== written"; find "{stage}" ! -type d ! -name filler -printf "/%P\\n"',
                    "set -e",
                    self.readme_undo_script(stage, prefix),
                    f'rm -f "{stage}/filler"',
                    f'echo "== left"; find "{stage}" ! -type d -printf "/%P\\n"',
                    f'echo "== folders"; find "{stage}" -mindepth 1 -type d -printf "/%P\\n"'])
                namespace = ["unshare", "-m", "--propagation", "private"] if case != "killed" else []
                result = run(*namespace, "bash", "-c", script, check=False)
                out = result.stdout + result.stderr
                self.assertIn(f"== install {status}\n", out)
                self.assertEqual(result.returncode, 0, out)
                written = result.stdout.split("== written\n", 1)[1].split("== ", 1)[0].splitlines()
                self.assertIn(f"{ARGS.serverbin}/filter/qmvmon", written, out)
                self.assertNotIn(f"{ARGS.app_dir}/data/config.json", written, out)
                left, folders = result.stdout.split("== left\n", 1)[1].split("== folders\n")
                self.assertEqual(left, "", out)
                # Every folder left is one this system has: the install made none of them.
                self.assertEqual([f for f in folders.splitlines() if not os.path.isdir(f)], [], out)

    def readme_undo_script(self, stage, prefix):
        """The README's commands that undo an install with prefix, as they act on the staged tree
        (DIR): the staged install's command for the manifest, and each path the others name taken in it."""
        blocks = [block for block in readme_code_blocks() if "install_manifest.txt" in block]
        self.assertEqual(len(blocks), 3)
        block = blocks[0] if prefix == "/usr" else blocks[1]
        lines = []
        for line in block.splitlines():
            words = line.replace("sudo ", "").replace("PREFIX", prefix).split(" ")
            if words[0] == "groupdel":
                continue  # a staged install makes no group
            if "install_manifest.txt" in line:
                lines.append(blocks[2].replace("DIR", str(stage))
                             .replace("build-install/install_manifest.txt", f'"{manifest()}"'))
                continue
            lines.append(" ".join(f'"{stage}{w}"' if w.startswith("/") else w for w in words))
        return "\n".join(lines)


def readme_queue_recipes():
    """The README's commands that make a queue with the installed driver: the one after an install
    with the /usr prefix, and the one after an install with any other."""
    recipes = [block for block in readme_code_blocks() if block.startswith("lpadmin -p NAME")]
    if len(recipes) != 2:
        raise AssertionError(f"the README has {len(recipes)} queue recipes, not one for /usr and one for the rest")
    return {"/usr": recipes[0].replace("\\\n", " "), "other": recipes[1].replace("\\\n", " ")}


@unittest.skipUnless(os.geteuid() == 0, "mounting the staged tree in place needs root")
class InstallLockTest(unittest.TestCase):
    """The install's lock on its own, before anything else of an install."""

    def test_a_lock_the_installing_user_may_not_write_is_refused_by_its_own_path(self):
        # file(LOCK) takes the lock through the helper's descriptor; a lock it could not write was
        # refused naming that descriptor's /proc path. Root writes any file: the install runs as
        # nobody then.
        folder = work_folder(type(self), "qv-install-lock-")
        lock = folder / "install.lock"
        lock.write_text("")
        lock.chmod(0o444)
        as_user = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"] if os.geteuid() == 0 else []
        result = subprocess.run([*as_user, "cmake", f"-DQV_BUILD_DIR={folder}", "-P",
                                 str(REPO / "cmake" / "QvInstallLock.cmake")], capture_output=True, text=True,
                                env=dict(os.environ, DESTDIR=str(folder / "stage")), timeout=REFUSAL_TIMEOUT)
        said = " ".join(result.stderr.split())
        self.assertEqual(result.returncode, 1, said)
        self.assertIn(f"nothing was written: it could not take its lock {lock}: Permission denied", said)
        self.assertNotIn("/proc/", said)
        self.assertEqual(lock.read_text(), "")


class InstalledDriverTest(unittest.TestCase):
    """The driver is where cupsd's driver list finds it, beside another install's: two installs, one
    with the /usr prefix and one with a prefix of its own, laid over the system's folders in a mount
    namespace of the test's own; a private cupsd there lists both PPDs (lpinfo -m), and each of the
    README's queue recipes makes one queue, with the PPD of the install it is for."""

    def test_the_readme_queue_recipes_work_beside_another_install(self):
        if "\toverlay\n" not in pathlib.Path("/proc/filesystems").read_text():
            self.skipTest("the kernel has no overlay file system")
        folder = work_folder(type(self), "qv-install-driver-")
        stages = []
        for kind, prefix in [("/usr", "/usr"), ("other", "/opt/qvprint-driver")]:
            stage = folder / ("stage" + prefix.replace("/", "-"))
            run("cmake", "--install", ARGS.build_dir, "--prefix", prefix, env=dict(os.environ, DESTDIR=str(stage)))
            # Which install's driver a queue was made with.
            for ppd in stage.rglob("qmvprint.ppd"):
                ppd.write_text(ppd.read_text().replace("*NickName: \"", f"*NickName: \"{kind} "))
            stages.append(stage)
        cups = folder / "cups"
        # Each staged top folder overlays the system's (read-only, in this namespace only).
        tops = sorted({top.name for stage in stages for top in stage.iterdir() if pathlib.Path("/", top.name).is_dir()})
        mounts = " && ".join(
            'mount -t overlay overlay -o "lowerdir={}:/{}" "/{}"'.format(
                ":".join(str(stage / top) for stage in stages if (stage / top).is_dir()), top, top) for top in tops)
        recipes = readme_queue_recipes()
        queues = " && ".join(f'echo "== queue {kind}" && '
                             + recipes[kind].replace("NAME", f"q{index}").replace("PRINTER", "127.0.0.1")
                             for index, kind in enumerate(["/usr", "other"]))
        script = (f'{mounts} && bash "{SANDBOX}" start "{cups}" && trap \'bash "{SANDBOX}" stop "{cups}"\' EXIT && '
                  f'eval "$(bash "{SANDBOX}" env "{cups}")" && export HOME="{cups}/home" && '
                  f'echo "== models" && lpinfo -m && {queues} && lpstat -p q0 q1')
        result = run("unshare", "-m", "--propagation", "private", "bash", "-c", script, check=False)
        out = result.stdout + result.stderr
        models = out.split("== models", 1)[-1].split("== queue", 1)[0]
        self.assertEqual(len(re.findall(r"(?m)^\S*qmvprint\.ppd ", models)), 2, out)
        self.assertEqual(result.returncode, 0, out)
        nickname = re.search(r'^\*NickName: *"(.*)"', (REPO / "filter" / "ppd" / "qmvprint.ppd").read_text(), re.M)
        for index, kind in enumerate(["/usr", "other"]):
            with self.subTest(kind):
                self.assertIn(f'*NickName: "{kind} {nickname.group(1)}"', (cups / "conf" / "ppd" / f"q{index}.ppd").read_text())


def configure_aside(folder, *options):
    """A build folder of the sources with the test build's compilers, configured with options."""
    build = folder / "build"
    run("cmake", "-S", REPO, "-B", build, "-G", ARGS.generator, f"-DCMAKE_CXX_COMPILER={ARGS.cxx}",
        f"-DCMAKE_C_COMPILER={ARGS.cc}", "-DQV_BUILD_BENCHMARKS=OFF", "-DQV_BUILD_FUZZERS=OFF", *options)
    return build


# A build whose Quintrel takes a stand-in printer (QV_USB_STANDIN=ON) is refused whole: the install
# stops before its first file.
class StandInInstallTest(unittest.TestCase):
    def test_the_install_of_a_stand_in_build_writes_nothing(self):
        folder = work_folder(type(self), "qv-standin-install-")
        build = configure_aside(folder, "-DQV_BUILD_TESTS=ON", "-DQV_USB_STANDIN=ON")
        stage = folder / "stage"
        stage.mkdir()
        refused = run("cmake", "--install", build, env=dict(os.environ, DESTDIR=str(stage)), check=False)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("QV_USB_STANDIN=ON", refused.stderr)
        self.assertIn("nothing was written", refused.stderr)
        self.assertEqual(list(stage.iterdir()), [])


# A build configured for /usr and installed with another prefix: the JNI link goes where the README
# says for the prefix the install runs with, not where the configuration's prefix would put it. Only
# libpelloran is built, and only its folder's install rules run.
class JniLinkPrefixTest(unittest.TestCase):
    def test_the_jni_link_follows_the_prefix_of_the_install(self):
        folder = work_folder(type(self), "qv-jni-install-")
        build = configure_aside(folder, "-DCMAKE_INSTALL_PREFIX=/usr", "-DQV_BUILD_TESTS=OFF")
        run("cmake", "--build", build, "--target", "pelloran")
        libdir = re.search(r"^CMAKE_INSTALL_LIBDIR:PATH=(.*)$", (build / "CMakeCache.txt").read_text(), re.M).group(1)
        for prefix, jni in [("/usr/local", "/usr/lib/jni"), ("/opt/qvprint-sdk", "/usr/lib/jni"),
                            ("/usr", f"/usr/{libdir}/jni")]:
            with self.subTest(prefix=prefix):
                stage = folder / ("stage" + prefix.replace("/", "-"))
                run("cmake", f"-DCMAKE_INSTALL_PREFIX={prefix}", "-P", build / "cipher" / "cmake_install.cmake",
                    env=dict(os.environ, DESTDIR=str(stage)))
                link = stage / jni.lstrip("/") / "libpelloran.so"
                self.assertTrue(link.is_symlink(), f"no {jni}/libpelloran.so in {sorted(stage.rglob('jni'))}")
                library = stage / prefix.lstrip("/") / libdir / f"libpelloran.so.{ARGS.version}"
                self.assertEqual(link.resolve(), library.resolve())
                if prefix != "/usr":
                    self.assertEqual(list((stage / prefix.lstrip("/")).rglob("jni")), [])
        with self.subTest("a relative folder given without a type"):
            # Taken relative to the prefix, never to the folder cmake was started from.
            started_in = folder / "started-in"
            started_in.mkdir()
            run("cmake", "-DQV_JNI_DIR=lib/jni", build, cwd=started_in)
            stage = folder / "stage-relative"
            run("cmake", "-DCMAKE_INSTALL_PREFIX=/opt/qvprint-sdk", "-P", build / "cipher" / "cmake_install.cmake",
                env=dict(os.environ, DESTDIR=str(stage)))
            link = stage / "opt/qvprint-sdk/lib/jni/libpelloran.so"
            self.assertTrue(link.is_symlink(), f"no /opt/qvprint-sdk/lib/jni/libpelloran.so in {sorted(stage.rglob('jni'))}")
            self.assertEqual(link.resolve(), (stage / "opt/qvprint-sdk" / libdir / f"libpelloran.so.{ARGS.version}").resolve())
            self.assertEqual(list(started_in.iterdir()), [])


# Each folder setting honoured as given, also where it equals a folder the prefix would choose, on
# the rules whose folder is decided at install time (tests/install/folders: nothing to build). Only
# a build folder configured when the settings had defaults of their own, still holding that default
# under its old description, has it taken for "chosen by the prefix".
class FolderSettingTest(unittest.TestCase):
    def installed(self, folder, configure, prefix, old_description=None):
        """Where the JNI link and the PPD went, installed with prefix from a build configured with the
        options configure (then, with old_description, that setting's description made the old one)."""
        # One build folder per configured prefix, its settings cleared for each case.
        build = folder / ("build" + configure[0].partition("=")[2].replace("/", "-"))
        run("cmake", "-S", REPO / "tests" / "install" / "folders", "-B", build, "-G", ARGS.generator,
            f"-DCMAKE_C_COMPILER={ARGS.cc}", "-UQV_JNI_DIR", "-UQV_PPD_DIR", *configure)
        if old_description:
            setting, description = old_description
            cache = build / "CMakeCache.txt"
            text = cache.read_text()
            described = re.compile(rf"(?:^//.*\n)+(?={setting}:)", re.M)
            self.assertRegex(text, described)
            cache.write_text(described.sub(f"//{description}\n", text))
            run("cmake", build)
        stage = folder / "stage"
        shutil.rmtree(stage, ignore_errors=True)
        run("cmake", "--install", build, "--prefix", prefix, env=dict(os.environ, DESTDIR=str(stage)))
        # The link's target is not installed: os.walk, which lists it all the same.
        found = [("/" + os.path.relpath(top, stage), name) for top, _, names in os.walk(stage) for name in names]
        link = [top for top, name in found if name == "libpelloran.so"]
        ppd = [top for top, name in found if name == "qmvprint.ppd"]
        libdir = re.search(r"^CMAKE_INSTALL_LIBDIR:PATH=(.*)$", (build / "CMakeCache.txt").read_text(), re.M).group(1)
        return link, ppd, libdir

    def test_every_folder_setting_is_honoured_as_given(self):
        folder = work_folder(type(self), "qv-folder-settings-")
        multiarch = self.installed(folder, ["-DCMAKE_INSTALL_PREFIX=/usr"], "/usr")[2]
        jni_description = "Folder of the link to libpelloran for Java clients"
        cases = [
            # configured with, installed with, JNI folder, PPD folder
            (["-DCMAKE_INSTALL_PREFIX=/usr", "-DQV_JNI_DIR=/usr/lib/jni"], "/usr", "/usr/lib/jni",
             "/usr/share/ppd/qvprint"),
            (["-DCMAKE_INSTALL_PREFIX=/usr/local", "-DQV_JNI_DIR=lib/jni"], "/usr/local", "/usr/local/lib/jni",
             "/usr/local/share/ppd/qvprint"),
            (["-DCMAKE_INSTALL_PREFIX=/usr/local", "-DQV_PPD_DIR=share/ppd/qvprint"], "/opt/qvprint-sdk",
             "/usr/lib/jni", "/opt/qvprint-sdk/share/ppd/qvprint"),
            (["-DCMAKE_INSTALL_PREFIX=/usr", "-DQV_PPD_DIR:PATH=/usr/local/share/ppd/qvprint",
              f"-DQV_JNI_DIR:PATH={multiarch}/jni"], "/opt/qvprint-sdk", f"/opt/qvprint-sdk/{multiarch}/jni",
             "/usr/local/share/ppd/qvprint"),
            (["-DCMAKE_INSTALL_PREFIX=/usr"], "/usr", f"/usr/{multiarch}/jni", "/usr/share/ppd/qvprint"),
        ]
        for configure, prefix, jni, ppd in cases:
            with self.subTest(configure=configure, prefix=prefix):
                self.assertEqual(self.installed(folder, configure, prefix)[:2], ([jni], [ppd]))
        with self.subTest("an old build folder's default"):
            self.assertEqual(self.installed(folder, ["-DCMAKE_INSTALL_PREFIX=/usr", f"-DQV_JNI_DIR={multiarch}/jni"],
                                            "/opt/qvprint-sdk", ("QV_JNI_DIR", jni_description))[0],
                             ["/usr/lib/jni"])


@unittest.skipUnless(os.geteuid() == 0, "cupsd runs filters as another user only when started as root")
class InstalledQueueTest(unittest.TestCase):
    """Printing through a private cupsd with what the install staged."""

    @classmethod
    def setUpClass(cls):
        cls.dir = work_folder(cls, "qv-install-cups-")
        cls.stage = cls.dir / "stage"
        run("cmake", "--install", ARGS.build_dir, env=dict(os.environ, DESTDIR=str(cls.stage)))
        cls.conf = cls.stage / ARGS.confdir.lstrip("/") / "qmvmon.conf"
        cls.conf.write_text(cls.conf.read_text().replace(SYSTEM_KEY, SITE_KEY))
        wrapper = cls.dir / "qmvmon-installed"
        wrapper.write_text(WRAPPER.format(conf=cls.conf,
                                          qmvmon=cls.stage / ARGS.serverbin.lstrip("/") / "filter" / "qmvmon"))
        wrapper.chmod(0o755)

        cls.cups = cls.dir / "cups"
        models = cls.stage / ARGS.ppddir.lstrip("/") / ".."
        run("bash", SANDBOX, "start", cls.cups, "--filter", wrapper, "--model-dir", models)
        cls.addClassCleanup(run, "bash", SANDBOX, "stop", cls.cups, check=False)
        cls.env = dict(os.environ, CUPS_SERVER=str(cls.cups / "cupsd.sock"), HOME=str(cls.cups / "home"))

        cls.output = cls.dir / "printer"
        cls.printer_log = open(cls.dir / "printer.log", "wb")
        cls.addClassCleanup(cls.printer_log.close)
        cls.printer = None
        cls.addClassCleanup(cls.stop_printer)
        # An address reserved as every other test's printer reserves one, so that no test started
        # beside this one picks it too; on another when something outside the tests took it.
        for _ in range(5):
            address = loopback.free_address()
            if cls.start_printer(address):
                break
            loopback.release(address)
        else:
            raise AssertionError(f"printer-sim did not start:\n{(cls.dir / 'printer.log').read_text()}")

        models = run("lpinfo", "-m", env=cls.env).stdout
        match = re.search(r"^(\S*qmvprint\.ppd) ", models, re.M)
        if not match:
            raise AssertionError(f"the installed PPD is not among cupsd's models:\n{models}")
        cls.queue = "installed"
        run("lpadmin", "-p", cls.queue, "-E", "-v", f"socket://{cls.address}:9100/?snmp=false",
            "-m", match.group(1), "-o", "printer-is-shared=false", env=cls.env)
        cls.document = cls.dir / "letter.pdf"
        cls.document.write_bytes(minimal_pdf())
        cls.document.chmod(0o644)

    @classmethod
    def start_printer(cls, address):
        ready = cls.dir / "printer.ready"
        ready.unlink(missing_ok=True)
        cls.address = address
        cls.printer = subprocess.Popen([ARGS.printer_sim, "--address", address, "--output", cls.output,
                                        "--ready-file", ready, "--builtin-key", SITE_KEY],
                                       stdout=cls.printer_log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while not ready.exists() and cls.printer.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        if ready.exists():
            return True
        cls.stop_printer()
        return False

    @classmethod
    def stop_printer(cls):
        if cls.printer is not None and cls.printer.poll() is None:
            cls.printer.send_signal(signal.SIGTERM)
            try:
                cls.printer.wait(timeout=10)
            except subprocess.TimeoutExpired:
                cls.printer.kill()
                cls.printer.wait()

    def print_document(self):
        out = run("lp", "-d", self.queue, self.document, env=self.env).stdout
        job = re.search(r"request id is \S+-(\d+)", out).group(1)
        state = run("bash", SANDBOX, "wait-job", self.cups, job, str(JOB_TIMEOUT), check=False).stdout.strip()
        return job, state

    def log(self):
        return (self.cups / "log" / "error_log").read_text(errors="replace")

    def test_a_queue_from_the_installed_ppd_prints_with_the_sites_key(self):
        self.assertEqual(pwd.getpwuid(self.conf.stat().st_uid).pw_name, "root")
        self.assertEqual(mode(self.conf), 0o640)
        job, state = self.print_document()
        self.assertTrue(state.startswith("completed"), f"job {job}: {state}\n{self.log()[-6000:]}")
        calls = (self.output / "calls.jsonl").read_text()
        self.assertIn('"finishJobData"', calls)
        self.assertTrue(list(self.output.glob("job-*.prn")))
        self.assertNotIn(SITE_KEY, self.log())

    def test_settings_the_filter_user_cannot_read_fail_the_job_and_say_why(self):
        calls = self.output / "calls.jsonl"
        before = calls.read_text() if calls.exists() else ""
        os.chmod(self.conf, 0o600)
        try:
            job, state = self.print_document()
        finally:
            os.chmod(self.conf, 0o640)
        self.assertTrue(state.startswith("processing-stopped") or state.startswith("aborted"), state)
        lines = [line for line in self.log().splitlines() if f"[Job {job}]" in line]
        cause = f"job failed, settings file {self.conf}: cannot be read: Permission denied"
        self.assertEqual(sum(line.endswith(cause) for line in lines), 1, "\n".join(lines[-30:]))
        # The filter's last line is the queue's message that lpstat and the print dialogs show.
        self.assertIn(cause, run("lpstat", "-l", "-p", self.queue, env=self.env).stdout)
        # The printer never heard of the job.
        self.assertEqual(calls.read_text() if calls.exists() else "", before)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ["build-dir", "version", "libdir", "includedir", "jnidir", "serverbin", "ppddir", "confdir",
                   "filter-group", "printer-sim", "cxx", "cc", "generator"]:
        parser.add_argument(f"--{option}", required=True)
    parser.add_argument("--sanitizer-flags", default="")
    parser.add_argument("--relative-libdir", required=True)
    parser.add_argument("--jni-dir-setting", default="")
    parser.add_argument("--app-dir", default="/opt/qvprint")
    ARGS, rest = parser.parse_known_args()
    unittest_main([sys.argv[0], *rest])
