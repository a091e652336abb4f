// The card of the card manager's window tests, in process and as a whole program: on the token a
// container (certificate "Jan Novak" and its public key, id 01) and a CA certificate "JVO Root" of
// the same key; in the folder their files (k.pem, k.pub, k.der, ca.pem, ca.der) and a PKCS#12 key
// pair issued by that CA (new.p12, password "test"), all made by openssl.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jvo_testkit/Process.h"
#include "jvo_testkit/TestCard.h"

namespace jvo_cmtest {

// Fills the token `label` and the folder; the token's GUID 1234567890123456 (shown as the reader's
// card number) and the token flags given.
inline void FillWindowCard(jvo_testkit::TestCard& card, const std::string& label, const std::string& pin,
                           const std::string& dir, unsigned long tokenFlags = 0) {
  using jvo_testkit::RunOk;
  const std::string d = dir + "/";
  RunOk({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", d + "k.pem"});
  RunOk({"openssl", "pkey", "-in", d + "k.pem", "-pubout", "-outform", "DER", "-out", d + "k.pub"});
  RunOk({"openssl", "req", "-x509", "-key", d + "k.pem", "-subj", "/C=CZ/O=JVO/CN=Jan Novak", "-days", "30",
         "-addext", "basicConstraints=critical,CA:FALSE", "-outform", "DER", "-out", d + "k.der"});
  RunOk({"openssl", "req", "-x509", "-key", d + "k.pem", "-subj", "/CN=JVO Root", "-days", "30", "-addext",
         "basicConstraints=critical,CA:TRUE", "-out", d + "ca.pem"});
  RunOk({"openssl", "x509", "-in", d + "ca.pem", "-outform", "DER", "-out", d + "ca.der"});
  RunOk({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", d + "new.pem"});
  RunOk({"openssl", "req", "-x509", "-key", d + "new.pem", "-CA", d + "ca.pem", "-CAkey", d + "k.pem", "-subj",
         "/CN=Petra Mala", "-days", "30", "-addext", "basicConstraints=critical,CA:FALSE", "-out", d + "new.crt"});
  RunOk({"openssl", "pkcs12", "-export", "-inkey", d + "new.pem", "-in", d + "new.crt", "-passout", "pass:test",
         "-out", d + "new.p12"});
  card.Import(label, pin, "cert", d + "k.der", "01", "k");
  card.Import(label, pin, "pubkey", d + "k.pub", "01", "k");
  std::vector<std::string> writeCa = jvo_testkit::TestCard::Login(label);
  writeCa.insert(writeCa.end(), {"--write-object", d + "ca.der", "--type", "cert"});
  EXPECT_EQ(card.Tool(writeCa, jvo_testkit::TestCard::StandInModule(), pin).exitCode, 0);
  jvo_testkit::CardBehaviour behaviour;
  behaviour.SetGuid("1234567890123456");
  behaviour.tokenFlags = tokenFlags;
  card.SetBehaviour(label, behaviour);
}

}  // namespace jvo_cmtest
