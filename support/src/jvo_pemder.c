#include "jvo/PemDer.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <stdlib.h>
#include <string.h>

#include "jvo_alloc.h"
#include "jvo_openssl_int.h"
#include "jvo_trace.h"

#define SOURCE "internal"

static int Int2Pem(JVOint_PemWriter writer, const void* object, char** pem) {
  if (!writer || !object || !pem) {
    JT_ERR("parametry funkce");
    return -1;
  }
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio || !writer(bio, object)) {
    JT_SSLERR();
    BIO_free(bio);
    return -1;
  }
  char* data = NULL;
  long length = BIO_get_mem_data(bio, &data);
  if (length < 0) length = 0;
  *pem = jvo_xmemdupz(data, (size_t)length);
  BIO_free(bio);
  JT_MSG("delka PEM: %u", (unsigned)length);
  return 0;
}

int JVOint_Int2Pem(JVOint_PemWriter writer, const void* object, char** pem) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int rc = Int2Pem(writer, object, pem);
  jvo_bt_leave(bt, 0);
  return rc;
}

/* Hands the object to the caller's output, or frees it when none is given. */
static void Deliver(void* obj, void** object, JVOint_FreeFn freeFn) {
  if (object)
    *object = obj;
  else
    freeFn(obj);
}

int JVOint_Der2Pem(JVOint_PemWriter writer, JVOint_FreeFn freeFn, JVOint_DerReader reader,
                   const unsigned char* der, int derLength, char** pem, void** object) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int rc = -1;
  if (!der || !reader || !freeFn || (pem && !writer)) {
    JT_ERR("parametry funkce");
    goto out;
  }
  JT_MSG("delka DER: %i", derLength);
  void* obj = reader(der, derLength);
  if (!obj) {
    JT_SSLERR();
    goto out;
  }
  if (pem && Int2Pem(writer, obj, pem) != 0) {
    freeFn(obj);
    goto out;
  }
  Deliver(obj, object, freeFn);
  rc = 0;
out:
  jvo_bt_leave(bt, 0);
  return rc;
}

int JVOint_Pem2Der(JVOint_PemReader reader, JVOint_FreeFn freeFn, JVOint_DerWriter writer,
                   const char* pem, unsigned char** der, int* derLength, void** object) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int rc = -1;
  if (!pem || (der && !derLength) || !reader || !freeFn || (der && !writer)) {
    JT_ERR("parametry funkce");
    goto out;
  }
  JT_MSG("delka PEM: %u", (unsigned)strlen(pem));
  BIO* bio = BIO_new_mem_buf(pem, -1);
  void* obj = bio ? reader(bio) : NULL;
  BIO_free(bio);
  if (!obj) {
    JT_SSLERR();
    goto out;
  }
  if (der) {
    int length = 0;
    unsigned char* bytes = writer(obj, &length);
    if (!bytes) {
      JT_SSLERR();
      freeFn(obj);
      goto out;
    }
    *der = bytes;
    *derLength = length;
    JT_MSG("delka DER: %i", length);
  }
  Deliver(obj, object, freeFn);
  rc = 0;
out:
  jvo_bt_leave(bt, 0);
  return rc;
}

int JVOint_Bio2Mem(BIO* bio, void** bytes) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  enum { kChunk = 4096 };
  unsigned char chunk[kChunk];
  unsigned char* buffer = NULL;
  size_t capacity = 0, total = 0;
  int rc;
  if (!bio) {
    JT_ERR("parametry funkce");
    jvo_bt_leave(bt, 0);
    return -1;
  }
  for (;;) {
    int n = BIO_read(bio, chunk, kChunk);
    if (n < 0) {
      /* A writable memory BIO answers -1 at its end; that is the end, not a failure. */
      if (BIO_eof(bio)) break;
      JT_SSLERR();
      free(buffer);
      if (bytes) *bytes = NULL;
      jvo_bt_leave(bt, 0);
      return -1;
    }
    if (n > 0 && bytes) {
      if (total + (size_t)n > capacity) {
        capacity = capacity ? capacity * 2 : kChunk;
        while (capacity < total + (size_t)n) capacity *= 2;
        buffer = (unsigned char*)jvo_xrealloc(buffer, capacity);
      }
      memcpy(buffer + total, chunk, (size_t)n);
    }
    total += (size_t)n;
    if (n != kChunk) break;
  }
  if (total > 0x7FFFFFFF) {
    JT_ERR("prilis mnoho dat");
    free(buffer);
    if (bytes) *bytes = NULL;
    rc = -1;
  } else {
    if (bytes) *bytes = buffer;
    rc = (int)total;
  }
  jvo_bt_leave(bt, 0);
  return rc;
}

int JVOint_Hash(const void* data, size_t length, int nid, void** digest) {
  JVO_BtEntry* bt = jvo_bt_enter(SOURCE);
  int rc = -1;
  if (!data || length == 0 || !digest) {
    JT_ERR("parametry funkce");
    goto out;
  }
  const EVP_MD* md = NULL;
  switch (nid) {
    case NID_sha1:
      md = EVP_sha1();
      break;
    case NID_sha256:
      md = EVP_sha256();
      break;
    case NID_sha512:
      md = EVP_sha512();
      break;
    default: {
      const char* sn = OBJ_nid2sn(nid);
      JT_ERR("nepodporovany hash algoritmus '%s'", sn ? sn : "");
      goto out;
    }
  }
  unsigned char md_value[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  if (!EVP_Digest(data, length, md_value, &md_len, md, NULL)) {
    JT_SSLERR();
    goto out;
  }
  *digest = jvo_xmemdupz(md_value, md_len);
  rc = (int)md_len;
out:
  jvo_bt_leave(bt, 0);
  return rc;
}

unsigned char* jvo_asn1_i2d_z(const void* object, const ASN1_ITEM* item, int* length) {
  if (!object) return NULL;
  int size = ASN1_item_i2d((const ASN1_VALUE*)object, NULL, item);
  if (size <= 0) return NULL;
  unsigned char* buffer = (unsigned char*)jvo_xmalloc((size_t)size + 1);
  unsigned char* p = buffer;
  if (ASN1_item_i2d((const ASN1_VALUE*)object, &p, item) != size) {
    free(buffer);
    return NULL;
  }
  buffer[size] = 0;
  if (length) *length = size;
  return buffer;
}
