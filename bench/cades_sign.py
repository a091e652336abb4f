#!/usr/bin/env python3
"""Signs one file as a detached CAdES-T signature (SHA-256, signingCertificateV2, RSA 2048 key held
in memory, a signature time stamp of a local authority) through the crypto library, and through
`openssl cms -sign -cades` followed by `openssl ts -query`, a POST of the query to the same
authority (curl) and `openssl ts -reply -token_out`; prints the wall-clock time and peak memory
of both and their ratio (library / openssl).

    bench/cades_sign.py [SIZE_MB]        (default 100)

The authority is the test kit's (`openssl ts -reply` behind python3 on 127.0.0.1), started for the
run and stopped at its end. openssl cannot put the token into its signature, so its side stops at
the token: the library does a little more. Builds bench_cades_sign in build/bench (Release, no
sanitizers, with the test kit for the time-stamp transport; JVO_BENCH_BUILD names another folder).
Each side runs RUNS times (default 5); the fastest run counts. Peak memory needs /usr/bin/time.
"""
import os
import socket
import subprocess
import sys
import tempfile
import time

from cms_sign import BUILD, ROOT, best, make_content, report

TSA_SERVER = os.path.join(ROOT, "testkit", "data", "tsa_server.py")


def openssl(*args):
    subprocess.run(("openssl",) + args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_pki(work):
    """A root CA, a signer and a time-stamping certificate it issued: {name: (cert, key)}."""
    files = {n: (os.path.join(work, n + ".pem"), os.path.join(work, n + ".key")) for n in ("ca", "signer", "tsa")}
    ca_cert, ca_key = files["ca"]
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2",
            "-subj", "/CN=JVO bench root", "-keyout", ca_key, "-out", ca_cert)
    extensions = {
        "signer": "keyUsage=critical,digitalSignature,nonRepudiation\nextendedKeyUsage=emailProtection\n",
        "tsa": "keyUsage=critical,digitalSignature,nonRepudiation\nextendedKeyUsage=critical,timeStamping\n",
    }
    for name, ext in extensions.items():
        cert, key = files[name]
        ext_file, csr = os.path.join(work, name + ".ext"), os.path.join(work, name + ".csr")
        with open(ext_file, "w") as f:
            f.write(ext + "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n")
        openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=JVO bench " + name,
                "-keyout", key, "-out", csr)
        openssl("x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-set_serial",
                str(len(name)), "-days", "2", "-sha256", "-extfile", ext_file, "-out", cert)
    return files


def start_tsa(work, files):
    """The authority's process and URL."""
    cert, key = files["tsa"]
    serial, config = os.path.join(work, "tsaserial"), os.path.join(work, "ts.cnf")
    with open(serial, "w") as f:
        f.write("01\n")
    with open(config, "w") as f:
        f.write("[ tsa ]\ndefault_tsa = tsa_config\n[ tsa_config ]\nserial = %s\n"
                "signer_cert = %s\nsigner_key = %s\nsigner_digest = sha256\n"
                "default_policy = 1.3.6.1.4.1.32473.99.1\ndigests = sha256\naccuracy = secs:1\n"
                "ess_cert_id_alg = sha1\n" % (serial, cert, key))
    exchanges = os.path.join(work, "exchanges")
    os.mkdir(exchanges)
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    log = open(os.path.join(work, "tsa.log"), "w")
    server = subprocess.Popen(["python3", TSA_SERVER, "--port", str(port), "--config", config,
                               "--workdir", exchanges], stdout=log, stderr=log)
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return server, "http://127.0.0.1:%d/tsa" % port
        except OSError:
            if server.poll() is not None:
                break
            time.sleep(0.05)
    server.kill()
    sys.exit("the time-stamp authority did not start; see its log")


def main():
    size_mb = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
                    "-DJVO_BUILD_TESTS=ON"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "bench_cades_sign", "-j",
                    str(os.cpu_count() or 2)], check=True, stdout=subprocess.DEVNULL)
    program = os.path.join(BUILD, "bench", "bench_cades_sign")

    with tempfile.TemporaryDirectory(prefix="jvo-bench-") as work:
        files = make_pki(work)
        (cert, key), (ca, _) = files["signer"], files["ca"]
        content = os.path.join(work, "content")
        make_content(content, size_mb)

        server, url = start_tsa(work, files)
        try:
            lib_out = os.path.join(work, "library.der")
            lib = best([program, cert, key, content, lib_out, url], work)
            # The RSA 2048 signature value is the last 256 bytes of a SignedData whose one
            # SignerInfo has no unsigned attributes.
            p = lambda name: os.path.join(work, "openssl." + name)
            peer = ("openssl cms -sign -cades -binary -md sha256 -signer '{cert}' -inkey '{key}' "
                    "-in '{content}' -outform DER -out '{der}' && tail -c 256 '{der}' > '{sig}' && "
                    "openssl ts -query -data '{sig}' -sha256 -cert -out '{query}' && "
                    "curl -sSf --data-binary @'{query}' -H 'Content-Type: application/timestamp-query' "
                    "-o '{reply}' '{url}' && openssl ts -reply -in '{reply}' -token_out -out '{token}'"
                    ).format(cert=cert, key=key, content=content, der=p("der"), sig=p("signature"),
                             query=p("tsq"), reply=p("tsr"), token=p("token"), url=url)
            ossl = best(["sh", "-c", peer], work)
        finally:
            server.terminate()
            server.wait()

        tsa_chain = os.path.join(work, "tsa-chain.pem")
        with open(tsa_chain, "w") as out:
            for name in ("tsa", "ca"):
                with open(files[name][0]) as f:
                    out.write(f.read())
        for der, signature, token in ((lib_out, lib_out + ".signature", lib_out + ".token"),
                                      (p("der"), p("signature"), p("token"))):
            subprocess.run(["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", der,
                            "-content", content, "-CAfile", ca, "-out", os.devnull],
                           check=True, stderr=subprocess.DEVNULL)
            subprocess.run(["openssl", "ts", "-verify", "-data", signature, "-token_in", "-in", token,
                            "-CAfile", tsa_chain], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)

    inside = report("detached CAdES-T signature, SHA-256, RSA 2048, local time-stamp authority",
                    size_mb, lib, ossl)
    print("library inside: %.3f s loading the content, %.3f s signing it, %.3f s time stamp" %
          (inside.get("load", 0), inside.get("sign", 0), inside.get("stamp", 0)))

if __name__ == "__main__":
    main()
