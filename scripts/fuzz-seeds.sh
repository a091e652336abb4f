#!/usr/bin/env bash
# Makes the seeds of the OCSP, CMS/CAdES and time-stamp fuzz targets with the openssl program:
# a small PKI valid for a hundred years (testkit/data/fuzz-pki/, read by the targets), OCSP
# responses (sign/net/fuzz/corpus/), SignedData (crypt/fuzz/cms-corpus/) and RFC 3161 replies
# and tokens (crypt/fuzz/tsp-corpus/). The seeds are kept in the tree; run this only to make
# them anew (every file changes: new keys, new times).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

pki=$root/testkit/data/fuzz-pki
ocsp_corpus=$root/sign/net/fuzz/corpus
cms_corpus=$root/crypt/fuzz/cms-corpus
tsp_corpus=$root/crypt/fuzz/tsp-corpus

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

days=36500
# The content every CMS seed signs (the CMS target checks detached signatures against it).
printf 'JVO fuzz seed content\n' >content.txt

cat >ext.cnf <<'EOF'
[req]
distinguished_name = dn
[dn]
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ee]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
extendedKeyUsage = critical,timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ocsp]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = OCSPSigning
noCheck = ignored
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF

rsa() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null; }
ec() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key"; }
# issue NAME SUBJECT ISSUER SECTION SERIAL
issue() {
  openssl req -new -key "$1.key" -subj "$2" -out "$1.csr"
  openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -set_serial "$5" -days $days \
    -extfile ext.cnf -extensions "$4" -out "$1.pem" 2>/dev/null
}

rsa root
openssl req -new -x509 -key root.key -subj "/C=CZ/O=JVO Fuzz/CN=JVO Fuzz Root CA" -days $days \
  -config ext.cnf -extensions ca -set_serial 1 -out root.pem
rsa ca && issue ca "/C=CZ/O=JVO Fuzz/CN=JVO Fuzz Issuing CA" root ca 0x10
rsa signer && issue signer "/C=CZ/O=JVO Fuzz/CN=Signer RSA" ca ee 0x1001
ec signer-ec && issue signer-ec "/C=CZ/O=JVO Fuzz/CN=Signer EC" ca ee 0x1002
rsa revoked && issue revoked "/C=CZ/O=JVO Fuzz/CN=Signer Revoked" ca ee 0x1003
rsa tsa && issue tsa "/C=CZ/O=JVO Fuzz/CN=JVO Fuzz TSA" ca tsa 0x1004
ec tsa-ec && issue tsa-ec "/C=CZ/O=JVO Fuzz/CN=JVO Fuzz TSA EC" ca tsa 0x1005
rsa ocsp && issue ocsp "/C=CZ/O=JVO Fuzz/CN=JVO Fuzz OCSP" ca ocsp 0x1006

rm -rf "$pki" && mkdir -p "$pki"
for c in root ca signer signer-ec revoked tsa tsa-ec ocsp; do
  openssl x509 -in $c.pem -outform DER -out "$pki/$c.der"
done
cp content.txt "$pki/content.txt"

