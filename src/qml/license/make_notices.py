#!/usr/bin/env python3
"""Writes the two documents the settings page opens, beside the executable:

  <exe dir>/../Resources/license/open_source_notice.txt
      every Debian package whose libraries the executable links (as the
      dynamic loader resolves them) or whose QML modules and plug-ins it loads,
      with version, libraries, licences and copyright holders, taken from the
      package's own copyright file; then the full texts of the common licences
      they name.
  <exe dir>/../Resources/license/LegalNotice.txt
      the product's legal notice, from its template.

Each file is written to a temporary name and renamed into place.
"""
import argparse
import os
import re
import subprocess
import sys

COMMON_LICENSES = "/usr/share/common-licenses"
# Short licence names of copyright files -> the text under common-licenses.
COMMON_TEXTS = [
    (re.compile(r"^LGPL-2(\.0|\.1)?(\+|$| )", re.I), "LGPL-2.1"),
    (re.compile(r"^LGPL-3", re.I), "LGPL-3"),
    (re.compile(r"^GPL-2", re.I), "GPL-2"),
    (re.compile(r"^GPL-3", re.I), "GPL-3"),
    (re.compile(r"^Apache-2", re.I), "Apache-2.0"),
    (re.compile(r"^MPL-2", re.I), "MPL-2.0"),
    (re.compile(r"^Artistic", re.I), "Artistic"),
]


def run(args):
    return subprocess.run(args, check=False, capture_output=True, text=True).stdout


def linked_libraries(exe):
    libs = []
    for line in run(["ldd", exe]).splitlines():
        m = re.match(r"\s*(\S+)\s+=>\s+(/\S+)", line)
        if m:
            libs.append((m.group(1), m.group(2)))
        else:
            m = re.match(r"\s*(/\S+)\s+\(", line)
            if m:
                libs.append((os.path.basename(m.group(1)), m.group(1)))
    return libs


def path_variants(path):
    """The names dpkg may know a library by: as given, resolved, and with or
    without the /usr prefix of a merged file system."""
    out = []
    for p in (path, os.path.realpath(path)):
        for q in (p, "/usr" + p if p.startswith("/lib") else p[4:] if p.startswith("/usr/lib") else p):
            if q not in out:
                out.append(q)
    return out


def owning_packages(paths):
    """path -> owning package, asking dpkg once for all of them."""
    variants = {p: path_variants(p) for p in paths}
    every = sorted({v for vs in variants.values() for v in vs})
    owner_of = {}
    for line in run(["dpkg", "-S"] + every).splitlines():
        if ": " not in line:
            continue
        pkgs, path = line.split(": ", 1)
        owner_of.setdefault(path.strip(), pkgs.split(",")[0].strip().split(":")[0])
    return {p: next((owner_of[v] for v in vs if v in owner_of), None) for p, vs in variants.items()}


def package_facts(pkgs):
    """package -> version, source package and homepage, in one dpkg query."""
    out = {}
    fmt = "${Package}\t${Version}\t${source:Package}\t${Homepage}\t${db:Status-Abbrev}\n"
    for line in run(["dpkg-query", "-W", "-f=" + fmt] + list(pkgs)).splitlines():
        parts = line.split("\t")
        if len(parts) != 5 or not parts[4].startswith("ii"):
            continue
        out[parts[0]] = {"version": parts[1], "source": parts[2] or parts[0], "homepage": parts[3]}
    return out


def parse_copyright(path):
    """Licence names and copyright lines of a Debian copyright file."""
    licences, holders = [], []
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return licences, holders, None
    field = None
    for line in text.splitlines():
        if not line.strip():
            field = None
            continue
        if line[0] in " \t":
            if field == "copyright":
                value = line.strip()
                if value and value != "." and value not in holders:
                    holders.append(value)
            continue
        name, _, value = line.partition(":")
        field = name.strip().lower()
        value = value.strip()
        if field == "license" and value and value not in licences:
            licences.append(value)
        elif field == "copyright" and value and value not in holders:
            holders.append(value)
    return licences, holders, text


