// Owner of one OpenSSL object, freed with its own free function:
//   JVOClassLib::Owned<X509, X509_free> cert(d2i_X509(...));
#pragma once

#include <memory>

namespace JVOClassLib {

template <class T, void (*Free)(T*)>
struct FreeWith {
  void operator()(T* p) const { Free(p); }
};

template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, FreeWith<T, Free>>;

}  // namespace JVOClassLib