# ---- OCSP responses (RFC 6960) ----
rm -rf "$ocsp_corpus" && mkdir -p "$ocsp_corpus"
serial_of() { openssl x509 -in "$1.pem" -noout -serial | cut -d= -f2; }
exp=$(date -u -d "+50 years" +%y%m%d%H%M%SZ)
revoked_at=$(date -u -d "-10 days" +%y%m%d%H%M%SZ)
{
  printf 'V\t%s\t\t%s\tunknown\t/C=CZ/O=JVO Fuzz/CN=Signer RSA\n' "$exp" "$(serial_of signer)"
  printf 'V\t%s\t\t%s\tunknown\t/C=CZ/O=JVO Fuzz/CN=Signer EC\n' "$exp" "$(serial_of signer-ec)"
  printf 'R\t%s\t%s,keyCompromise\t%s\tunknown\t/C=CZ/O=JVO Fuzz/CN=Signer Revoked\n' "$exp" "$revoked_at" "$(serial_of revoked)"
} >index.txt
# ocsp_seed NAME REQUEST-OPTIONS -- RESPONDER-OPTIONS
ocsp_seed() {
  local name=$1; shift
  local req=() resp=()
  while [ "$1" != "--" ]; do req+=("$1"); shift; done
  shift; resp=("$@")
  openssl ocsp -issuer ca.pem "${req[@]}" -reqout "$name.req" 2>/dev/null
  openssl ocsp -index index.txt -CA ca.pem -reqin "$name.req" -respout "$ocsp_corpus/$name.der" \
    -ndays $days "${resp[@]}" >/dev/null 2>&1
}
ocsp_seed good -cert signer.pem -no_nonce -- -rsigner ocsp.pem -rkey ocsp.key
ocsp_seed revoked -cert revoked.pem -no_nonce -- -rsigner ocsp.pem -rkey ocsp.key
ocsp_seed three -cert signer.pem -cert signer-ec.pem -cert revoked.pem -- -rsigner ocsp.pem -rkey ocsp.key
ocsp_seed unknown -cert tsa.pem -no_nonce -- -rsigner ocsp.pem -rkey ocsp.key
ocsp_seed by-key-hash -cert signer.pem -no_nonce -- -rsigner ocsp.pem -rkey ocsp.key -resp_key_id
ocsp_seed no-certs -cert signer.pem -no_nonce -- -rsigner ocsp.pem -rkey ocsp.key -resp_no_certs
ocsp_seed by-ca -cert signer-ec.pem -no_nonce -- -rsigner ca.pem -rkey ca.key
ocsp_seed sha1-certid -sha1 -cert signer.pem -no_nonce -- -rsigner ocsp.pem -rkey ocsp.key -rmd sha1
# Error statuses carry no response body (RFC 6960 4.2.1): tryLater, unauthorized.
printf '\x30\x03\x0a\x01\x03' >"$ocsp_corpus/try-later.der"
printf '\x30\x03\x0a\x01\x06' >"$ocsp_corpus/unauthorized.der"

# ---- CMS and CAdES SignedData ----
rm -rf "$cms_corpus" && mkdir -p "$cms_corpus"
cat ca.pem root.pem >chain.pem
cms() { local out=$1; shift; openssl cms -sign -binary -in content.txt -outform DER -out "$cms_corpus/$out" "$@"; }
cms attached-rsa.der -nodetach -signer signer.pem -inkey signer.key -certfile chain.pem
cms detached-rsa.der -signer signer.pem -inkey signer.key
cms cades-rsa.der -cades -signer signer.pem -inkey signer.key -certfile chain.pem
cms cades-ec.der -cades -nodetach -signer signer-ec.pem -inkey signer-ec.key -md sha384
cms rsa-pss.der -signer signer.pem -inkey signer.key -keyopt rsa_padding_mode:pss -md sha512
cms two-signers.der -nodetach -cades -signer signer.pem -inkey signer.key -signer signer-ec.pem -inkey signer-ec.key
cms no-attributes.der -noattr -signer signer.pem -inkey signer.key
cms sha1-cades.der -cades -md sha1 -signer signer.pem -inkey signer.key -nocerts

# ---- RFC 3161 time stamps ----
rm -rf "$tsp_corpus" && mkdir -p "$tsp_corpus"
echo 01 >tsaserial
cat >ts.cnf <<EOF
[tsa]
default_tsa = tsa_rsa
[tsa_rsa]
serial = $work/tsaserial
crypto_device = builtin
signer_cert = $work/tsa.pem
certs = $work/chain.pem
signer_key = $work/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.32473.1.1
other_policies = 1.3.6.1.4.1.32473.1.2
digests = sha1, sha256, sha384, sha512
accuracy = secs:1, millisecs:500, microsecs:100
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
[tsa_ec]
serial = $work/tsaserial
crypto_device = builtin
signer_cert = $work/tsa-ec.pem
signer_key = $work/tsa-ec.key
signer_digest = sha384
default_policy = 1.3.6.1.4.1.32473.1.1
digests = sha256, sha384
ess_cert_id_alg = sha1
EOF
# ts_seed NAME SECTION QUERY-OPTIONS...: the reply, and the token alone for a granted one
ts_seed() {
  local name=$1 section=$2; shift 2
  openssl ts -query -data content.txt "$@" -out "$name.tsq" 2>/dev/null
  openssl ts -reply -config ts.cnf -section "$section" -queryfile "$name.tsq" \
    -out "$tsp_corpus/$name.tsr" 2>/dev/null
  openssl ts -reply -config ts.cnf -section "$section" -queryfile "$name.tsq" -token_out \
    -out "$tsp_corpus/$name.tst" 2>/dev/null || rm -f "$tsp_corpus/$name.tst"
}
ts_seed nonce-cert tsa_rsa -sha256 -cert
ts_seed no-nonce-cert tsa_rsa -sha256 -cert -no_nonce
ts_seed no-cert tsa_rsa -sha512 -no_nonce
ts_seed policy tsa_rsa -sha1 -cert -tspolicy 1.3.6.1.4.1.32473.1.2
ts_seed ec tsa_ec -sha384 -cert -no_nonce
# Rejected: a policy the authority does not serve, and a digest it does not take.
ts_seed bad-policy tsa_rsa -sha256 -tspolicy 1.3.6.1.4.1.32473.1.9
ts_seed bad-digest tsa_ec -sha512 -no_nonce