def write_atomically(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--runtime-packages", required=True)
    ap.add_argument("--legal-template", required=True)
    ap.add_argument("--version", required=True)
    args = ap.parse_args()

    out_dir = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(args.exe)), "..", "Resources", "license"))
    os.makedirs(out_dir, exist_ok=True)

    # package -> libraries it gives the executable
    packages = {}
    libraries = linked_libraries(args.exe)
    owners = owning_packages([path for _, path in libraries])
    for soname, path in libraries:
        pkg = owners.get(path)
        if pkg is None:
            print("notice: no Debian package owns %s" % path, file=sys.stderr)
            continue
        packages.setdefault(pkg, []).append(soname)
    with open(args.runtime_packages, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                packages.setdefault(line, [])

    # Grouped by source package: one entry per upstream project.
    sources = {}
    all_facts = package_facts(sorted(packages))
    for pkg in sorted(packages):
        facts = all_facts.get(pkg)
        if facts is None:
            print("notice: package %s is not installed" % pkg, file=sys.stderr)
            continue
        entry = sources.setdefault(facts["source"], {"packages": [], "libs": [], "version": facts["version"],
                                                     "homepage": facts["homepage"], "licences": [], "holders": [],
                                                     "copyright": None})
        entry["packages"].append(pkg)
        entry["libs"].extend(packages[pkg])
        if not entry["homepage"]:
            entry["homepage"] = facts["homepage"]
        copyright_file = "/usr/share/doc/%s/copyright" % pkg
        licences, holders, text = parse_copyright(copyright_file)
        for value in licences:
            if value not in entry["licences"]:
                entry["licences"].append(value)
        for value in holders:
            if value not in entry["holders"]:
                entry["holders"].append(value)
        if entry["copyright"] is None and text is not None:
            entry["copyright"] = copyright_file

    lines = [
        "Corvana Veyra Controller %s" % args.version,
        "Open-source notice",
        "",
        "The application uses the following open-source software. Each entry names",
        "the project, the version in use, the libraries or modules of it that the",
        "application loads, the licences under which it is distributed and its",
        "copyright holders, as its distribution's copyright file states them.",
        "The texts of the common licences follow the list.",
        "",
    ]
    used_texts = set()
    for source in sorted(sources, key=str.lower):
        e = sources[source]
        lines.append("=" * 78)
        lines.append(source)
        lines.append("  Version:   %s" % e["version"])
        if e["homepage"]:
            lines.append("  Homepage:  %s" % e["homepage"])
        lines.append("  Packages:  %s" % ", ".join(e["packages"]))
        if e["libs"]:
            lines.append("  Libraries: %s" % ", ".join(sorted(set(e["libs"]))))
        lines.append("  Licences:  %s" % ("; ".join(e["licences"]) if e["licences"]
                                          else "see the copyright text below"))
        for value in e["licences"]:
            for pattern, text_name in COMMON_TEXTS:
                if pattern.search(value):
                    used_texts.add(text_name)
        if e["holders"]:
            lines.append("  Copyright:")
            for holder in e["holders"]:
                lines.append("    " + holder)
        elif e["copyright"]:
            # Not in the machine-readable form: the file as it stands.
            lines.append("  Copyright text:")
            with open(e["copyright"], encoding="utf-8", errors="replace") as f:
                for line in f.read().splitlines():
                    lines.append("    " + line)
        lines.append("")
    for text_name in sorted(used_texts):
        path = os.path.join(COMMON_LICENSES, text_name)
        if not os.path.exists(path):
            continue
        lines.append("=" * 78)
        lines.append("Licence text: %s" % text_name)
        lines.append("")
        with open(path, encoding="utf-8", errors="replace") as f:
            lines.append(f.read().rstrip())
        lines.append("")
    write_atomically(os.path.join(out_dir, "open_source_notice.txt"), "\n".join(lines) + "\n")

    with open(args.legal_template, encoding="utf-8") as f:
        legal = f.read().replace("@VEYRA_LEGAL_VERSION@", args.version)
    write_atomically(os.path.join(out_dir, "LegalNotice.txt"), legal)
    return 0


if __name__ == "__main__":
    sys.exit(main())
