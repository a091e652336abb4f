// Owner of one OpenSSL object, freed with its own free function:
//   JVOClassLib::Owned<X509, X509_free> cert(d2i_X509(...));
// and owners of texts and certificate lists.
#pragma once

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>

namespace JVOClassLib {

template <class T, void (*Free)(T*)>
struct FreeWith {
  void operator()(T* p) const { Free(p); }
};

template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, FreeWith<T, Free>>;

inline void FreeOpenSSLText(char* text) { OPENSSL_free(text); }
inline void FreeCText(char* text) { std::free(text); }
inline void FreeCBytes(unsigned char* bytes) { std::free(bytes); }
// A text from OpenSSL's allocator (BN_bn2dec, ...).
using OpenSSLText = Owned<char, FreeOpenSSLText>;
// Texts and bytes from the C library's allocator (the OpenSSL layer's results).
using CText = Owned<char, FreeCText>;
using CBytes = Owned<unsigned char, FreeCBytes>;

// A list of borrowed certificates: only the list is freed.
struct FreeX509List {
  void operator()(STACK_OF(X509) * list) const { sk_X509_free(list); }
};
using BorrowedX509List = std::unique_ptr<STACK_OF(X509), FreeX509List>;

// A list that owns its certificates.
struct FreeOwnedX509List {
  void operator()(STACK_OF(X509) * list) const { sk_X509_pop_free(list, X509_free); }
};
using OwnedX509List = std::unique_ptr<STACK_OF(X509), FreeOwnedX509List>;

// A list that owns its CRLs.
struct FreeOwnedX509CrlList {
  void operator()(STACK_OF(X509_CRL) * list) const { sk_X509_CRL_pop_free(list, X509_CRL_free); }
};
using OwnedX509CrlList = std::unique_ptr<STACK_OF(X509_CRL), FreeOwnedX509CrlList>;

}  // namespace JVOClassLib
