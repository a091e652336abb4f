#!/usr/bin/env python3
"""PAdES through the signing library's exported JVOPDF_ interface (`bench_pades`) against pdfsig
(poppler) on a PDF of about 100 MB (the one bench/pdf_doc.py makes: 100 pages, each an
uncompressed image of random bytes):

- signing: an invisible PAdES-BES signature (SHA-256, RSA 2048 key from a PKCS#12 file in memory)
  through JVOPDF_OpenFile + JVOPDF_SignToFile, against `pdfsig -add-signature` with the same key
  in an NSS database; goals: at most 0.5 x pdfsig's time and 1.5 x its peak memory;
- verification: our signed file through JVOPDF_SetTrustedCerts + JVOPDF_OpenFile + JVOPDF_Verify
  (no revocation checking), against `pdfsig` on the same file with the same NSS database; goal:
  at most 1.0 x pdfsig's time;
- verification of many signatures: a document of 200 pages (bench/pdf_doc.py's many-page file)
  signed 20 times by us (20 revisions), verified the same way against `pdfsig`; goal: at most
  1.0 x pdfsig's time. Every signature must be valid on both sides.

    bench/pades_sign.py [big] [many]      (default: both: the 100 MB rows and the many-signature row)

Both signatures are checked with pdfsig, and both verifications must find the signature valid.
Every side runs on one core (the idlest when the script starts, or JVO_BENCH_CORE), the machine's
load printed before and after. Runs RUNS paired rounds (default 9) per operation and prints
medians, spreads, median peak memories and the medians of the rounds' ratios library / pdfsig,
on which the time goals are. Builds bench_pades in build/bench (Release, no
sanitizers; JVO_BENCH_BUILD names another folder). Peak memory needs /usr/bin/time (Debian
package "time"); the NSS database needs certutil and pk12util (libnss3-tools).
"""
import os
import subprocess
import sys
import tempfile

from cms_sign import RUNS, build, core, load_after, paired, ratio, summary
from pdf_doc import big_file, many_pages

MANY_PAGES = 200
MANY_SIGNATURES = 20

PASSWORD = "bench"


