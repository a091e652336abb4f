// Certification paths whose CAs constrain certificate policies (RFC 5280 4.2.1.4 policies,
// 4.2.1.5 policy mappings, 4.2.1.11 policy constraints, 4.2.1.14 inhibitAnyPolicy), made in a
// TestPki below one of its roots, and OpenSSL's verdict on each.
//
//   std::vector<PolicyPath> paths = MakePolicyPaths(pki, "root", "pol", leafSpec);
//   for (const PolicyPath& p : paths) EXPECT_EQ(Judge(p), OpensslPolicyVerdict(pki, "root", p) == "OK");
#pragma once

#include <string>
#include <vector>

#include "jvo_testkit/TestPki.h"

namespace jvo_testkit {

struct PolicyPath {
  std::string name;              // what the path shows
  std::string leaf;              // TestPki name of its end-entity certificate
  std::vector<std::string> cas;  // TestPki names of the CAs between the leaf and the root, nearest first
};

// The paths, issued once per prefix: CAs below `root` and a leaf each, made from `leaf` (subject
// prefix, usages, validity, key, further extensions; the issuer and the policies are set here). The
// CAs take the leaf's validity and key. Certificate names begin with `prefix`.
std::vector<PolicyPath> MakePolicyPaths(TestPki& pki, const std::string& root, const std::string& prefix,
                                        const CertSpec& leaf);

// A PEM file of the path's CAs, nearest first.
std::string PolicyPathCas(const TestPki& pki, const PolicyPath& path);

// `openssl verify -policy_check -policy anyPolicy` of the path's leaf against the root, with the
// further options ("-purpose", "smimesign"): "OK" or OpenSSL's error line. RFC 5280 6.1 starts from the initial
// policy set any-policy; `-policy_check` alone starts from an empty set, so it refuses every path
// that requires an explicit policy.
std::string OpensslPolicyVerdict(const TestPki& pki, const std::string& root, const PolicyPath& path,
                                 const std::vector<std::string>& options = {});

}  // namespace jvo_testkit
