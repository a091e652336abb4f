#!/usr/bin/env python3
"""Signs a PDF of about 100 MB (the one bench/pdf_doc.py makes: 100 pages, each an uncompressed
image of random bytes) with an invisible PAdES-BES signature (SHA-256, RSA 2048 key from a
PKCS#12 file in memory) through the signing library's JVOPDF_OpenFile + JVOPDF_SignToFile
(`bench_pades`), and with `pdfsig -add-signature` (poppler, an NSS database holding the same key);
prints the wall-clock time and peak memory of both and their ratios (library / pdfsig).

    bench/pades_sign.py

Goals: at most 0.5 x pdfsig's time and at most 1.5 x its peak memory. Both signatures are then
checked with pdfsig. Builds bench_pades in build/bench (Release, no sanitizers; JVO_BENCH_BUILD
names another folder). Each side runs RUNS times (default 5); the fastest run counts. Peak memory
needs /usr/bin/time (Debian package "time"); the NSS database needs certutil and pk12util
(libnss3-tools).
"""
import os
import subprocess
import sys
import tempfile

from cms_sign import BUILD, ROOT, RUNS, best
from pdf_doc import big_file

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
    return p12, "sql:" + nss


def check(pdf, nss, kind):
    report = subprocess.run(["pdfsig", "-nssdir", nss, pdf], capture_output=True, text=True).stdout
    if "Signature is Valid." not in report or kind not in report:
        sys.exit("pdfsig does not accept %s:\n%s" % (pdf, report))


def main():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
                    "-DJVO_BUILD_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "bench_pades", "-j",
                    str(os.cpu_count() or 2)], check=True, stdout=subprocess.DEVNULL)
    program = os.path.join(BUILD, "bench", "bench_pades")

    with tempfile.TemporaryDirectory(prefix="jvo-bench-") as work:
        pdf = os.path.join(work, "big.pdf")
        big_file(pdf)
        with open(pdf, "rb") as f:  # into the page cache for both sides
            while f.read(1 << 24):
                pass
        size = os.path.getsize(pdf)
        p12, nss = make_signer(work)
        ours_out, peer_out = os.path.join(work, "ours.pdf"), os.path.join(work, "pdfsig.pdf")

        ours = best([program, "sign", p12, PASSWORD, pdf, ours_out], work)
        peer = best(["pdfsig", "-nssdir", nss, "-add-signature", "-nick", "signer", "-digest", "SHA256",
                     pdf, peer_out], work)
        check(ours_out, nss, "ETSI.CAdES.detached")
        check(peer_out, nss, "adbe.pkcs7.detached")

    print("invisible PAdES-BES, SHA-256, RSA 2048 (PKCS#12 key / NSS database) of a %.1f MB PDF, "
          "best of %d runs" % (size / 1e6, RUNS))
    print("%-30s %8s %9s" % ("", "time s", "peak MB"))
    print("%-30s %8.3f %9.1f" % ("JVOPDF_OpenFile + SignToFile", ours[0], ours[1] / 1024))
    print("%-30s %8.3f %9.1f" % ("pdfsig -add-signature", peer[0], peer[1] / 1024))
    print("library inside: %.3f s in JVOPDF_SignToFile" % (float(ours[2].split()[0]) / 1000))
    time_ratio = ours[0] / peer[0]
    print("time ratio library/pdfsig: %.2f (goal <= 0.5)" % time_ratio)
    goals = [("time at most 0.5 x pdfsig's", time_ratio <= 0.5)]
    if ours[1] and peer[1]:
        memory_ratio = ours[1] / peer[1]
        print("peak memory ratio library/pdfsig: %.2f (goal <= 1.5)" % memory_ratio)
        goals.append(("peak memory at most 1.5 x pdfsig's", memory_ratio <= 1.5))
    print()
    for goal, met in goals:
        print("%-4s %s" % ("ok" if met else "MISS", goal))


if __name__ == "__main__":
    main()
