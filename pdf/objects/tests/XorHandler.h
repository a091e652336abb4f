// A security handler double for the tests of encrypted documents.
#pragma once

#include <algorithm>
#include <vector>

#include "jvo/pdf/PDFSecurityHandler.h"
#include "jvo/pdf/PDFStreamContent.h"
#include "jvo/pdf/PDFString.h"

namespace jvo_pdf_test {

// A handler that XORs with the object number and prefixes 16 bytes (as AES does its IV).
class XorHandler : public JVOPDFCoreLib::PDFSecurityHandler {
 public:
  std::vector<unsigned char> DecryptObject(JVOPDFCoreLib::PDFObj* obj) override {
    if (auto* s = dynamic_cast<JVOPDFCoreLib::PDFStreamContent*>(obj)) return DecryptData(obj, s->GetData());
    if (auto* h = dynamic_cast<JVOPDFCoreLib::PDFHexString*>(obj)) return DecryptData(obj, h->GetValue());
    auto* l = static_cast<JVOPDFCoreLib::PDFLiteralString*>(obj);
    return DecryptData(obj, JVOPDFCoreLib::PDFObj::WstringToByteArray(l->GetValue()));
  }
  std::vector<unsigned char> EncryptObject(JVOPDFCoreLib::PDFObj*) override { return {}; }
  std::vector<unsigned char> DecryptData(JVOPDFCoreLib::PDFObj* obj, const std::vector<unsigned char>& data) override {
    std::vector<unsigned char> out(data.begin() + std::min<size_t>(16, data.size()), data.end());
    for (auto& b : out) b ^= static_cast<unsigned char>(obj->GetObjectNumber());
    return out;
  }
  std::vector<unsigned char> EncryptData(JVOPDFCoreLib::PDFObj* obj, const std::vector<unsigned char>& data) override {
    std::vector<unsigned char> out(16, 'I');
    for (unsigned char b : data) out.push_back(b ^ static_cast<unsigned char>(obj->GetObjectNumber()));
    return out;
  }
  void ComputeEncryptionKey(std::vector<unsigned char>) override {}
  std::vector<unsigned char> ComputeUserPasswordValue(const std::vector<unsigned char>&) override { return {}; }
  bool AuthenticateUserPassword(const std::vector<unsigned char>&) override { return true; }
};

}  // namespace jvo_pdf_test
