// File operations of the library store. Wide paths are converted to UTF-8 for the system.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "jvo/classlib/OpenSSLOwned.h"
#include "jvo/host/HostNamespace.h"

namespace JVOFERROWHOST_NAMESPACE {

class FileSystem {
 public:
  static const size_t kPathChars = 1024;

  // The user's folder of the host's data (the library store): "jvo/JVOFerrow/" under
  // $XDG_DATA_HOME (~/.local/share when unset or not absolute), made with mode 0700 where
  // missing; where it cannot be made or written, the running executable's folder when that is
  // writable. With its final "/", then the suffix, into a buffer of kPathChars wide characters.
  // 0, or HOST_PATH_FAILED when no folder serves or the path does not fit.
  static int GetUserDataRootPath(wchar_t* buffer, const wchar_t* suffix);
  // The host's log file: "jvo/JVOFerrow/log.txt" under $XDG_STATE_HOME (~/.local/state), else
  // "log.txt" in the executable's folder when that is writable; empty when neither serves.
  static std::string LogFilePath();
  // A new array holding both texts joined; free it with delete[].
  static wchar_t* AppendPath(const wchar_t* first, const wchar_t* second);
  // Creates the one directory (mode 0777 less the umask); 0 also when it exists, else
  // HOST_STORE_FOLDER_FAILED.
  static int CreateDirectoryLast(const wchar_t* path);
  // Creates root + each part of the relative path that ends before a "/" (not the last part) where
  // it is not a directory yet, adding those it made to created; 0 or HOST_STORE_FOLDER_FAILED.
  static int CreateDirectoryTree(const wchar_t* root, const wchar_t* relative,
                                 std::vector<std::string>& created);
  // A file of the store is at most what one package may unpack (Config::kMaxExtractedBytes).
  static const unsigned long long kMaxStoreFileBytes = 256ULL << 20;
  // Whether the path is a regular file of the store's size that opens for reading.
  static bool IsFileExist(const wchar_t* path);
  // Writes all the bytes to the descriptor, again after an interruption; false when it cannot.
  static bool WriteAll(int fd, const void* data, size_t length);
  // Creates or truncates the file and writes the bytes; 0, or HOST_STORE_FILE_FAILED.
  static int CreateAFile(const wchar_t* path, const unsigned char* data, unsigned long length);
  // The store's one SHA-256 (file digests, the signed configuration's payload): of bytes
  // handed in parts. Every step answers false once OpenSSL failed; the reasons stay in
  // OpenSSL's error queue for the caller.
  class Sha256 {
   public:
    static const unsigned kLength = 32;

    Sha256();
    // False when the digest cannot be made (then it never can).
    bool Ready() const { return m_ready; }
    bool Update(const void* data, size_t length);
    // The digest's bytes; false when it cannot be made. Either Finish ends the digest.
    bool FinishBytes(unsigned char (&md)[kLength]);
    // The digest as the upper-case hex characters below, replacing out's content; false (out
    // unchanged) when it cannot be made.
    bool Finish(std::vector<unsigned char>& out);

   private:
    JVOClassLib::Owned<EVP_MD_CTX, EVP_MD_CTX_free> m_ctx;
    bool m_ready = false;
  };
  // The SHA-256 of the file as 64 upper-case hex characters, replacing the vector's content;
  // 0, or HOST_FILE_HASH_FAILED (vector unchanged) when it cannot be read or is empty.
  static int CalculateFileHash(const wchar_t* path, std::vector<unsigned char>& digest);
  // The SHA-256 of the bytes (none for null or a length below 1) as for CalculateFileHash;
  // digest emptied when it cannot be made.
  static void CalculateHash(const unsigned char* data, long length, std::vector<unsigned char>& digest);
};

}  // namespace JVOFERROWHOST_NAMESPACE
