#!/usr/bin/env python3
"""Writes the small seed corpora under fuzz/corpus/ (committed; run again only to change them)."""
import io
import os
import warnings
import zipfile

warnings.simplefilter("ignore")  # the "mixed" archive holds one name twice on purpose

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def put(target, name, data):
    folder = os.path.join(root, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def pkcs7(data):
    n = 16 - len(data) % 16
    return data + bytes([n]) * n


def archive(entries, zip64=False):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", allowZip64=True) as z:
        for name, content, method in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = method
            with z.open(info, "w", force_zip64=zip64) as f:
                f.write(content)
    return buf.getvalue()


script = b"param([string]$Paths = '')\r\nWrite-Output 'hello'\r\n" * 3
archives = {
    "stored": archive([("delete-items.ps1", script, zipfile.ZIP_STORED)]),
    "deflate": archive([("discover-tolvan.ps1", script, zipfile.ZIP_DEFLATED)]),
    "bzip2": archive([("logo.svg", b"<svg/>" * 20, zipfile.ZIP_BZIP2)]),
    "zip64": archive([("a", b"abc", zipfile.ZIP_STORED), ("b", script, zipfile.ZIP_DEFLATED)], zip64=True),
    "mixed": archive([("scripts\\run.ps1", b"nested", zipfile.ZIP_STORED),
                      ("a", b"first", zipfile.ZIP_DEFLATED),
                      ("a", b"second", zipfile.ZIP_BZIP2)]),
    "empty": archive([]),
}
for name, data in archives.items():
    put("fuzz_pack_archive", name, pkcs7(data))
    put("fuzz_pack_encrypted", name, pkcs7(data))
put("fuzz_pack_archive", "full-padding-block", bytes([16]) * 16)

outputs = [
    '{"Name":"TOLVAN","Publisher":true,"UninstallString":"C:\\\\u.exe /S","QuietUninstallString":null,'
    '"InstallLocation":"C:\\\\Program Files\\\\Tolvan","RegistryKey":"HKLM\\\\x","IdentifyingNumber":"TOLVAN"}\n',
    "\r\n  \n",
    "\ufeff{}",
    "\u2003{\"UninstallString\":null}\u2028",
    "[]",
    "null",
    "WARNING: x\n{}",
    "{} {}",
    "{\"Publisher\":\"Quellmark\"}",
    "[[[[[[[[[[{}]]]]]]]]]]",
    "TOLVAN is not registered\n",
    "\ufeffTOLVAN is not registered\r\n",
    "Wine's PowerShell is a stub\n",
]
for i, text in enumerate(outputs):
    put("fuzz_discovery", "utf8-%d" % i, b"\x00" + text.encode("utf-8"))
    put("fuzz_discovery", "utf16-%d" % i, b"\x01" + text.encode("utf-16-le"))

messages = [
    "Use the link below.\n\n[https://www.quellmark.com/en/downloads/](https://www.quellmark.com/en/downloads/)",
    "A [one](1) b [two](2) c",
    "[a]b](t)",
    "[a\nb](t) [a](t\u2029) [x](y)z)",
    "[text]()",
]
for i, text in enumerate(messages):
    put("fuzz_linkruns", "message-%d" % i, text.encode("utf-16-le"))

argument_lists = [
    ["-NoProfile", "-ExecutionPolicy", "Bypass", "-File", "C:\\Users\\Ann Marie\\temp_1.ps1"],
    ["-UninstallString", ""],
    ["-UninstallString", "\"C:\\Program Files\\Q\\unins000.exe\" /SILENT"],
    ["-Paths", "@('C:\\Users\\o''brien\\My Folder','C:\\b c\\')"],
    ["a\\\\\"b", "C:\\My Dir\\", "\t", "\u00e9"],
]
for i, args in enumerate(argument_lists):
    put("fuzz_cmdline", "args-%d" % i, "\x00".join(args).encode("utf-16-le"))
