/*
 * Issues certificate chains that exercise X.509 policy processing and asks the openssl program for
 * its verdict on one of them. MakePolicyPaths issues the CAs first and then one leaf per case, and
 * records both in a PolicyPath. OpensslPolicyVerdict takes such a path, has PolicyPathCas join its
 * CA certificates in one file, and cuts the answer down to a short text.
 */
#include "jvo_testkit/PolicyPaths.h"

#include "jvo_testkit/Process.h"

namespace jvo_testkit {

namespace {

const char* const kP1 = "1.3.6.1.4.1.32473.77.1";
const char* const kP2 = "1.3.6.1.4.1.32473.77.2";
const char* const kAnyPolicy = "2.5.29.32.0";

std::string Policies(const std::string& oid) { return "certificatePolicies = " + oid; }

}  // namespace

std::vector<PolicyPath> MakePolicyPaths(TestPki& pki, const std::string& root, const std::string& prefix,
                                        const CertSpec& leaf) {
  // Names are appended to this text directly, so a subject given by the caller must end where a
  // name can follow, as "/CN=" does.
  const std::string subject = leaf.subject.empty() ? "/CN=" : leaf.subject;
  auto ca = [&](const std::string& name, const std::string& issuer, const std::vector<std::string>& lines) {
    const std::string full = prefix + "-" + name;
    // A name that was already issued is reused, so a second call with the same PKI and prefix
    // returns the same paths without issuing them again.
    if (pki.Has(full)) return full;
    CertSpec spec;
    spec.subject = subject + full;
    spec.issuer = issuer;
    spec.ca = true;
    spec.key = leaf.key;
    spec.notBefore = leaf.notBefore;
    spec.notAfter = leaf.notAfter;
    spec.days = leaf.days;
    spec.extensions = lines;
    pki.Issue(full, spec);
    return full;
  };
  // The skip count 0 demands an acceptable policy at once; a larger count would let that many
  // further certificates pass first.
  const std::string explicitPolicy = "policyConstraints = critical,requireExplicitPolicy:0";
  const std::string plain = ca("policy-ca", root, {Policies(kP1)});
  const std::string required = ca("explicit-ca", root, {Policies(kP1), explicitPolicy});
  const std::string mapTop = ca("map-top", root, {Policies(kP1), explicitPolicy});
  // Below this CA a leaf that asserts kP2 counts as one with kP1, which is what makes the "mapped"
  // case valid.
  const std::string mapping = ca("map-ca", mapTop, {Policies(kP1), std::string("policyMappings = critical,") + kP1 + ":" + kP2});
  const std::string noMapTop =
      ca("nomap-top", root, {Policies(kP1), "policyConstraints = critical,requireExplicitPolicy:0,inhibitPolicyMapping:0"});
  const std::string noMapping =
      ca("nomap-ca", noMapTop, {Policies(kP1), std::string("policyMappings = critical,") + kP1 + ":" + kP2});
  // RFC 5280 4.2.1.5: no policy is mapped to or from anyPolicy.
  const std::string toAny =
      ca("anymap-ca", mapTop, {Policies(kP1), std::string("policyMappings = critical,") + kP1 + ":" + kAnyPolicy});
  const std::string noAny = ca("noany-ca", root, {Policies(kP1), explicitPolicy, "inhibitAnyPolicy = critical,0"});

  // The CAs of a path run from the leaf's issuer upwards, without the root; the front one becomes
  // the issuer of the leaf below.
  std::vector<PolicyPath> paths = {
      {"policies that chain to the root", "policy", {plain}},
      {"explicit policy required and met", "explicit-met", {required}},
      {"explicit policy required, the leaf asserts none", "explicit-none", {required}},
      {"explicit policy required, empty valid-policy tree", "explicit-empty", {required}},
      {"empty valid-policy tree, no explicit policy required", "empty", {plain}},
      {"policy mapped by a CA", "mapped", {mapping, mapTop}},
      {"policy mapping inhibited", "mapping-inhibited", {noMapping, noMapTop}},
      {"policy mapped to anyPolicy", "mapped-to-any", {toAny, mapTop}},
      {"anyPolicy inhibited", "any-inhibited", {noAny}},
      {"anyPolicy not inhibited", "any-allowed", {required}},
  };
  // Runs parallel to the paths above, by index: entry 3 gives "explicit-empty" the policy kP2
  // under a CA that has only kP1. A new path needs an entry at the same place here; the empty text
  // leaves the extension out.
  const std::vector<std::string> asserted = {kP1, kP1, "", kP2, kP2, kP2, kP2, kP1, kAnyPolicy, kAnyPolicy};
  for (size_t i = 0; i < paths.size(); ++i) {
    PolicyPath& path = paths[i];
    path.leaf = prefix + "-" + path.leaf;
    if (pki.Has(path.leaf)) continue;
    CertSpec spec = leaf;
    spec.subject = subject + path.leaf;
    spec.issuer = path.cas.front();
    if (!asserted[i].empty()) spec.extensions.push_back(Policies(asserted[i]));
    pki.Issue(path.leaf, spec);
  }
  return paths;
}

std::string PolicyPathCas(const TestPki& pki, const PolicyPath& path) {
  std::string pem;
  for (const std::string& ca : path.cas) pem += ReadFile(pki.Get(ca).certPem);
  const std::string file = pki.Dir() + "/" + path.leaf + ".policy-cas.pem";
  WriteFile(file, pem);
  return file;
}

std::string OpensslPolicyVerdict(const TestPki& pki, const std::string& root, const PolicyPath& path,
                                 const std::vector<std::string>& options) {
  std::vector<std::string> argv = {"openssl", "verify", "-policy_check", "-policy", "anyPolicy"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"-CAfile", pki.Get(root).certPem, "-untrusted", PolicyPathCas(pki, path),
                           pki.Get(path.leaf).certPem});
  const CommandResult r = RunCommand(argv);
  if (r.exitCode == 0) return "OK";
  const std::string text = r.out + r.err;
  const size_t at = text.find("lookup: ");
  // Skips the 8 characters of "lookup: " and stops at the line's end, so "error 43 at 0 depth
  // lookup: no explicit policy" becomes "no explicit policy". Output without that marker is
  // returned whole.
  return at == std::string::npos ? text : text.substr(at + 8, text.find('\n', at) - at - 8);
}

}  // namespace jvo_testkit
