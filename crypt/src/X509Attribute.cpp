#include "jvo/crypt/X509Attribute.h"

#include <openssl/crypto.h>
#include <openssl/objects.h>

#include <string>

#include "OpenSSLCall.h"
#include "X509Values.h"
#include "jvo/crypt/CryptException.h"

namespace JVOCrypt2Lib {

StlString X509Attribute::GetOID() const {
  if (!m_pAttribute) return StlString();
  const ASN1_OBJECT* type = X509_ATTRIBUTE_get0_object(m_pAttribute);
  const int length = type ? OBJ_obj2txt(nullptr, 0, type, 1) : 0;
  if (length <= 0) return StlString();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  if (OBJ_obj2txt(&text[0], length + 1, type, 1) <= 0) return StlString();
  return StlString(text.c_str());
}

CryptArray<unsigned char> X509Attribute::Encode() const {
  CryptArray<unsigned char> der;
  if (m_pAttribute && detail::ToDer(m_pAttribute, i2d_X509_ATTRIBUTE, der) < 1)
    CryptException::Throw(CRYPT_ASN1_ENCODING_ERROR, nullptr);
  return der;
}

CryptArray<unsigned char> X509Attribute::GetValue() const {
  CryptArray<unsigned char> value;
  if (!m_pAttribute) return value;
  if (X509_ATTRIBUTE_count(m_pAttribute) < 1) CryptException::Throw(CRYPT_ASN1_DECODING_ERROR, nullptr);
  const ASN1_TYPE* first = X509_ATTRIBUTE_get0_type(m_pAttribute, 0);
  if (!first || first->type != V_ASN1_SEQUENCE) CryptException::Throw(CRYPT_ASN1_DECODING_ERROR, nullptr);
  const ASN1_STRING* sequence = first->value.sequence;
  if (!sequence || !sequence->data || sequence->length <= 0)
    CryptException::Throw(CRYPT_INTERNAL_ERROR, nullptr);
  value.Append(sequence->data, static_cast<unsigned long>(sequence->length));
  return value;
}

X509_ATTRIBUTE* X509Attribute::DecodeDer(const CryptArray<unsigned char>& der, const wchar_t* emptyDetail) {
  if (der.IsEmpty()) CryptException::Throw(CRYPT_INVALID_PARAMETER, emptyDetail);
  const unsigned char* p = der.GetData();
  return Checked(d2i_X509_ATTRIBUTE(nullptr, &p, static_cast<long>(der.GetSize())), CRYPT_ASN1_DECODING_ERROR);
}

void X509Attribute::FreeAttribute() {
  X509_ATTRIBUTE_free(m_pAttribute);
  m_pAttribute = nullptr;
}

X509_ATTRIBUTE* X509Attribute::CloneAttribute(X509_ATTRIBUTE* attribute) {
  return attribute ? X509_ATTRIBUTE_dup(attribute) : nullptr;
}

}  // namespace JVOCrypt2Lib