# ---- CAdES-T: the CAdES signature above with a real time-stamp token over its signature value ----
python3 - "$cms_corpus/cades-rsa.der" sigvalue.bin <<'EOF'
import sys
from pathlib import Path

def tlv(b, i):
    tag = b[i]; i += 1
    n = b[i]; i += 1
    if n & 0x80:
        k = n & 0x7F; n = int.from_bytes(b[i:i + k], "big"); i += k
    return tag, i, i + n  # tag, start of value, end of value

def children(b, start, end):
    out = []; i = start
    while i < end:
        t, s, e = tlv(b, i); out.append((t, i, s, e)); i = e
    return out

der = Path(sys.argv[1]).read_bytes()
_, s, e = tlv(der, 0)                       # ContentInfo
content = children(der, s, e)[1]            # [0] EXPLICIT
_, s, e = tlv(der, content[2])              # SignedData
signer_infos = children(der, s, e)[-1]      # SET OF SignerInfo
si = children(der, signer_infos[2], signer_infos[3])[0]
fields = children(der, si[2], si[3])
sig = [f for f in fields if f[0] == 0x04][0]
Path(sys.argv[2]).write_bytes(der[sig[2]:sig[3]])
EOF
openssl ts -query -data sigvalue.bin -sha256 -cert -out cades-t.tsq 2>/dev/null
openssl ts -reply -config ts.cnf -section tsa_rsa -queryfile cades-t.tsq -token_out -out cades-t.tst 2>/dev/null
python3 - "$cms_corpus/cades-rsa.der" cades-t.tst "$cms_corpus/cades-t.der" <<'EOF'
import sys
from pathlib import Path

def tlv(b, i):
    tag = b[i]; i += 1
    n = b[i]; i += 1
    if n & 0x80:
        k = n & 0x7F; n = int.from_bytes(b[i:i + k], "big"); i += k
    return tag, i, i + n

def enc(tag, value):
    n = len(value)
    if n < 0x80:
        head = bytes([n])
    else:
        raw = n.to_bytes((n.bit_length() + 7) // 8, "big"); head = bytes([0x80 | len(raw)]) + raw
    return bytes([tag]) + head + value

def children(b, start, end):
    out = []; i = start
    while i < end:
        t, s, e = tlv(b, i); out.append(b[i:e]); i = e
    return out

der = Path(sys.argv[1]).read_bytes()
token = Path(sys.argv[2]).read_bytes()
# id-aa-signatureTimeStampToken 1.2.840.113549.1.9.16.2.14 (RFC 3161 appendix A)
oid = enc(0x06, bytes.fromhex("2a864886f70d010910020e"))
attr = enc(0x30, oid + enc(0x31, token))

_, s, e = tlv(der, 0)
ci = children(der, s, e)
_, s0, e0 = tlv(ci[1], 0)
_, s1, e1 = tlv(ci[1], s0)
sd = children(ci[1], s1, e1)
_, s2, e2 = tlv(sd[-1], 0)
sis = children(sd[-1], s2, e2)
_, s3, e3 = tlv(sis[0], 0)
si = children(sis[0], s3, e3)
si.append(enc(0xA1, attr))                  # unsignedAttrs [1] IMPLICIT SET OF Attribute
sis[0] = enc(0x30, b"".join(si))
sd[-1] = enc(0x31, b"".join(sis))
ci[1] = enc(0xA0, enc(0x30, b"".join(sd)))
Path(sys.argv[3]).write_bytes(enc(0x30, b"".join(ci)))
EOF
openssl cms -verify -binary -inform DER -in "$cms_corpus/cades-t.der" -content content.txt \
  -CAfile root.pem -purpose any -out /dev/null 2>/dev/null
openssl cms -verify -binary -inform DER -in "$cms_corpus/two-signers.der" -CAfile chain.pem -purpose any \
  -out /dev/null 2>/dev/null

echo "seeds written: $(ls "$ocsp_corpus" | wc -l) OCSP, $(ls "$cms_corpus" | wc -l) CMS, $(ls "$tsp_corpus" | wc -l) time stamp"
