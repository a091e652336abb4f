#include "jvo/X509ExtTypes.h"

#include <openssl/asn1t.h>

#include "jvo/X509Ext.h"
#include "jvo_trace.h"
#include "jvo_x509_int.h"

#define SOURCE "x509ext_certhash"

/* Common PKI: the algorithm is a bare OID, not an AlgorithmIdentifier. */
ASN1_SEQUENCE(COMMON_PKI_CERT_HASH) = {
    ASN1_SIMPLE(COMMON_PKI_CERT_HASH, hashAlgorithm, ASN1_OBJECT),
    ASN1_SIMPLE(COMMON_PKI_CERT_HASH, certificateHash, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(COMMON_PKI_CERT_HASH)
IMPLEMENT_ASN1_FUNCTIONS(COMMON_PKI_CERT_HASH)

unsigned char* JVO_Simple_i2d_COMMON_PKI_CERT_HASH(COMMON_PKI_CERT_HASH* value,
                                                   unsigned* length) {
  return jvo_simple_i2d(value, ASN1_ITEM_rptr(COMMON_PKI_CERT_HASH), length);
}

static int i2r_certhash(const X509V3_EXT_METHOD* method, void* value, BIO* out, int indent) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  (void)method;
  const COMMON_PKI_CERT_HASH* hash = (const COMMON_PKI_CERT_HASH*)value;
  BIO_printf(out, "%*sAlgorithm: ", indent, "");
  i2a_ASN1_OBJECT(out, hash->hashAlgorithm);
  BIO_printf(out, "\n%*sHash: ", indent, "");
  i2a_ASN1_STRING(out, hash->certificateHash, V_ASN1_OCTET_STRING);
  jvo_bt_leave(bt, 0);
  return 1;
}

static const X509V3_EXT_METHOD kMethod = {
    .ext_flags = X509V3_EXT_DYNAMIC | X509V3_EXT_MULTILINE,
    .it = ASN1_ITEM_ref(COMMON_PKI_CERT_HASH),
    .i2r = i2r_certhash,
};

int JVO_X509Ext_CommonPkiCertHash_Add(void) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int rc = jvo_ext_register(&kMethod, JVO_OID_CERT_HASH);
  jvo_bt_leave(bt, 0);
  return rc;
}