def openssl(*args):
    subprocess.run(("openssl",) + args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_signer(work):
    """A root CA and a signer it issued, the signer's PKCS#12 file, and an NSS database that
    trusts the root and holds the signer's key ("signer")."""
    ca_cert, ca_key = os.path.join(work, "ca.pem"), os.path.join(work, "ca.key")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2",
            "-subj", "/CN=JVO bench root", "-keyout", ca_key, "-out", ca_cert)
    cert, key, csr = (os.path.join(work, "signer." + e) for e in ("pem", "key", "csr"))
    ext = os.path.join(work, "signer.ext")
    with open(ext, "w") as f:
        f.write("keyUsage=critical,digitalSignature,nonRepudiation\nextendedKeyUsage=emailProtection\n"
                "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n")
    openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=JVO bench signer",
            "-keyout", key, "-out", csr)
    openssl("x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-set_serial", "7",
            "-days", "2", "-sha256", "-extfile", ext, "-out", cert)
    p12 = os.path.join(work, "signer.p12")
    openssl("pkcs12", "-export", "-in", cert, "-inkey", key, "-name", "signer", "-passout",
            "pass:" + PASSWORD, "-out", p12)
    nss = os.path.join(work, "nss")
    os.mkdir(nss)
    quiet = {"check": True, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    subprocess.run(["certutil", "-N", "-d", "sql:" + nss, "--empty-password"], **quiet)
    subprocess.run(["certutil", "-A", "-d", "sql:" + nss, "-n", "root", "-t", "CT,C,C", "-i", ca_cert], **quiet)
    pw = os.path.join(work, "p12.pw")
    with open(pw, "w") as f:
        f.write(PASSWORD + "\n")
    subprocess.run(["pk12util", "-i", p12, "-d", "sql:" + nss, "-w", pw, "-K", ""], **quiet)
    return p12, ca_cert, "sql:" + nss


def check(pdf, nss, kind):
    report = subprocess.run(["pdfsig", "-nssdir", nss, pdf], capture_output=True, text=True).stdout
    if "Signature is Valid." not in report or kind not in report:
        sys.exit("pdfsig does not accept %s:\n%s" % (pdf, report))


def report(operation, results, goals, time_goal, memory_goal=None):
    peer_time, _, _, peer_peak = summary(results["pdfsig"])
    for side, runs in results.items():
        median, fastest, slowest, peak = summary(runs)
        print("%-12s %-8s %8.3f %8.3f - %6.3f %8.1f %6.2f %6.2f" %
              (operation, side, median, fastest, slowest, peak, ratio(results, side, "pdfsig"), peak / peer_peak))
    ours_time, _, _, ours_peak = summary(results["ours"])
    ours_ratio = ratio(results, "ours", "pdfsig")
    goals.append(("%s: time at most %.1f x pdfsig's (median ratio %.2f)" % (operation, time_goal, ours_ratio),
                  ours_ratio <= time_goal))
    if memory_goal:
        goals.append(("%s: peak memory at most %.1f x pdfsig's" % (operation, memory_goal),
                      ours_peak <= memory_goal * peer_peak))


def big_rows(program, work, p12, ca_cert, nss, goals):
    pdf = os.path.join(work, "big.pdf")
    big_file(pdf)
    with open(pdf, "rb") as f:  # into the page cache for both sides
        while f.read(1 << 24):
            pass
    size = os.path.getsize(pdf)
    ours_out, peer_out = os.path.join(work, "ours.pdf"), os.path.join(work, "pdfsig.pdf")
    print("a %.1f MB PDF; %d paired rounds per operation; time: median and spread (fastest - "
          "slowest) of whole processes; peak: median maximum resident set size\n" % (size / 1e6, RUNS))
    header()
    signing = paired({"ours": [program, "sign", p12, PASSWORD, pdf, ours_out],
                      "pdfsig": ["pdfsig", "-nssdir", nss, "-add-signature", "-nick", "signer",
                                 "-digest", "SHA256", pdf, peer_out]}, work)
    check(ours_out, nss, "ETSI.CAdES.detached")
    check(peer_out, nss, "adbe.pkcs7.detached")
    report("sign", signing, goals, 0.5, 1.5)
    verify_row("verify", program, ca_cert, nss, ours_out, work, goals, 1)


def many_row(program, work, p12, ca_cert, nss, goals):
    """MANY_SIGNATURES signatures of ours, one revision each, on a MANY_PAGES-page document."""
    signed = os.path.join(work, "many-0.pdf")
    many_pages(signed, MANY_PAGES)
    for n in range(1, MANY_SIGNATURES + 1):
        out = os.path.join(work, "many-%d.pdf" % n)
        subprocess.run([program, "sign", p12, PASSWORD, signed, out], check=True, stdout=subprocess.DEVNULL)
        signed = out
    print("\n%d pages, %d signatures of ours (%.2f MB); %d paired rounds\n" %
          (MANY_PAGES, MANY_SIGNATURES, os.path.getsize(signed) / 1e6, RUNS))
    header()
    verify_row("verify %d" % MANY_SIGNATURES, program, ca_cert, nss, signed, work, goals, MANY_SIGNATURES)


def header():
    print("%-12s %-8s %8s %17s %8s %6s %6s" % ("operation", "side", "time s", "spread s", "peak MB",
                                              "time x", "peak x"))


def verify_row(operation, program, ca_cert, nss, pdf, work, goals, signatures):
    """Our verification of every signature of pdf against pdfsig's; each side must find every
    signature valid."""
    verifying = paired({"ours": [program, "verify", ca_cert, pdf],
                        "pdfsig": ["pdfsig", "-nssdir", nss, pdf]}, work)
    for output in (r[2] for r in verifying["pdfsig"]):
        if output.count("Signature is Valid.") != signatures:
            sys.exit("pdfsig does not accept %s:\n%s" % (pdf, output))
    report(operation, verifying, goals, 1.0)
    inside = sorted(float(r[2].split()[0]) for r in verifying["ours"])[len(verifying["ours"]) // 2]
    print("library inside: %.3f s in JVOPDF_Verify (median)" % (inside / 1000))


def main():
    rows = sys.argv[1:] or ["big", "many"]
    if any(row not in ("big", "many") for row in rows):
        sys.exit(__doc__)
    program = build("bench_pades")
    core()
    goals = []
    with tempfile.TemporaryDirectory(prefix="jvo-bench-") as work:
        p12, ca_cert, nss = make_signer(work)
        if "big" in rows:
            big_rows(program, work, p12, ca_cert, nss, goals)
        if "many" in rows:
            many_row(program, work, p12, ca_cert, nss, goals)
    load_after()
    print()
    for goal, met in goals:
        print("%-4s %s" % ("ok" if met else "MISS", goal))


if __name__ == "__main__":
    main()
