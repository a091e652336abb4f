#include "jvo/OpenSSL.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include "jvo_trace.h"

typedef struct {
  const char* oid;
  const char* shortName;
  const char* longName;
} ObjectRow;

static const ObjectRow kObjects[] = {
    {"2.5.4.97", "organizationIdentifier", "organizationIdentifier"},
    {"1.3.36.8.3.13", NULL, "Common PKI CertHash"},
    {"1.2.840.113549.1.9.16.2.47", "id-smime-aa-signingCertificateV2", NULL},
    {"1.3.6.1.4.1.32473.4.1", NULL, "JVO Smart Card"},
    {"1.3.6.1.4.1.32473.4.7", NULL, "JVO Certificates Interconnection"},
    {"1.3.6.1.4.1.32473.4.2", NULL, "JVO Crypto Service Provider"},
    {"1.3.6.1.4.1.32473.4.3", NULL, "JVO Twin ID"},
    {"1.3.6.1.4.1.32473.4.4", NULL, "JVO RA ID"},
    {"1.3.6.1.4.1.32473.4.5", NULL, "JVO Mobile Signature"},
    {"1.3.6.1.4.1.32473.4.6", NULL, "JVO User ID"},
    {"1.3.6.1.4.1.32473.5", NULL, "JVO Statements"},
    {"1.3.6.1.4.1.11801.2.3", NULL, "MPSV IDS"},
    {"1.3.6.1.4.1.11801.2.1", NULL, "MPSV IK"},
};

static int g_registered = 0;

int JVO_Obj_AddAll(void) {
  JVO_BtEntry* bt = jvo_bt_enter("jvo_obj");
  if (g_registered) {
    JT_MSG("OID byla jiz pridana");
    jvo_bt_leave(bt, 0);
    return 0;
  }
  for (size_t i = 0; i < sizeof kObjects / sizeof kObjects[0]; ++i) {
    const ObjectRow* row = &kObjects[i];
    /* OpenSSL 3 knows some of them (2.5.4.97, signingCertificateV2), and objects outlive a
       clean-up: creating a known OID again would fail. */
    if (OBJ_txt2nid(row->oid) != NID_undef) continue;
    if (OBJ_create(row->oid, row->shortName, row->longName) == NID_undef) {
      JT_ERR("OBJ_create '%s'", row->oid);
      JT_SSLERR();
      jvo_bt_leave(bt, 0);
      return -1;
    }
  }
  g_registered = 1;
  jvo_bt_leave(bt, 0);
  return 0;
}

const char* JVO_Obj_Oid2Name(const char* oid, int longName) {
  if (!g_registered) JVO_Obj_AddAll();
  if (!oid) return NULL;
  /* A text that is neither an OID nor a name leaves an error that belongs to nobody. */
  ERR_set_mark();
  int nid = OBJ_txt2nid(oid);
  ERR_pop_to_mark();
  if (nid == NID_undef) return oid;
  const char* sn = OBJ_nid2sn(nid);
  const char* ln = OBJ_nid2ln(nid);
  const char* name = longName ? (ln ? ln : sn) : (sn ? sn : ln);
  return name ? name : oid;
}
